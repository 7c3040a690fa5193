// The helpers for the work at the dish, driven as a user drives them, with
// keys and clicks on a real window fed by a loopback receiver: peak hold,
// full screen, the keys, the tone button with no sound output and with one
// (from a list the test gives) or with a tone plugin that will not load, what
// the tone is told to follow, and the rows' accessible texts. Also that with
// all of it left alone the window is the plain five-row meter, and that
// --help names every key the window answers to.
#include "calibration_widget.h"
#include "command_line.h"
#include "fake_receiver.h"
#include "home_page_fixture.h"
#include "monitor_session.h"
#include "my_app.h"
#include "my_home_page.h"
#include "restart.h"
#include "settings_sheet.h"
#include "test_support.h"
#include "tone_player.h"
#include "trend_chart.h"
#include "typeface.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLibrary>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

#include <optional>

using namespace monitor;
using monitor::ViewState;
using testsupport::DebugLines;
using testsupport::statusMessage;

namespace {

// What a message list step does: send a status message with this MER, or
// (for restartPeak) press R.
constexpr double restartPeak = 1e9;

// Stands in for the system's sound outputs: the list is the test's, and what
// the player asks of it is recorded.
struct FakeSound
{
    QStringList outputs;
    std::function<void()> outputsChanged;
    int asked = 0;
    bool playing = false;
    std::optional<double> mer;
    bool linkDown = false;
};

class FakeToneOutput : public ToneOutput
{
public:
    explicit FakeToneOutput(std::shared_ptr<FakeSound> sound)
        : sound(std::move(sound))
    { }
    ~FakeToneOutput() override { sound->playing = false; }

    QStringList outputNames() override { return sound->outputs; }
    void setOutputsChanged(std::function<void()> changed) override { sound->outputsChanged = std::move(changed); }
    bool start() override
    {
        sound->playing = !sound->outputs.isEmpty();
        return sound->playing;
    }
    void stop() override { sound->playing = false; }
    bool isPlaying() const override { return sound->playing; }
    void setMer(std::optional<double> merDb) override { sound->mer = merDb; }
    void setLinkDown(bool down) override { sound->linkDown = down; }

private:
    std::shared_ptr<FakeSound> sound;
};

} // namespace

class TestAtTheDish : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultLookIsThePlainMeter();
    void peakHoldRow_data();
    void peakHoldRow();
    void peakRowTakesTheMerRowsLook();
    void clickOnPeakRowStartsAgain();
    void fullScreenGrowsTheLargeRows();
    void additionsNeverPushTheRowsAway();
    void f5RefreshesExactlyAsTheGearDoes();
    void ctrlCommaOpensSettingsAndCtrlQCloses();
    void keysWaitForTheMainPage();
    void helpNamesEveryKey();
    void toneButtonAsksForOutputsOnFirstUse_data();
    void toneButtonAsksForOutputsOnFirstUse();
    void toneButtonFollowsOutputsComingAndGoing();
    void toneButtonSaysWhyThePluginDidNotLoad_data();
    void toneButtonSaysWhyThePluginDidNotLoad();
    void toneFollowsTheCurrentMessage();
    void tonePlayerHandsOnTheLinkState();
    void reconnectByItself();
    void rowsDescribeThemselves();

private:
    // A shown window connected to the receiver, waiting for messages.
    void openWindow();
    void send(double mer, int presentedBefore);
    // Gives the window's tone player these outputs instead of the system's.
    std::shared_ptr<FakeSound> fakeSound(const QStringList &outputs);

    std::unique_ptr<FakeReceiver> receiver;
    std::unique_ptr<MyHomePage> page;
    CalibrationWidget *view = nullptr;
    MonitorSession *session = nullptr;
};

void TestAtTheDish::init()
{
    testsupport::clearSettings();
    receiver = std::make_unique<FakeReceiver>();
    QVERIFY(receiver->listen());
}

void TestAtTheDish::cleanup()
{
    page.reset();
    view = nullptr;
    session = nullptr;
    receiver.reset();
}

void TestAtTheDish::openWindow()
{
    page = testsupport::openHomePage(*receiver);
    QVERIFY(page);
    view = page->calibrationWidget();
    session = page->session();
}

void TestAtTheDish::send(double mer, int presentedBefore)
{
    receiver->sendText(statusMessage(mer));
    QTRY_COMPARE(session->snapshot().presented, quint64(presentedBefore + 1));
}

void TestAtTheDish::defaultLookIsThePlainMeter()
{
    openWindow();
    send(123, 0);
    QVERIFY(!page->peakHoldButton()->isChecked());
    QVERIFY(!page->alignmentToneButton()->isChecked());
    QVERIFY(!page->tonePlayer()->deviceOpen());
    // Nor has anything asked the sound system: that waits for the tone.
    QVERIFY(!page->tonePlayer()->outputKnown());
    QVERIFY(!page->isFullScreen());
    // The five rows and nothing else, at their usual sizes.
    QVERIFY(view->peakLabel()->isHidden());
    for (QWidget *row : { static_cast<QWidget *>(view->merLabel()), static_cast<QWidget *>(view->averageLabel()),
             static_cast<QWidget *>(view->trendChart()), static_cast<QWidget *>(view->stateLabel()),
             static_cast<QWidget *>(view->frequencyLabel()) })
        QVERIFY(row->isVisible());
    QCOMPARE(view->merLabel()->font().pixelSize(), 90);
    QCOMPARE(view->averageLabel()->font().pixelSize(), 90);
    QCOMPARE(view->stateLabel()->font().pixelSize(), 30);
    QCOMPARE(view->frequencyLabel()->font().pixelSize(), 30);
    // The gear stays at the right end of the top bar.
    QVERIFY(page->peakHoldButton()->x() < page->alignmentToneButton()->x());
    QVERIFY(page->alignmentToneButton()->x() < page->settingsButton()->x());
}

void TestAtTheDish::peakHoldRow_data()
{
    QTest::addColumn<QList<double>>("steps");
    QTest::addColumn<QString>("shown");
    QTest::addRow("before the first message") << QList<double> {} << QStringLiteral("Peak \u2014");
    QTest::addRow("highest so far") << QList<double> { 123, 150, 99 } << QStringLiteral("Peak 15.00 dB");
    QTest::addRow("negative MERs are no peak") << QList<double> { -30, -15, -20 } << QStringLiteral("Peak \u2014");
    QTest::addRow("the lock after none") << QList<double> { -15, 20, -5 } << QStringLiteral("Peak 2.00 dB");
    QTest::addRow("restart waits for the next message")
        << QList<double> { 150, restartPeak } << QStringLiteral("Peak \u2014");
    QTest::addRow("restart starts from the next message")
        << QList<double> { 150, restartPeak, 99, 80 } << QStringLiteral("Peak 9.90 dB");
}

void TestAtTheDish::peakHoldRow()
{
    QFETCH(QList<double>, steps);
    QFETCH(QString, shown);
    openWindow();
    // Messages before peak hold is on are not part of the peak.
    send(400, 0);
    int presented = 1;
    QTest::keyClick(page.get(), Qt::Key_P);
    QVERIFY(page->peakHoldButton()->isChecked());
    QVERIFY(view->peakLabel()->isVisible());
    for (double step : steps) {
        if (step == restartPeak)
            QTest::keyClick(page.get(), Qt::Key_R);
        else
            send(step, presented++);
    }
    QCOMPARE(view->peakLabel()->text(), shown);
    QCOMPARE(view->peakLabel()->font().pixelSize(), 30);
    // The statistics are those of the messages alone.
    qsizetype accepted = 1;
    for (double step : steps)
        accepted += step != restartPeak && step >= 0;
    QCOMPARE(qsizetype(session->merSamples().size()), accepted);

    QTest::keyClick(page.get(), Qt::Key_P);
    QVERIFY(!page->peakHoldButton()->isChecked());
    QVERIFY(view->peakLabel()->isHidden());
}

void TestAtTheDish::peakRowTakesTheMerRowsLook()
{
    openWindow();
    send(123, 0);
    page->peakHoldButton()->click();
    const auto textColour = [](QLabel *label) { return label->palette().color(label->foregroundRole()); };
    QCOMPARE(textColour(view->peakLabel()), textColour(view->merLabel()));

    // After a normal close the readouts are no longer current, and the peak
    // row says so in the same way as the MER row.
    const QColor live = textColour(view->merLabel());
    receiver->sendClose(1000);
    QTRY_VERIFY(textColour(view->merLabel()) != live);
    QCOMPARE(textColour(view->peakLabel()), textColour(view->merLabel()));
}

void TestAtTheDish::clickOnPeakRowStartsAgain()
{
    openWindow();
    page->peakHoldButton()->click();
    send(150, 0);
    QCOMPARE(view->peakLabel()->text(), QStringLiteral("Peak 15.00 dB"));
    QTest::mouseClick(view->peakLabel(), Qt::LeftButton);
    QCOMPARE(view->peakLabel()->text(), QStringLiteral("Peak \u2014"));
    send(99, 1);
    QCOMPARE(view->peakLabel()->text(), QStringLiteral("Peak 9.90 dB"));
}

// Whether every row the view shows lies inside the part of the body in
// sight, with nothing to scroll.
static bool allRowsInSight(const CalibrationWidget *view, QString *why)
{
    const QWidget *viewport = view->parentWidget();
    const QLabel *last = view->frequencyLabel();
    const int lastEnd = last->isVisibleTo(view) ? last->mapTo(view, QPoint(0, last->height())).y() : 0;
    *why = QStringLiteral("view %1 px high in a body of %2 px, frequency row ends at %3")
               .arg(view->height())
               .arg(viewport->height())
               .arg(lastEnd);
    return view->height() <= viewport->height() && lastEnd <= view->height();
}

void TestAtTheDish::fullScreenGrowsTheLargeRows()
{
    openWindow();
    send(123, 0);
    QTest::keyClick(page.get(), Qt::Key_F11);
    QTRY_VERIFY(page->isFullScreen());
    // The dish view: the figures as large as the screen allows, captioned,
    // the lock in a line at least half their height, the chart under them,
    // and nothing to scroll.
    QTRY_VERIFY(view->dishMerLabel()->isVisible());
    QVERIFY(!view->merLabel()->isVisible());
    QTRY_VERIFY(view->dishMerLabel()->font().pixelSize() > 90 || !testsupport::realTypeface(view->font()));
    QCOMPARE(view->dishMerLabel()->text(), QStringLiteral("12.30 dB"));
    QCOMPARE(view->merCaptionLabel()->text(), QStringLiteral("MER"));
    QCOMPARE(view->progressLabel()->text(), QStringLiteral("1 / 200"));
    QCOMPARE(view->headlineLabel()->text(), QStringLiteral("Lock DVB-S2"));
    QCOMPARE(view->detailLabel()->text(), QStringLiteral("1296000000 Hz"));
    QCOMPARE(view->dishAverageLabel()->font(), view->dishMerLabel()->font());
    QVERIFY(view->dishMerLabel()->fontMetrics().horizontalAdvance(QStringLiteral("-12.30 dB")) <= view->width());
    QWidget *viewport = view->parentWidget();
    const auto chartEnd
        = [this] { return view->trendChart()->mapTo(view, QPoint(0, view->trendChart()->height())).y(); };
    QTRY_VERIFY(view->height() <= viewport->height() && chartEnd() <= view->height());
    // No band left empty below the chart, once the layout has caught up.
    QTRY_VERIFY(chartEnd() >= view->height() - 8);

    QTest::keyClick(page.get(), Qt::Key_Escape);
    QTRY_VERIFY(!page->isFullScreen());
    QCOMPARE(view->merLabel()->font().pixelSize(), 90);
    QCOMPARE(view->averageLabel()->font().pixelSize(), 90);

    // F11 leaves it too; Escape in a normal window changes nothing.
    QTest::keyClick(page.get(), Qt::Key_F11);
    QTRY_VERIFY(page->isFullScreen());
    QTest::keyClick(page.get(), Qt::Key_F11);
    QTRY_VERIFY(!page->isFullScreen());
    QTest::keyClick(page.get(), Qt::Key_Escape);
    QTest::qWait(50);
    QVERIFY(!page->isFullScreen());
}

void TestAtTheDish::additionsNeverPushTheRowsAway()
{
    openWindow();
    QString why;
    // A page without readouts has nothing to scroll.
    QVERIFY2(allRowsInSight(view, &why), qPrintable(why));
    send(123, 0);
    QTRY_VERIFY2(allRowsInSight(view, &why), qPrintable(why));
    const int chartAlone = view->trendChart()->height();

    QTest::keyClick(page.get(), Qt::Key_P);
    receiver->sendClose(1000);
    QTRY_VERIFY(view->closedLabel()->isVisible());
    QVERIFY(view->peakLabel()->isVisible());
    QVERIFY(view->closedHintLabel()->isVisible());
    QTRY_VERIFY2(allRowsInSight(view, &why), qPrintable(why));
    // The room came from the chart.
    QVERIFY(view->trendChart()->height() < chartAlone);

    // A window smaller than the rows need still scrolls.
    page->resize(960, 400);
    QTRY_VERIFY(view->height() > view->parentWidget()->height());
}

void TestAtTheDish::f5RefreshesExactlyAsTheGearDoes()
{
    openWindow();
    send(123, 0);

    // The gear: the settings open and the window refreshes behind them.
    int before = receiver->connectionCount();
    page->settingsButton()->click();
    QTRY_COMPARE(receiver->openConnections(), 1);
    QTest::qWait(100);
    const int byGear = receiver->connectionCount() - before;
    page->settingsSheet()->close();
    QVERIFY(!page->settingsSheet()->isVisible());
    // The sheet is part of the window: nothing to bring the window back from.
    QVERIFY(QTest::qWaitForWindowActive(page.get()));

    DebugLines lines;
    before = receiver->connectionCount();
    QTest::keyClick(page.get(), Qt::Key_F5);
    QTRY_COMPARE(receiver->connectionCount() - before, byGear);
    QTest::qWait(100);
    QCOMPARE(receiver->connectionCount() - before, byGear);
    QCOMPARE(byGear, 2);
    QVERIFY(!page->settingsSheet()->isVisible());
    QCOMPARE(lines.lines(), QStringList { "Load Preferences Start" });
    // The readouts stay until the new connection speaks.
    QCOMPARE(session->snapshot().view, ViewState::Readouts);
    QCOMPARE(view->merLabel()->text(), QStringLiteral("12.30 dB"));
    QCOMPARE(session->merSamples().size(), std::size_t(1));
}

void TestAtTheDish::ctrlCommaOpensSettingsAndCtrlQCloses()
{
    openWindow();
    DebugLines lines;
    QTest::keyClick(page.get(), Qt::Key_Comma, Qt::ControlModifier);
    QVERIFY(page->settingsSheet()->isVisible());
    QCOMPARE(lines.lines(), (QStringList { "Show Settings Dialog", "Load Preferences Start" }));
    page->settingsSheet()->close();
    QVERIFY(!page->settingsSheet()->isVisible());

    QTest::keyClick(page.get(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!page->isVisible());
}

void TestAtTheDish::keysWaitForTheMainPage()
{
#ifdef Q_OS_WIN
    QSKIP("the store is the registry, which has no file to put a folder in place of");
#endif
    // A folder in place of the settings file: the load fails and the window
    // stays at "Waiting" for good.
    const QString path = testsupport::settingsFilePath();
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));
    const auto removeFolder = qScopeGuard([&path] { QDir(path).removeRecursively(); });
    page = std::make_unique<MyHomePage>(MyApp::title);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    QTest::qWait(100);
    QVERIFY(page->isWaiting());
    DebugLines lines;
    for (Qt::Key key : { Qt::Key_F5, Qt::Key_F11, Qt::Key_P, Qt::Key_T })
        QTest::keyClick(page.get(), key);
    QTest::keyClick(page.get(), Qt::Key_Comma, Qt::ControlModifier);
    QTest::qWait(50);
    QVERIFY(!page->isFullScreen());
    QVERIFY(lines.lines().isEmpty());
    // Never opened, so never built.
    QVERIFY(!page->settingsSheet());
}

void TestAtTheDish::helpNamesEveryKey()
{
    openWindow();
    const StartDecision help = decideStart(
        { QStringLiteral("quarnel-dish-calibration"), QStringLiteral("--help") }, [](const char *) { return false; });
    QCOMPARE(help.exitCode, std::optional<int>(0));
    const qsizetype keysAt = help.standardOutput.indexOf(QLatin1String("Keys in the window:"));
    QVERIFY(keysAt >= 0);
    const QString keys = help.standardOutput.mid(keysAt);
    // Every key the window answers to, as the help writes it: a key left out
    // there is one nobody finds. The keys belong to the page below the top bar.
    const QWidget *mainPage = page->settingsButton()->parentWidget()->parentWidget();
    QStringList bound;
    for (const QAction *action : mainPage->actions()) {
        for (const QKeySequence &key : action->shortcuts())
            bound << key.toString(QKeySequence::PortableText);
    }
    QVERIFY(bound.contains(QStringLiteral("Ctrl+S")));
    for (const QString &key : std::as_const(bound)) {
        const QRegularExpression named(QStringLiteral("(^|[\\s(])%1\\s").arg(QRegularExpression::escape(key)));
        QVERIFY2(keys.contains(named), qPrintable(key + QStringLiteral(" is missing from: ") + keys));
    }
}

std::shared_ptr<FakeSound> TestAtTheDish::fakeSound(const QStringList &outputs)
{
    auto sound = std::make_shared<FakeSound>();
    sound->outputs = outputs;
    page->tonePlayer()->setOutputSource([sound] {
        ++sound->asked;
        return std::make_unique<FakeToneOutput>(sound);
    });
    return sound;
}

void TestAtTheDish::toneButtonAsksForOutputsOnFirstUse_data()
{
    QTest::addColumn<QStringList>("outputs");
    QTest::addRow("none") << QStringList();
    QTest::addRow("one") << QStringList { QStringLiteral("Speakers") };
}

void TestAtTheDish::toneButtonAsksForOutputsOnFirstUse()
{
    QFETCH(QStringList, outputs);
    openWindow();
    const auto sound = fakeSound(outputs);
    QToolButton *button = page->alignmentToneButton();
    QLabel *notice = page->toneNoticeLabel();
    QCOMPARE(button->accessibleName(), QStringLiteral("Alignment tone"));

    // Nothing asks the sound system before the tone is wanted; until then
    // the button offers it.
    QTest::qWait(100);
    QCOMPARE(sound->asked, 0);
    QVERIFY(!page->tonePlayer()->outputKnown());
    QVERIFY(button->isEnabled());
    QCOMPARE(button->toolTip(), QStringLiteral("Alignment tone (T)"));
    QVERIFY(notice->isHidden());
    const QImage offLook = button->grab().toImage();

    send(123, 0);
    QTest::keyClick(page.get(), Qt::Key_T);
    QCOMPARE(sound->asked, 1);
    QVERIFY(page->tonePlayer()->outputKnown());

    if (outputs.isEmpty()) {
        QVERIFY(!page->tonePlayer()->outputAvailable());
        QVERIFY(!button->isEnabled());
        QVERIFY(!button->isChecked());
        QVERIFY(!page->tonePlayer()->isOn());
        QVERIFY(!page->tonePlayer()->deviceOpen());
        QCOMPARE(button->toolTip(), QStringLiteral("No sound output found"));
        // Drawn disabled: not the look of a tone that is merely off.
        QVERIFY(button->grab().toImage() != offLook);
        // The key that asked is told why, in the top bar and the tooltip,
        // for a few seconds; asked again, it says so again.
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(), QStringLiteral("No sound output found"));
        QCOMPARE(QToolTip::text(), QStringLiteral("No sound output found"));
        QTRY_VERIFY_WITH_TIMEOUT(notice->isHidden(), 10000);
        QTest::keyClick(page.get(), Qt::Key_T);
        QVERIFY(notice->isVisible());
        QVERIFY(!button->isChecked());
        QCOMPARE(sound->asked, 1);
    } else {
        QVERIFY(page->tonePlayer()->outputAvailable());
        QVERIFY(button->isEnabled());
        QVERIFY(button->isChecked());
        QVERIFY(page->tonePlayer()->isOn());
        QVERIFY(sound->playing);
        QVERIFY(notice->isHidden());
        // The MER already shown reaches the output it is played on.
        QCOMPARE(sound->mer, std::optional<double>(12.3));
        QTest::keyClick(page.get(), Qt::Key_T);
        QVERIFY(!button->isChecked());
        QVERIFY(!page->tonePlayer()->isOn());
        QVERIFY(!sound->playing);
        // The button does what T does.
        button->click();
        QVERIFY(button->isChecked());
        QVERIFY(sound->playing);
        button->click();
        QVERIFY(!button->isChecked());
        QVERIFY(!sound->playing);
        QCOMPARE(sound->asked, 1);
    }
}

void TestAtTheDish::toneButtonFollowsOutputsComingAndGoing()
{
    openWindow();
    const auto sound = fakeSound({ QStringLiteral("Headphones") });
    QToolButton *button = page->alignmentToneButton();
    QTest::keyClick(page.get(), Qt::Key_T);
    QVERIFY(sound->playing);

    // Unplugged while sounding: the tone stops and the button says why.
    sound->outputs.clear();
    sound->outputsChanged();
    QVERIFY(!sound->playing);
    QVERIFY(!page->tonePlayer()->isOn());
    QVERIFY(!button->isChecked());
    QVERIFY(!button->isEnabled());
    QCOMPARE(button->toolTip(), QStringLiteral("No sound output found"));

    // Plugged in again: offered again, off until asked.
    sound->outputs = QStringList { QStringLiteral("Headphones") };
    sound->outputsChanged();
    QVERIFY(button->isEnabled());
    QVERIFY(!button->isChecked());
    QVERIFY(!sound->playing);
    QCOMPARE(button->toolTip(), QStringLiteral("Alignment tone (T)"));
    QTest::keyClick(page.get(), Qt::Key_T);
    QVERIFY(sound->playing);
}

// A Qt plugin that is not the tone's: the platform plugin the test runs on.
static QString otherQtPlugin()
{
    const QString platform = QGuiApplication::platformName();
    for (const QString &folder : QCoreApplication::libraryPaths()) {
        const QDir platforms(folder + QStringLiteral("/platforms"));
        for (const QFileInfo &file : platforms.entryInfoList(QDir::Files)) {
            if (file.fileName().contains(platform) && QLibrary::isLibrary(file.fileName()))
                return file.absoluteFilePath();
        }
    }
    return QString();
}

void TestAtTheDish::toneButtonSaysWhyThePluginDidNotLoad_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addRow("missing") << QString();
    QTest::addRow("not a library") << QStringLiteral("junk");
    QTest::addRow("another plugin") << QStringLiteral("other");
}

void TestAtTheDish::toneButtonSaysWhyThePluginDidNotLoad()
{
    QFETCH(QString, plugin);
    QTemporaryDir folder;
    const QString path = folder.filePath(TonePlayer::pluginName);
    QString tried = path;
    QString named = QStringLiteral("not found"); // what the reason must name
    if (plugin == QLatin1String("junk")) {
#ifdef Q_OS_WIN
        const QString file = path + QStringLiteral(".dll");
#else
        const QString file = path + QStringLiteral(".so");
#endif
        QFile junk(file);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        named = QFileInfo(file).fileName();
    } else if (plugin == QLatin1String("other")) {
        tried = otherQtPlugin();
        QVERIFY2(!tried.isEmpty(), "no platform plugin found in the library paths");
        named = QFileInfo(tried).fileName();
    }
    openWindow();
    page->tonePlayer()->setPluginPaths({ tried });
    QToolButton *button = page->alignmentToneButton();
    QLabel *notice = page->toneNoticeLabel();
    QVERIFY(button->isEnabled());

    send(123, 0);
    QTest::keyClick(page.get(), Qt::Key_T);
    QVERIFY(page->tonePlayer()->outputKnown());
    QVERIFY(!page->tonePlayer()->outputAvailable());
    QVERIFY(!page->tonePlayer()->isOn());
    QVERIFY(!button->isChecked());
    QVERIFY(!button->isEnabled());
    // Not a missing speaker: the tone itself could not be loaded, and why.
    const QString why = button->toolTip();
    QVERIFY2(why.startsWith(QStringLiteral("Tone could not be loaded: ")), qPrintable(why));
    QVERIFY(!why.contains(QStringLiteral("sound output")));
    QVERIFY2(why.contains(named), qPrintable(why));
    QVERIFY(!why.contains(u'\n'));
    QCOMPARE(button->accessibleDescription(), why);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("Tone could not be loaded"));
    QCOMPARE(QToolTip::text(), why);
    // Asked again, it says so again.
    QTRY_VERIFY_WITH_TIMEOUT(notice->isHidden(), 10000);
    QTest::keyClick(page.get(), Qt::Key_T);
    QVERIFY(notice->isVisible());
    QCOMPARE(button->toolTip(), why);
}

// Which MER the tone follows is the session's (its state table); here, that
// the window hands it on: the sound output the tone plays on is given the
// MER of each message shown, and silence once the readouts are not live.
void TestAtTheDish::toneFollowsTheCurrentMessage()
{
    openWindow();
    const auto sound = fakeSound({ QStringLiteral("Speakers") });
    QTest::keyClick(page.get(), Qt::Key_T);
    QVERIFY(sound->playing);
    QCOMPARE(sound->mer, std::optional<double>());

    send(123, 0);
    QCOMPARE(sound->mer, std::optional<double>(12.3));
    send(-15, 1);
    QCOMPARE(sound->mer, std::optional<double>(-1.5));
    receiver->sendText("{ not json");
    QTRY_COMPARE(session->snapshot().view, ViewState::Unusable);
    QCOMPARE(sound->mer, std::optional<double>());
    send(200, 2);
    QCOMPARE(sound->mer, std::optional<double>(20.0));
    // While the link is up, no cue: a lost lock or a message that cannot be
    // read is silence, not a dead link.
    QVERIFY(!sound->linkDown);
    // Frozen readouts after a normal close are nothing to follow, and the
    // link is down.
    receiver->sendClose(1000);
    QTRY_COMPARE(sound->mer, std::optional<double>());
    QCOMPARE(session->snapshot().view, ViewState::Readouts);
    QVERIFY(sound->linkDown);
}

// The player tells its output whether the link is down as it tells it the
// MER: at once while the output is there, and what was last said to an
// output made later, at the first switching on.
void TestAtTheDish::tonePlayerHandsOnTheLinkState()
{
    TonePlayer player;
    auto sound = std::make_shared<FakeSound>();
    sound->outputs = QStringList { QStringLiteral("Speakers") };
    player.setOutputSource([sound] {
        ++sound->asked;
        return std::make_unique<FakeToneOutput>(sound);
    });
    player.setMer(12.3);
    player.setLinkDown(true);
    QCOMPARE(sound->asked, 0);

    player.setOn(true);
    QVERIFY(sound->playing);
    QVERIFY(sound->linkDown);
    QCOMPARE(sound->mer, std::optional<double>(12.3));
    player.setLinkDown(false);
    QVERIFY(!sound->linkDown);
    QCOMPARE(sound->mer, std::optional<double>(12.3));
    // With the tone off the output is still told, for when it is on again.
    player.setOn(false);
    player.setLinkDown(true);
    QVERIFY(sound->linkDown);
    player.setOn(true);
    QVERIFY(sound->playing);
    QVERIFY(sound->linkDown);
    QCOMPARE(sound->asked, 1);
}

// The session's schedule is tested on its own clock (tst_silence); here,
// that the button and A switch it, that it is off at start, and that nothing
// of it is stored.
void TestAtTheDish::reconnectByItself()
{
    openWindow();
    QToolButton *button = page->autoReconnectButton();
    QVERIFY(!button->isChecked());
    QVERIFY(!session->autoReconnects());
    QVERIFY(button->toolTip().contains(QLatin1String("(A)")));
    QCOMPARE(button->accessibleName(), QStringLiteral("Reconnect by itself"));
    QVERIFY(page->peakHoldButton()->x() < button->x() && button->x() < page->settingsButton()->x());
    send(123, 0);

    // Off, a close stays a close.
    receiver->sendClose(1000);
    QTRY_VERIFY(session->snapshot().muted);
    QTest::qWait(1500);
    QCOMPARE(receiver->connectionCount(), 1);

    // On with no connection: it connects at once.
    QTest::keyClick(page.get(), Qt::Key_A);
    QVERIFY(button->isChecked());
    QVERIFY(session->autoReconnects());
    QTRY_COMPARE(receiver->connectionCount(), 2);
    // The handshake done, so that the message goes on the new connection.
    QTRY_COMPARE(session->snapshot().event, SessionEvent::Connected);
    send(124, 1);
    QVERIFY(!session->snapshot().muted);
    QCOMPARE(session->merSamples().size(), std::size_t(2));
    QTest::keyClick(page.get(), Qt::Key_A);
    QVERIFY(!session->autoReconnects());

    const QSettings stored(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quarnel"), QStringLiteral("DishCalibration"));
    QCOMPARE(stored.allKeys(), QStringList { QStringLiteral("quarnel_host") });
}

void TestAtTheDish::rowsDescribeThemselves()
{
    openWindow();
    for (int i = 0; i < 137; ++i)
        receiver->sendText(statusMessage(100 + i % 3));
    QTRY_COMPARE(session->snapshot().presented, quint64(137));
    QCOMPARE(view->merLabel()->accessibleName(), QStringLiteral("Current MER"));
    QCOMPARE(view->averageLabel()->accessibleName(), QStringLiteral("Average MER"));
    QCOMPARE(view->trendChart()->accessibleName(), QStringLiteral("Trend of the average"));
    QCOMPARE(view->stateLabel()->accessibleName(), QStringLiteral("Demodulator state"));
    QCOMPARE(view->frequencyLabel()->accessibleName(), QStringLiteral("Frequency"));
    // The figure and whether the average has settled, without the colour.
    QVERIFY(view->merLabel()->accessibleDescription().startsWith(view->merLabel()->text()));
    QCOMPARE(view->averageLabel()->accessibleDescription(),
        view->averageLabel()->text() + QStringLiteral(". Average MER of the last 200 samples, filling (137 of 200)"));

    for (int i = 137; i < 200; ++i)
        receiver->sendText(statusMessage(100));
    QTRY_COMPARE(session->snapshot().presented, quint64(200));
    QCOMPARE(view->averageLabel()->accessibleDescription(),
        view->averageLabel()->text() + QStringLiteral(". Average MER of the last 200 samples, settled"));
    QVERIFY(view->stateLabel()->accessibleDescription().startsWith(QStringLiteral("Lock DVB-S2")));

    for (QWidget *row : { static_cast<QWidget *>(view->merLabel()), static_cast<QWidget *>(view->averageLabel()),
             static_cast<QWidget *>(view->trendChart()), static_cast<QWidget *>(view->stateLabel()),
             static_cast<QWidget *>(view->frequencyLabel()), static_cast<QWidget *>(view->peakLabel()) })
        QVERIFY2(!row->toolTip().isEmpty(), qPrintable(row->accessibleName()));
    // Each button names its key in its tooltip.
    QVERIFY(page->peakHoldButton()->toolTip().contains(QLatin1String("(P)")));
    QCOMPARE(page->peakHoldButton()->accessibleName(), QStringLiteral("Peak hold"));
    QVERIFY(page->settingsButton()->toolTip().contains(QLatin1String("Ctrl+,")));
    QVERIFY(page->settingsButton()->toolTip().contains(QLatin1String("F5")));
    for (QWidget *button : { static_cast<QWidget *>(page->peakHoldButton()),
             static_cast<QWidget *>(page->alignmentToneButton()), static_cast<QWidget *>(page->settingsButton()) })
        QVERIFY(!button->accessibleDescription().isEmpty());
}

QUARNEL_APP_TEST_MAIN(TestAtTheDish)
#include "tst_at_the_dish.moc"
