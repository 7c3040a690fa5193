// The main window and the address store: loading, saving, failures, the debug
// lines, and what refreshes do to the calibration view. A "restart" is a new
// window reading the same settings file.
#include "calibration_widget.h"
#include "dish_type.h"
#include "fake_receiver.h"
#include "gear_icon.h"
#include "monitor_session.h"
#include "my_app.h"
#include "my_home_page.h"
#include "restart.h"
#include "test_support.h"
#include "top_bar_icons.h"
#include "web_socket.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QNetworkProxy>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

using namespace monitor;
using monitor::ViewState;
using testsupport::DebugLines;

namespace {

// Stands in for an HTTP proxy on loopback: records where each client wanted
// to go and refuses it, so nothing leaves this machine.
class RefusingProxy : public QTcpServer
{
public:
    // Collects the first line of each request, in order of arrival, so that a test can compare
    // where clients asked to go.
    QStringList targets;

    RefusingProxy()
    {
        // Port 0 lets the system pick a free port; the test reads it back through serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting clients, so the loop runs
            // until none is pending.
            while (QTcpSocket *client = nextPendingConnection()) {
                connect(client, &QTcpSocket::readyRead, this, [this, client] {
                    const QByteArray request = client->readAll();
                    targets.append(QString::fromLatin1(request.left(request.indexOf("\r\n"))));
                    client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                    // disconnectFromHost() closes after the queued bytes are written, so the
                    // client still receives the 403.
                    client->disconnectFromHost();
                });
            }
        });
    }
};

// Replaces the settings file by a folder for as long as it lives, so that
// neither QSettings reads nor writes of it can succeed.
class BlockedSettingsFile
{
public:
    // Moves an existing file aside and puts a folder at its path. Declare it before the window
    // when the first load has to fail, because the window starts loading in its constructor.
    BlockedSettingsFile()
    {
        const QString path = testsupport::settingsFilePath();
        if (QFile::exists(path))
            QFile::rename(path, path + QStringLiteral(".aside"));
        QDir().mkpath(path);
    }
    // The folder has to go first: QFile::rename() does not overwrite, so the file could not return
    // while something else holds its name. If there was no file to put aside, the rename fails and
    // changes nothing.
    ~BlockedSettingsFile()
    {
        const QString path = testsupport::settingsFilePath();
        QDir(path).removeRecursively();
        QFile::rename(path + QStringLiteral(".aside"), path);
    }
};

} // namespace

class TestHomePage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void emptyStoreGivesDefaultWithoutLeavingLoopback();
    void storedEmptyStringIsKept();
    void saveThenLoadInSameRun();
    void unreadableStoreLeavesWaitingForGood();
    void waitingInDishTypeInFullScreen();
    void failedWriteHoldsForTheRunOnly();
    void debugLinesInOrder();
    void refreshReconnectsTwiceAndKeepsReadouts();
    void refreshesLeaveOneSocket();
    void topBar();
    void topBarIconsAsIfEverySizeWasGiven();
    void topBarButtonsShowWhenOn();
    void appLookAndLocale();
    void noScrollBarWhileThePageComesUp();
    void windowFitsScreen();

private:
    // Replaced in init(). It is a member so that it outlives the windows, which are locals of the
    // test functions.
    std::unique_ptr<FakeReceiver> receiver;
};

void TestHomePage::init()
{
    testsupport::clearSettings();
    receiver = std::make_unique<FakeReceiver>();
    QVERIFY(receiver->listen());
}

void TestHomePage::emptyStoreGivesDefaultWithoutLeavingLoopback()
{
    RefusingProxy proxy;
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
    // A failed check returns from the function early. The guard resets the application-wide proxy
    // on that path too, so later tests do not connect through a proxy that is gone.
    const auto restoreProxy = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });

    DebugLines lines;
    MyHomePage page(MyApp::title);
    // The load completes on the event loop, so right after construction the window is still
    // waiting, however quickly the store answers.
    QVERIFY(page.isWaiting());
    QTRY_VERIFY(!page.isWaiting());
    QCOMPARE(page.session()->host(), MyHomePage::defaultReceiverAddress);
    QCOMPARE(lines.lines(), (QStringList { "Load Preferences Start", "init State" }));

    // The connection went to the proxy on loopback, which turned it away.
    const QString target = MyHomePage::defaultReceiverAddress.mid(5);
    QTRY_VERIFY(!proxy.targets.isEmpty());
    for (const QString &request : std::as_const(proxy.targets))
        QCOMPARE(request, QStringLiteral("CONNECT %1 HTTP/1.1").arg(target));
    QTRY_COMPARE(page.session()->snapshot().view, ViewState::NoData);
    // Loading wrote nothing.
    QVERIFY(!testsupport::settingsStored());
}

void TestHomePage::storedEmptyStringIsKept()
{
    // A stored empty address differs from no stored address: it does not bring in the default, and
    // the session reports NotConnected instead of trying to connect.
    testsupport::seedAddress(QString());
    MyHomePage page(MyApp::title);
    QTRY_VERIFY(!page.isWaiting());
    QCOMPARE(page.session()->host(), QString());
    QCOMPARE(page.session()->snapshot().view, ViewState::NotConnected);
}

void TestHomePage::saveThenLoadInSameRun()
{
    testsupport::seedAddress(receiver->url());
    MyHomePage page(MyApp::title);
    QTRY_VERIFY(!page.isWaiting());

    const QString next = QStringLiteral("ws://127.0.0.1:1/next");
    QFuture<bool> saved = page.savePreferences(next);
    // Pending results complete on the event loop, never inside the call.
    QVERIFY(!saved.isFinished());
    // Started while the save is still pending. The load has to deliver the new address, so the two
    // are handled in the order of the calls, and once the load is finished the save must be
    // finished too.
    QFuture<QString> loaded = page.loadPreferences();
    QTRY_VERIFY(loaded.isFinished());
    QVERIFY(saved.isFinished());
    QVERIFY(saved.result());
    QCOMPARE(loaded.result(), next);
    QCOMPARE(testsupport::addressAfterRestart(), next);
}

void TestHomePage::unreadableStoreLeavesWaitingForGood()
{
    if (!testsupport::canBlockSettings())
        QSKIP("this store cannot be made unreadable from inside the test");
    BlockedSettingsFile blocked;
    DebugLines lines;
    MyHomePage page(MyApp::title);
    // The window's own load gives the test nothing to wait on, so a second one is started for its
    // future. That is why the start line is expected twice below, and "init State" not at all.
    QFuture<QString> load = page.loadPreferences();
    QTRY_VERIFY(load.isFinished());
    QVERIFY(load.isValid());
    // result() rethrows the exception stored in the future, so a failed load reaches the caller as
    // PreferenceStoreError and not as a default address.
    QVERIFY_THROWS_EXCEPTION(PreferenceStoreError, load.result());
    QVERIFY(page.isWaiting());
    QVERIFY(!page.calibrationWidget());
    QVERIFY(!page.settingsButton());
    QCOMPARE(lines.lines(), (QStringList { "Load Preferences Start", "Load Preferences Start" }));
}

void TestHomePage::waitingInDishTypeInFullScreen()
{
    if (!testsupport::canBlockSettings())
        QSKIP("this store cannot be made unreadable from inside the test");
    // Without an address the window waits for good.
    BlockedSettingsFile blocked;
    MyHomePage page(MyApp::title);
    page.resize(960, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QLabel *waiting = page.waitingLabel();
    QVERIFY(page.isWaiting());
    QVERIFY(waiting->isVisible());
    // In a window, the type of the view's "No Data Received": the window's
    // first frame sets up no font for "Waiting" alone.
    const QFont statusType = monitor::CalibrationWidget().statusLabel()->font();
    QCOMPARE(waiting->font(), statusType);

    page.showFullScreen();
    QTRY_VERIFY(page.isFullScreen());
    QTRY_COMPARE(page.size(), page.screen()->size());
    QVERIFY(page.isWaiting());
    // A headline of the dish view, read from three metres, for this screen.
    QCOMPARE(waiting->font(), monitor::dishHeadlineFont(page.font(), monitor::dishCapHeight(page.height())));
    QVERIFY(QFontMetricsF(waiting->font()).capHeight() >= monitor::dishCapHeight(page.height()));
    QCOMPARE(waiting->text(), QStringLiteral("Waiting"));

    page.showNormal();
    QTRY_VERIFY(!page.isFullScreen());
    QCOMPARE(waiting->font(), statusType);
}

void TestHomePage::failedWriteHoldsForTheRunOnly()
{
    if (!testsupport::canBlockSettings())
        QSKIP("this store cannot be made unwritable from inside the test");
    const QString before = receiver->url();
    testsupport::seedAddress(before);
    const QString after = QStringLiteral("ws://127.0.0.1:1/after");
    {
        MyHomePage page(MyApp::title);
        // The first load must finish before the store is blocked, or the window would stay waiting
        // and have no address to replace.
        QTRY_VERIFY(!page.isWaiting());

        BlockedSettingsFile blocked;
        QFuture<bool> saved = page.savePreferences(after);
        QTRY_VERIFY(saved.isFinished());
        QCOMPARE(saved.result(), false);

        // The refresh reads the address back through a load. It delivers the unsaved one, so a
        // failed write is still remembered while the window lives.
        page.refreshSettings();
        QTRY_COMPARE(page.session()->host(), after);
    }
    // Read after the inner scope has ended: the blocker has put the old file back by then, and the
    // window that remembered the new address is gone.
    QCOMPARE(testsupport::addressAfterRestart(), before);
}

void TestHomePage::debugLinesInOrder()
{
    testsupport::seedAddress(receiver->url());
    DebugLines lines;
    MyHomePage page(MyApp::title);
    QTRY_VERIFY(!page.isWaiting());
    page.refreshSettings();
    QTRY_COMPARE(lines.lines(), (QStringList { "Load Preferences Start", "init State", "Load Preferences Start" }));
    QTest::qWait(50);
    QCOMPARE(lines.lines().size(), 3);
}

void TestHomePage::refreshReconnectsTwiceAndKeepsReadouts()
{
    testsupport::seedAddress(receiver->url());
    MyHomePage page(MyApp::title);
    // Attached after the window is built, yet no handshake is missed, since none can complete
    // before the event loop runs.
    QSignalSpy handshakes(receiver.get(), &FakeReceiver::handshakeDone);
    QTRY_COMPARE(handshakes.size(), 1);
    CalibrationWidget *view = page.calibrationWidget();
    receiver->sendText(testsupport::statusMessage(123));
    QTRY_COMPARE(page.session()->snapshot().view, ViewState::Readouts);

    page.refreshSettings();
    // While the new load is pending the window keeps the address it has.
    QVERIFY(!page.isWaiting());
    QCOMPARE(page.session()->host(), receiver->url());
    QCOMPARE(page.session()->snapshot().view, ViewState::Readouts);
    // One reconnection now, one when the load delivers.
    QTRY_COMPARE(receiver->connectionCount(), 3);
    // The same pointer as before the refresh: the view was kept, not rebuilt. Its reading of 123
    // tenths still stands as 12.30 dB, and the reconnections added no second sample.
    QCOMPARE(page.calibrationWidget(), view);
    QCOMPARE(view->merLabel()->text(), QStringLiteral("12.30 dB"));
    QCOMPARE(page.session()->merSamples().size(), std::size_t(1));
}

void TestHomePage::refreshesLeaveOneSocket()
{
    testsupport::seedAddress(receiver->url());
    MyHomePage page(MyApp::title);
    QTRY_VERIFY(!page.isWaiting());
    // The loop does not return to the event loop, so fifty loads and reconnections are started
    // before one can complete. Both ends are checked afterwards: one socket object in the session,
    // one open connection at the receiver.
    for (int i = 0; i < 50; ++i)
        page.refreshSettings();
    QTRY_COMPARE(page.session()->findChildren<ws::WebSocket *>().size(), 1);
    QTRY_COMPARE(receiver->openConnections(), 1);
}

void TestHomePage::topBar()
{
    testsupport::seedAddress(QString());
    MyHomePage page(MyApp::title);
    QTRY_VERIFY(!page.isWaiting());
    QCOMPARE(page.titleLabel()->text(), QStringLiteral("Quarnel Dish Calibration"));
    QVERIFY(!page.settingsButton()->icon().isNull());
    // An icon can be non-null and still draw nothing, so it is also rendered at 24 pixels.
    QVERIFY(!page.settingsButton()->icon().pixmap(24).toImage().isNull());
}

void TestHomePage::topBarIconsAsIfEverySizeWasGiven()
{
    // Painted when asked for, each icon still gives for every size and look
    // what a QIcon given its pixmaps at every one of its sizes gives.
    const QColor ink(Qt::white);
    const QList<QIcon::Mode> modes { QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected };
    const QList<QIcon::State> states { QIcon::Off, QIcon::On };
    // The speaker's own four looks: sounding or crossed out, faded when
    // disabled.
    const QIcon speaker = speakerIcon(ink);
    QList<QImage> looks;
    for (QIcon::Mode mode : { QIcon::Normal, QIcon::Disabled }) {
        for (QIcon::State state : states) {
            const QImage look = speaker.pixmap(24, mode, state).toImage();
            QVERIFY(!looks.contains(look));
            looks.append(look);
        }
    }
    for (const QIcon &icon :
        { speakerIcon(ink), peakHoldIcon(ink), saveReadingsIcon(ink), autoReconnectIcon(ink), gearIcon(ink) }) {
        QIcon given;
        for (QIcon::Mode mode : modes) {
            for (QIcon::State state : states) {
                for (const QSize &size : QIcon(icon).availableSizes(mode, state))
                    given.addPixmap(QIcon(icon).pixmap(size, mode, state), mode, state);
            }
        }
        QVERIFY(!given.availableSizes().isEmpty());
        for (int side : { 12, 16, 20, 24, 30, 36, 48, 60, 64, 96 }) {
            for (QIcon::Mode mode : modes) {
                for (QIcon::State state : states) {
                    const QSize size(side, side);
                    QCOMPARE(icon.actualSize(size, mode, state), given.actualSize(size, mode, state));
                    QCOMPARE(icon.pixmap(size, mode, state).toImage(), given.pixmap(size, mode, state).toImage());
                }
            }
        }
    }
}

void TestHomePage::topBarButtonsShowWhenOn()
{
    // Each button is its icon on the bar's blue with room around it, under a
    // white veil while it is on: 38 % white over the blue.
    testsupport::seedAddress(QString());
    MyApp app;
    app.show();
    MyHomePage *page = app.home();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    QTRY_VERIFY(!page->isWaiting());
    QToolButton *peak = page->peakHoldButton();
    QCOMPARE(peak->size(), QSize(43, 43));
    QCOMPARE(peak->iconSize(), QSize(28, 28));
    // Above the icon, inside the rounded corners.
    const auto veil = [&] {
        return page->grab(QRect(peak->mapTo(page, QPoint(peak->width() / 2, 2)), QSize(1, 1)))
            .toImage()
            .pixelColor(0, 0);
    };
    const QColor blue = QApplication::palette().color(QPalette::Highlight);
    QCOMPARE(veil(), blue);
    page->action(PageAction::PeakHold)->trigger();
    QVERIFY(peak->isChecked());
    const auto over = [](int bar) { return bar + (255 - bar) * 96 / 255; };
    const QColor on = veil();
    for (const auto &[shown, bar] :
        { std::pair(on.red(), blue.red()), std::pair(on.green(), blue.green()), std::pair(on.blue(), blue.blue()) })
        QVERIFY2(std::abs(shown - over(bar)) <= 1, qPrintable(on.name()));
}

void TestHomePage::appLookAndLocale()
{
    testsupport::seedAddress(QString());
    MyApp app;
    QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
    QCOMPARE(app.home()->windowTitle(), QStringLiteral("Quarnel Dish Calibration"));
    // Each size as asked for, the largest read only when asked for.
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    for (int side : { 16, 32, 48, 64, 128, 256 }) {
        const QImage image = icon.pixmap(side).toImage();
        QCOMPARE(image.size(), QSize(side, side));
        QVERIFY(image.pixelColor(side / 2, side / 2).alpha() > 0);
    }
    // The sizes the window opens with, kept raw, are the installed PNGs'
    // pixels: written from them, never drawn apart.
    for (int side : { 32, 64 }) {
        const QString png
            = QStringLiteral(QUARNEL_ICONS_PATH "/%1x%1/apps/io.github.quarnel.DishCalibration.png").arg(side);
        const QImage installed(png);
        QVERIFY2(!installed.isNull(), qPrintable(png));
        // Each as a pixmap, as the window system is handed it.
        QCOMPARE(icon.pixmap(side).toImage(), QPixmap::fromImage(installed).toImage());
    }
    const QColor primary = QApplication::palette().color(QPalette::Highlight);
    QVERIFY(primary.blue() > primary.red() && primary.blue() > primary.green());
}

// Every scroll bar shown in `window`, as the application hands it its Show.
class ScrollBarsShown : public QObject
{
public:
    explicit ScrollBarsShown(QWidget *window)
        : window(window)
    {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *bar = qobject_cast<QScrollBar *>(watched); bar && bar->window() == window)
                ++count;
        } else if (event->type() == QEvent::Paint && watched == window) {
            ++windowPaints;
        }
        return false;
    }

    QWidget *window;
    int count = 0;
    int windowPaints = 0;
};

void TestHomePage::noScrollBarWhileThePageComesUp()
{
    // The status page fits the window many times over: no scroll bar, not
    // even one that goes again after the first frame.
    testsupport::seedAddress(QString());
    MyApp app;
    ScrollBarsShown shown(app.home());
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.home()));
    QTRY_VERIFY(!app.home()->isWaiting());
    QTRY_VERIFY(app.home()->calibrationWidget()->isVisible());
    const int paintsBefore = shown.windowPaints;
    app.home()->update();
    QTRY_VERIFY(shown.windowPaints > paintsBefore);
    QCOMPARE(shown.count, 0);
}

void TestHomePage::windowFitsScreen()
{
    testsupport::seedAddress(QString());
    MyApp app;
    MyHomePage *page = app.home();
    const QSize available = page->screen()->availableGeometry().size();
    const QSize standard(960, 700);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    QTRY_VERIFY(!page->isWaiting());
    // The frame counts: the window and its frame inside the free area.
    const QMargins frame = page->windowHandle()->frameMargins();
    // Frame margins are known once the window is exposed, so the room is worked out here. For
    // example, a free area of 800 x 800 with 2 pixels of frame on each side leaves 796 x 796, and
    // the expected size is then 796 x 700.
    const QSize room = available - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    QTRY_VERIFY(page->screen()->availableGeometry().contains(page->frameGeometry()));
    if (room.width() >= standard.width() && room.height() >= standard.height()) {
        QCOMPARE(page->size(), standard);
        return;
    }
    // The offscreen test screen is smaller, with a frame of a few pixels
    // around the window: the window takes what that leaves.
    QCOMPARE(page->size(), standard.boundedTo(room));
}

QUARNEL_APP_TEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
