// Sharing the dish view with a phone, driven from the window as a user
// drives it: W and the button switch the share on and off, the sheet shows
// the address and its QR code and closes without stopping the share, the top
// bar says how many phones watch, quitting ends it, and the phones get what
// the session publishes only while shared. The share listens on loopback.
#include "home_page_fixture.h"
#include "monitor_session.h"
#include "my_home_page.h"
#include "phone_share.h"
#include "qr_code.h"
#include "share_sheet.h"
#include "test_support.h"
#include "top_bar.h"
#include "typeface.h"
#include "web_socket.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <vector>

using testsupport::statusMessage;

namespace {

// A port nothing listens on now, for the share to start from.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return QTest::qWaitFor([&] {
        return socket.state() != QAbstractSocket::ConnectingState && socket.state() != QAbstractSocket::HostLookupState;
    }) && socket.state() == QAbstractSocket::ConnectedState;
}

} // namespace

class TestShareToPhone : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void switchStartsAndStopsTheShare();
    void sheetShowsTheAddressAndItsCode();
    void topBarCountsThePhones();
    void phonesGetSnapshotsOnlyWhileShared();
    void quittingEndsTheShare();
    void portInUseSaysSoAndSwitchesOff();

private:
    void openWindow();
    // A phone's stream, connected; nothing when the share refused it.
    std::unique_ptr<ws::WebSocket> connectViewer();

    std::unique_ptr<FakeReceiver> receiver;
    std::unique_ptr<MyHomePage> page;
    share::ShareOptions options;
};

void TestShareToPhone::init()
{
    testsupport::clearSettings();
    receiver = std::make_unique<FakeReceiver>();
    QVERIFY(receiver->listen());
    options = {};
    options.address = QHostAddress::LocalHost;
    options.firstPort = freeLoopbackPort();
    options.portsTried = 20;
    QVERIFY(options.firstPort != 0);
}

void TestShareToPhone::cleanup()
{
    page.reset();
    receiver.reset();
}

void TestShareToPhone::openWindow()
{
    page = testsupport::openHomePage(*receiver);
    QVERIFY(page);
    page->setShareOptions(options);
}

std::unique_ptr<ws::WebSocket> TestShareToPhone::connectViewer()
{
    auto viewer = std::make_unique<ws::WebSocket>();
    const QStringList addresses = page->phoneShare()->pageAddresses();
    if (addresses.isEmpty())
        return nullptr;
    QUrl url(addresses.constFirst() + QStringLiteral("live"));
    url.setScheme(QStringLiteral("ws"));
    QSignalSpy connected(viewer.get(), &ws::WebSocket::connected);
    viewer->open(url);
    if (!QTest::qWaitFor([&] { return connected.size() == 1; }))
        return nullptr;
    return viewer;
}

void TestShareToPhone::switchStartsAndStopsTheShare()
{
    openWindow();
    QAction *shareAction = page->action(PageAction::ShareToPhone);
    QToolButton *button = page->shareToPhoneButton();
    QVERIFY(button);
    QVERIFY(!shareAction->isChecked());
    QVERIFY(!page->phoneShare() || !page->phoneShare()->isSharing());
    QVERIFY(!page->topBar()->shareStateButton()->isVisible());

    // The key, the button: each on, then the other off.
    for (const bool byKey : { true, false }) {
        if (byKey)
            QTest::keyClick(page.get(), Qt::Key_W);
        else
            button->click();
        QVERIFY(page->phoneShare()->isSharing());
        QVERIFY(shareAction->isChecked());
        QVERIFY(button->isChecked());
        const quint16 port = page->phoneShare()->port();
        QVERIFY(acceptsConnections(port));
        QVERIFY(page->shareSheet()->isOpen());
        QTest::keyClick(page->shareSheet(), Qt::Key_Escape);
        QVERIFY(!page->shareSheet()->isOpen());
        QVERIFY(page->phoneShare()->isSharing());

        if (byKey)
            button->click();
        else
            QTest::keyClick(page.get(), Qt::Key_W);
        QVERIFY(!page->phoneShare()->isSharing());
        QVERIFY(!shareAction->isChecked());
        QVERIFY(!page->topBar()->shareStateButton()->isVisible());
        QVERIFY(!acceptsConnections(port));
    }

    const QSettings stored(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quarnel"), QStringLiteral("DishCalibration"));
    QCOMPARE(stored.allKeys(), QStringList { QStringLiteral("quarnel_host") });
}

void TestShareToPhone::sheetShowsTheAddressAndItsCode()
{
    openWindow();
    QTest::keyClick(page.get(), Qt::Key_W);
    ShareSheet *sheet = page->shareSheet();
    QVERIFY(sheet->isOpen());
    // Over the page, which nothing reaches while the sheet is open.
    QVERIFY(!page->shareToPhoneButton()->isEnabled());

    const QString address
        = QStringLiteral("http://127.0.0.1:%1/%2/").arg(page->phoneShare()->port()).arg(page->phoneShare()->token());
    QCOMPARE(page->phoneShare()->token().size(), 32);
    QCOMPARE(sheet->addressesLabel()->text(), address);
    QVERIFY(sheet->addressesLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(sheet->explanationLabel()->text().contains(QLatin1String("anyone on this network")));
    QVERIFY(sheet->closingNoteLabel()->text().contains(QLatin1String("does not stop sharing")));

    if (qrCodesAvailable()) {
        // The code says the address, drawn in whole modules large enough for
        // a camera at arm's length.
        QrCodeView *qr = sheet->qrCodeView();
        QVERIFY(qr->isVisible());
        QCOMPARE(qr->code().dark, encodeQrCode(address).dark);
        QVERIFY(qr->modulePixels() >= QrCodeView::smallestModulePx);
        QVERIFY(qr->width() * qr->devicePixelRatioF()
            >= (qr->code().size + 2 * QrCodeView::quietModules) * QrCodeView::smallestModulePx);
        QVERIFY(sheet->panel()->geometry().contains(qr->mapTo(sheet, qr->rect().bottomRight())));
    }

    // A click on the dimmed page closes the sheet; the share goes on, and the
    // bar's state opens the sheet again.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(2, sheet->height() - 2));
    QVERIFY(!sheet->isOpen());
    QVERIFY(page->phoneShare()->isSharing());
    QToolButton *state = page->topBar()->shareStateButton();
    QVERIFY(state->isVisible());
    state->click();
    QVERIFY(sheet->isOpen());
    QCOMPARE(sheet->addressesLabel()->text(), address);
    sheet->closeButton()->click();
    QVERIFY(!sheet->isOpen());
    QVERIFY(page->phoneShare()->isSharing());

    if (!testsupport::realTypeface(QApplication::font()))
        QSKIP("no fonts on the offscreen platform under Wine: every glyph is a box, whose width says nothing");
    state->click();
    // The address whole beside the code, in a window and at the dish
    // view's scale, where its type is largest.
    for (const double scale : { 1.0, 2.75 }) {
        sheet->setScale(scale);
        QLabel *shown = sheet->addressesLabel();
        QVERIFY2(QFontMetrics(shown->font()).horizontalAdvance(address) <= shown->contentsRect().width(),
            qPrintable(QStringLiteral("at %1 the address is cut at %2 px").arg(scale).arg(shown->width())));
        QVERIFY(sheet->panel()->geometry().contains(QRect(shown->mapTo(sheet, QPoint(0, 0)), shown->size())));
    }
}

void TestShareToPhone::topBarCountsThePhones()
{
    openWindow();
    QTest::keyClick(page.get(), Qt::Key_W);
    page->shareSheet()->dismiss();
    QToolButton *state = page->topBar()->shareStateButton();
    QCOMPARE(state->text(), QStringLiteral("Sharing: waiting for a phone"));

    std::vector<std::unique_ptr<ws::WebSocket>> viewers;
    for (const QString &said : { QStringLiteral("Shared with 1 phone"), QStringLiteral("Shared with 2 phones") }) {
        viewers.push_back(connectViewer());
        QVERIFY(viewers.back());
        QTRY_COMPARE(state->text(), said);
    }
    viewers.pop_back();
    QTRY_COMPARE(state->text(), QStringLiteral("Shared with 1 phone"));
    viewers.pop_back();
    QTRY_COMPARE(state->text(), QStringLiteral("Sharing: waiting for a phone"));
}

void TestShareToPhone::phonesGetSnapshotsOnlyWhileShared()
{
    openWindow();
    receiver->sendText(statusMessage(71));
    QTRY_COMPARE(page->session()->snapshot().presented, quint64(1));
    QTest::keyClick(page.get(), Qt::Key_W);
    page->shareSheet()->dismiss();

    // A phone that comes gets the view as it is, then every snapshot.
    const auto viewer = connectViewer();
    QVERIFY(viewer);
    QByteArrayList heard;
    connect(viewer.get(), &ws::WebSocket::textMessageBytesReceived, this,
        [&heard](const QByteArray &utf8) { heard << utf8; });
    QTRY_VERIFY(heard.contains(share::phoneMessage(page->session()->snapshot())));
    receiver->sendText(statusMessage(82));
    QTRY_COMPARE(page->session()->snapshot().presented, quint64(2));
    QTRY_VERIFY(heard.contains(share::phoneMessage(page->session()->snapshot())));

    // Switched off, the phone is let go at once.
    QSignalSpy gone(viewer.get(), &ws::WebSocket::disconnected);
    QTest::keyClick(page.get(), Qt::Key_W);
    QTRY_COMPARE(gone.size(), 1);
}

void TestShareToPhone::quittingEndsTheShare()
{
    openWindow();
    QTest::keyClick(page.get(), Qt::Key_W);
    page->shareSheet()->dismiss();
    const quint16 port = page->phoneShare()->port();
    const auto viewer = connectViewer();
    QVERIFY(viewer);
    QSignalSpy gone(viewer.get(), &ws::WebSocket::disconnected);
    QTest::keyClick(page.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!page->isVisible());
    QVERIFY(!page->phoneShare()->isSharing());
    QVERIFY(!acceptsConnections(port));
    QTRY_COMPARE(gone.size(), 1);
}

void TestShareToPhone::portInUseSaysSoAndSwitchesOff()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    options.firstPort = taken.serverPort();
    options.portsTried = 1;
    openWindow();
    QTest::keyClick(page.get(), Qt::Key_W);
    QVERIFY(!page->phoneShare()->isSharing());
    QVERIFY(!page->action(PageAction::ShareToPhone)->isChecked());
    // No sheet opens for a share that did not start.
    QVERIFY(!page->shareSheet() || !page->shareSheet()->isOpen());
    QToolButton *state = page->topBar()->shareStateButton();
    QVERIFY(state->isVisible());
    QVERIFY2(state->text().startsWith(QLatin1String("Not shared: ")), qPrintable(state->text()));
    QVERIFY(state->text().size() > QStringLiteral("Not shared: ").size());

    // With the port free again, the next switching on takes.
    taken.close();
    QTest::keyClick(page.get(), Qt::Key_W);
    QVERIFY(page->phoneShare()->isSharing());
    QCOMPARE(state->text(), QStringLiteral("Sharing: waiting for a phone"));
}

QUARNEL_TEST_MAIN(TestShareToPhone)
#include "tst_share_to_phone.moc"
