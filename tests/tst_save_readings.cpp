// Saving the record from the window: the button and Ctrl+S open a file
// dialog that leaves the window running, the top bar says in one line how the
// save went (moving nothing, and a failure until it is seen), and a window
// closed during a save leaves no temporary file.
#include "calibration_widget.h"
#include "elided_label.h"
#include "fake_receiver.h"
#include "home_page_fixture.h"
#include "monitor_session.h"
#include "my_app.h"
#include "my_home_page.h"
#include "readings_record.h"
#include "save_result_notice.h"
#include "test_support.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>

class TestSaveReadings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void buttonIsLeftmost();
    void opensTheDialogWithoutBlocking_data();
    void opensTheDialogWithoutBlocking();
    void failureIsSaidInOneLine();
    void resultMovesNothing_data();
    void resultMovesNothing();
    void failureStaysUntilSeen_data();
    void failureStaysUntilSeen();
    void closingDuringASaveLeavesNoTemporaryFile();

private:
    void openWindow();
    void send(double mer);
    // Saves to `path` and waits until the window has said how it went.
    void saveTo(const QString &path, bool fails);
    // The colour the window shows at `at`, one of its own points.
    QColor colourAt(QPoint at) const;

    std::unique_ptr<FakeReceiver> receiver;
    std::unique_ptr<MyHomePage> page;
    QTemporaryDir folder;
    QTemporaryDir home;
};

void TestSaveReadings::initTestCase()
{
    // Qt's own dialog, whatever the desktop: one the test can drive.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // A home of the test's own, so that the proposed folder is known and a
    // save gone wrong lands nowhere else.
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Documents")));
    qputenv("HOME", QFile::encodeName(home.path()));
}

void TestSaveReadings::init()
{
    receiver = std::make_unique<FakeReceiver>();
    QVERIFY(receiver->listen());
}

void TestSaveReadings::cleanup()
{
    page.reset();
    receiver.reset();
}

void TestSaveReadings::openWindow()
{
    page = testsupport::openHomePage(*receiver);
    QVERIFY(page);
    page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(page.get()));
}

void TestSaveReadings::send(double mer)
{
    const quint64 before = page->session()->snapshot().presented;
    receiver->sendText(testsupport::statusMessage(mer));
    QTRY_COMPARE(page->session()->snapshot().presented, before + 1);
}

void TestSaveReadings::saveTo(const QString &path, bool fails)
{
    QSignalSpy saved(page.get(), &MyHomePage::readingsSaved);
    page->saveReadingsTo(path);
    QTRY_COMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).at(1).toString().isEmpty(), !fails);
}

QColor TestSaveReadings::colourAt(QPoint at) const
{
    return page->grab(QRect(at, QSize(1, 1))).toImage().pixelColor(0, 0);
}

void TestSaveReadings::buttonIsLeftmost()
{
    openWindow();
    QToolButton *save = page->saveReadingsButton();
    QVERIFY(save->isVisible());
    QVERIFY(save->toolTip().contains(QStringLiteral("Ctrl+S")));
    QCOMPARE(save->accessibleName(), QStringLiteral("Save readings"));
    QVERIFY(!save->icon().isNull());
    for (QToolButton *other : { page->peakHoldButton(), page->alignmentToneButton(), page->settingsButton() })
        QVERIFY(save->x() < other->x());
    // Nothing to say until something is saved, nor anything built to say it.
    QVERIFY(!page->saveReadingsButton()->parentWidget()->findChild<SaveResultNotice *>());
    QVERIFY(page->statusLine()->isHidden());
}

void TestSaveReadings::opensTheDialogWithoutBlocking_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::addRow("Ctrl+S") << true;
    QTest::addRow("button") << false;
}

void TestSaveReadings::opensTheDialogWithoutBlocking()
{
    QFETCH(bool, byKey);
    openWindow();
    send(123);

    const auto open = [&] {
        if (byKey)
            QTest::keyClick(page.get(), Qt::Key_S, Qt::ControlModifier);
        else
            page->saveReadingsButton()->click();
    };
    // Were the dialog to run a loop of its own, this would run inside it.
    bool returned = false;
    bool loopInside = false;
    QTimer::singleShot(0, page.get(), [&] {
        if (returned)
            return;
        loopInside = true;
        if (QFileDialog *nested = page->saveReadingsDialog())
            nested->reject();
    });
    open();
    returned = true;
    QVERIFY2(!loopInside, "The file dialog held up the window's loop");
    // Here while the dialog is up: nothing waited for it.
    QFileDialog *dialog = page->saveReadingsDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    const QString proposed = dialog->selectedFiles().value(0);
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^dish-alignment-\d{4}-\d\d-\d\d-\d{6}\.csv$)"))
                 .match(QFileInfo(proposed).fileName())
                 .hasMatch(),
        qPrintable(proposed));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#ifdef Q_OS_LINUX
    QCOMPARE(documents, QDir(home.path()).filePath(QStringLiteral("Documents")));
#endif
    QCOMPARE(QFileInfo(proposed).absolutePath(), QFileInfo(documents).absoluteFilePath());

    // The meter goes on reading, and the record with it.
    const qsizetype rowsBefore = page->readingsRecord()->size();
    send(130);
    QCOMPARE(page->readingsRecord()->size(), rowsBefore + 1);
    // Asking again brings back the same dialog.
    open();
    QCOMPARE(page->saveReadingsDialog(), dialog);

    const QString path = folder.filePath(QStringLiteral("by-%1.csv").arg(byKey ? "key" : "button"));
    QSignalSpy saved(page.get(), &MyHomePage::readingsSaved);
    // As a user would: over the proposed name, the path, then Enter.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QWidget *field = dialog->focusWidget();
    QVERIFY(field);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, path);
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).at(0).toString(), path);
    QCOMPARE(saved.at(0).at(1).toString(), QString());
    QTRY_VERIFY(!page->saveReadingsDialog());
    QVERIFY(page->statusLine()->isVisible());
    QVERIFY(page->statusLine()->text().contains(QDir::toNativeSeparators(path)));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Header, address, connected, two readings, and the empty end.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines[3].contains(",reading,12.30,"));
    QVERIFY(lines[4].contains(",reading,13.00,"));
}

void TestSaveReadings::failureIsSaidInOneLine()
{
    openWindow();
    send(123);
    QSignalSpy saved(page.get(), &MyHomePage::readingsSaved);

    // A name that is taken by a folder.
    const QString taken = folder.filePath(QStringLiteral("taken.csv"));
    QVERIFY(QDir().mkpath(taken));
    page->saveReadingsTo(taken);
    // A save that fails at once may say so before saveReadingsTo() returns.
    QTRY_COMPARE(saved.size(), 1);
    const QString reason = saved.at(0).at(1).toString();
    QVERIFY(!reason.isEmpty());
    const QString line = page->statusLine()->text();
    QVERIFY(page->statusLine()->isVisible());
    QVERIFY2(line.contains(reason) && line.contains(QDir::toNativeSeparators(taken)), qPrintable(line));
    QVERIFY(!line.contains(u'\n'));
    QVERIFY(QFileInfo(taken).isDir());

    // Then elsewhere, with everything.
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere.csv"));
    page->saveReadingsTo(elsewhere);
    QTRY_COMPARE(saved.size(), 2);
    QCOMPARE(saved.at(1).at(1).toString(), QString());
    QVERIFY(page->statusLine()->text().contains(QDir::toNativeSeparators(elsewhere)));
    QFile file(elsewhere);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), page->readingsRecord()->size() + 1);
}

void TestSaveReadings::resultMovesNothing_data()
{
    QTest::addColumn<bool>("fullScreen");
    QTest::addColumn<bool>("fails");
    QTest::addRow("saved, window") << false << false;
    QTest::addRow("not saved, window") << false << true;
    QTest::addRow("saved, full screen") << true << false;
    QTest::addRow("not saved, full screen") << true << true;
}

void TestSaveReadings::resultMovesNothing()
{
    QFETCH(bool, fullScreen);
    QFETCH(bool, fails);
    openWindow();
    send(123);
    if (fullScreen) {
        page->showFullScreen();
        QTRY_VERIFY(page->isFullScreen());
        QTRY_COMPARE(page->size(), page->screen()->size());
    }
    SaveResultNotice *notice = page->statusLine();
    auto *title = qobject_cast<ElidedLabel *>(page->titleLabel());
    QVERIFY(title);
    QWidget *topBar = page->saveReadingsButton()->parentWidget();
    // Where the view, the buttons and the window are, once every layout the
    // result asked for is done.
    const auto places = [&] {
        // A pass lays out what asked for it, which then asks its parent:
        // the window is a few levels deep.
        for (int pass = 0; pass < 8; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget *body = page->calibrationWidget();
        QList<QRect> found { page->geometry(), QRect(body->mapTo(page.get(), QPoint(0, 0)), body->size()),
            topBar->geometry() };
        for (QWidget *button :
            { page->saveReadingsButton(), page->peakHoldButton(), page->alignmentToneButton(), page->settingsButton() })
            found << QRect(button->mapTo(page.get(), QPoint(0, 0)), button->size());
        return found;
    };
    const QList<QRect> before = places();
    const QSize narrowest = topBar->minimumSizeHint();
    // In a window the title is whole; in full screen that depends on the
    // screen's width and its fonts (under Wine's offscreen platform, 800 px
    // of boxes). Either way the result leaves it as it found it.
    const bool titleWhole = !title->isElided();
    if (!fullScreen)
        QVERIFY(titleWhole);

    // A name longer than any top bar: the text gives way, not the window.
    const QString name = QStringLiteral("%1.csv").arg(QString(120, u'n'));
    const QString path = fails ? folder.filePath(name) : folder.filePath(QStringLiteral("saved-") + name);
    if (fails)
        QVERIFY(QDir().mkpath(path));
    saveTo(path, fails);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->outcome(), fails ? SaveResultNotice::Outcome::Failed : SaveResultNotice::Outcome::Saved);
    QCOMPARE(places(), before);
    // In the top bar, between the title and the buttons, the text on one line.
    QCOMPARE(notice->parentWidget(), topBar);
    QVERIFY(topBar->rect().contains(notice->geometry()));
    QVERIFY(notice->geometry().left() >= title->geometry().right());
    QVERIFY(notice->geometry().right() < page->saveReadingsButton()->geometry().left());
    QVERIFY(title->isElided() || title->width() == 0);
    QCOMPARE(title->text(), MyApp::title);
    // Cut, and whole where the user and a screen reader look for it.
    QVERIFY(notice->textLabel()->isElided());
    QVERIFY(notice->text().contains(QDir::toNativeSeparators(path)));
    QCOMPARE(notice->toolTip(), notice->text());
    QVERIFY(notice->accessibleDescription().contains(QDir::toNativeSeparators(path)));

    QTest::mouseClick(notice->dismissButton(), Qt::LeftButton);
    QVERIFY(notice->isHidden());
    QCOMPARE(places(), before);
    // The title as it was, and the bar as narrow as it could be before.
    QCOMPARE(!title->isElided(), titleWhole);
    QCOMPARE(topBar->minimumSizeHint(), narrowest);
}

enum class Ending
{
    Dismissed,
    NextSaved,
    NextFailed
};

void TestSaveReadings::failureStaysUntilSeen_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addRow("dismissed") << Ending::Dismissed;
    QTest::addRow("replaced by a success") << Ending::NextSaved;
    QTest::addRow("replaced by a failure") << Ending::NextFailed;
}

void TestSaveReadings::failureStaysUntilSeen()
{
    QFETCH(Ending, ending);
    openWindow();
    send(123);
    SaveResultNotice *notice = page->statusLine();
    QCOMPARE(notice->savedShownFor(), SaveResultNotice::savedShownMs);
    QCOMPARE(SaveResultNotice::savedShownMs, 10000);
    // A success goes at once from here on; a failure must not.
    notice->setSavedShownFor(1);
    const auto pastASuccess = [&] {
        // Started after the result, so that any timer the notice started for
        // it has fired when this one does.
        bool past = false;
        QTimer::singleShot(4 * notice->savedShownFor(), page.get(), [&] { past = true; });
        QTRY_VERIFY(past);
    };
    const QPoint inside = notice->mapTo(page.get(), QPoint(2, 2));
    const QPoint barAbove(inside.x(), 1);

    const QString taken = folder.filePath(QStringLiteral("taken.csv"));
    QVERIFY(QDir().mkpath(taken));
    saveTo(taken, true);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->outcome(), SaveResultNotice::Outcome::Failed);
    QVERIFY(!notice->hidesByItself());
    // Drawn as an error, not as the bar: a red chip, white text, a dismiss button.
    QCOMPARE(colourAt(notice->mapTo(page.get(), QPoint(2, 2))), SaveResultNotice::failureColor());
    const QLabel *text = notice->textLabel();
    QCOMPARE(text->palette().color(text->foregroundRole()), QColor(Qt::white));
    // In the type of the bar's other notice.
    QCOMPARE(QFontInfo(text->font()).pixelSize(), QFontInfo(page->toneNoticeLabel()->font()).pixelSize());
    QCOMPARE(notice->accessibleName(), QStringLiteral("Readings not saved"));
    QVERIFY(notice->accessibleDescription().startsWith(QStringLiteral("Not saved to ")));
    QVERIFY(notice->dismissButton()->isVisible());
    QCOMPARE(notice->dismissButton()->accessibleName(), QStringLiteral("Dismiss"));

    pastASuccess();
    QVERIFY(notice->isVisible());
    // Nor does full screen and back take it away.
    page->toggleFullScreen();
    QTRY_VERIFY(page->isFullScreen());
    QVERIFY(notice->isVisible());
    page->toggleFullScreen();
    QTRY_VERIFY(!page->isFullScreen());
    pastASuccess();
    QVERIFY(notice->isVisible());

    switch (ending) {
    case Ending::Dismissed:
        QTest::mouseClick(notice->dismissButton(), Qt::LeftButton);
        QVERIFY(notice->isHidden());
        break;
    case Ending::NextSaved: {
        const QString elsewhere = folder.filePath(QStringLiteral("elsewhere.csv"));
        // Its usual time, so that it is still there to be looked at.
        notice->setSavedShownFor(SaveResultNotice::savedShownMs);
        saveTo(elsewhere, false);
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->outcome(), SaveResultNotice::Outcome::Saved);
        QVERIFY(notice->text().startsWith(QStringLiteral("Readings saved to ")));
        QVERIFY(notice->text().contains(QDir::toNativeSeparators(elsewhere)));
        QCOMPARE(notice->accessibleName(), QStringLiteral("Readings saved"));
        QCOMPARE(notice->accessibleDescription(), notice->text());
        // Text on the bar itself, as the title.
        QCOMPARE(colourAt(notice->mapTo(page.get(), QPoint(2, 2))), colourAt(barAbove));
        QVERIFY(notice->hidesByItself());
        // And then it goes by itself, its time cut short.
        notice->setSavedShownFor(1);
        QTRY_VERIFY(notice->isHidden());
        break;
    }
    case Ending::NextFailed: {
        const QString alsoTaken = folder.filePath(QStringLiteral("also taken.csv"));
        QVERIFY(QDir().mkpath(alsoTaken));
        saveTo(alsoTaken, true);
        QVERIFY(notice->text().contains(QDir::toNativeSeparators(alsoTaken)));
        pastASuccess();
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->outcome(), SaveResultNotice::Outcome::Failed);
        break;
    }
    }
}

// What of a save into `folder` is there besides its file `name`: temporary
// files by name, and on Linux also the unnamed ones a process holds open
// there (as QSaveFile makes them where the file system can).
static QStringList temporaryFiles(const QString &folder, const QString &name)
{
    QStringList found;
    const QStringList entries
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry != name)
            found << entry;
    }
#ifdef Q_OS_LINUX
    const QString inside = QFileInfo(folder).canonicalFilePath() + u'/';
    QDirIterator descriptors(QStringLiteral("/proc/self/fd"), QDir::Files | QDir::System);
    while (descriptors.hasNext()) {
        const QString target = QFile::symLinkTarget(descriptors.next());
        if (target.startsWith(inside))
            found << QStringLiteral("open: ") + target;
    }
#endif
    return found;
}

void TestSaveReadings::closingDuringASaveLeavesNoTemporaryFile()
{
    openWindow();
    send(123);
    // As long a record as the window keeps: its save takes a while.
    monitor::MonitorSnapshot reading = page->session()->snapshot();
    QCOMPARE(reading.event, monitor::SessionEvent::Message);
    monitor::ReadingsRecord *record = page->readingsRecord();
    while (record->size() < monitor::ReadingsRecord::defaultRowLimit) {
        reading.at = reading.at.addMSecs(100);
        reading.merTenths = double(record->size() % 200 + 10);
        record->take(reading);
    }
    const qsizetype rows = record->size();

    QTemporaryDir saves;
    const QString name = QStringLiteral("long.csv");
    const QString path = saves.filePath(name);
    page->saveReadingsTo(path);
    // Under way: the save has its temporary file and not yet the file.
    QVERIFY(QTest::qWaitFor([&] { return !temporaryFiles(saves.path(), name).isEmpty(); }, 20000));
    QVERIFY2(!QFileInfo::exists(path), "the save ended before the window could be closed during it");

    page.reset();
    // The save ended with the window: the file is whole or not there, and
    // nothing else is left, nor held open.
    const QStringList left = temporaryFiles(saves.path(), name);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
    if (QFileInfo::exists(path)) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), rows + 1);
    }
}

QUARNEL_TEST_MAIN(TestSaveReadings)

#include "tst_save_readings.moc"
