// The settings dialog driven as a user would: the gear, the field, the
// buttons and the keyboard; what is stored, logged and reconnected.
#include "calibration_widget.h"
#include "fake_receiver.h"
#include "modal_barrier.h"
#include "my_app.h"
#include "my_home_page.h"
#include "receiver_address.h"
#include "restart.h"
#include "settings_dialog.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using namespace monitor;
using monitor::ViewState;
using testsupport::DebugLines;

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dialogContents();
    void openAndCancel();
    void saveConnectsToNewAddress();
    void cancelTypedIsCancel();
    void dismissSavesNothing_data();
    void dismissSavesNothing();
    void barrierDimsTheWindowWhileOpen();
    void windowBehindTakesNoKeys();
    void saveEmptyShowsNotConnected();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void passwordMaskedInDebugLineOnly();
    void redaction_data();
    void redaction();
    void awkwardAddressesRoundTrip_data();
    void awkwardAddressesRoundTrip();

private:
    // Opens the dialog with the gear, as a user does.
    void openDialog();
    // Saves `text` through the dialog and waits until the window reloaded.
    void saveThroughDialog(const QString &text);

    std::unique_ptr<FakeReceiver> receiver;
    std::unique_ptr<MyHomePage> page;
};

void TestSettingsDialog::init()
{
    testsupport::clearSettings();
    receiver = std::make_unique<FakeReceiver>();
    QVERIFY(receiver->listen());
    testsupport::seedAddress(receiver->url());
    page = std::make_unique<MyHomePage>(MyApp::title);
    // Room around the dialog for a click on the window behind it.
    page->resize(800, 600);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    QTRY_VERIFY(!page->isWaiting());
}

void TestSettingsDialog::cleanup()
{
    page.reset();
    receiver.reset();
}

void TestSettingsDialog::openDialog()
{
    QTest::mouseClick(page->settingsButton(), Qt::LeftButton);
    SettingsDialog *dialog = page->settingsDialog();
    QVERIFY(dialog->isVisible());
    // A window of its own with a title bar, grabbing nothing; not modal either,
    // since the barrier is what keeps the window behind out of reach.
    QCOMPARE(dialog->windowType(), Qt::Dialog);
    QVERIFY(!(dialog->windowFlags() & Qt::FramelessWindowHint));
    QCOMPARE(dialog->windowModality(), Qt::NonModal);
    QVERIFY(page->settingsBarrier()->isVisible());
    QCOMPARE(page->settingsBarrier()->geometry(), page->rect());
    // The window system activates it on a later turn of the event loop.
    QTRY_COMPARE(QApplication::activeWindow(), dialog);
}

void TestSettingsDialog::saveThroughDialog(const QString &text)
{
    openDialog();
    QLineEdit *field = page->settingsDialog()->hostField();
    field->clear();
    // Qt Test types ASCII only; other text arrives as if pasted.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 128; });
    if (ascii)
        QTest::keyClicks(field, text);
    else
        field->insert(text);
    QCOMPARE(field->text(), text);
    QTest::mouseClick(page->settingsDialog()->saveButton(), Qt::LeftButton);
    QVERIFY(!page->settingsDialog()->isVisible());
    QVERIFY(!page->settingsBarrier()->isVisible());
    QTRY_COMPARE(page->calibrationWidget()->session().host(), text);
}

void TestSettingsDialog::dialogContents()
{
    openDialog();
    SettingsDialog *dialog = page->settingsDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
    QLabel *heading = dialog->findChild<QLabel *>();
    QCOMPARE(heading->text(), QStringLiteral("Settings"));
    QCOMPARE(heading->font().pixelSize(), 20);
    QCOMPARE(heading->font().weight(), QFont::Bold);
    QCOMPARE(dialog->hostField()->text(), receiver->url());
    // Typing goes straight into the field.
    QCOMPARE(QApplication::focusWidget(), dialog->hostField());
    QVERIFY(dialog->hostField()->placeholderText().isEmpty());
    QVERIFY(!dialog->hostField()->validator());
    QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Cancel"));
    QCOMPARE(dialog->saveButton()->text(), QStringLiteral("Save"));
    QVERIFY(dialog->cancelButton()->x() < dialog->saveButton()->x());
    QVERIFY(dialog->saveButton()->isDefault());
    dialog->reject();
}

void TestSettingsDialog::openAndCancel()
{
    DebugLines lines;
    openDialog();
    QTest::mouseClick(page->settingsDialog()->cancelButton(), Qt::LeftButton);
    QVERIFY(!page->settingsDialog()->isVisible());
    QVERIFY(!page->settingsBarrier()->isVisible());
    QTest::qWait(50);
    QCOMPARE(lines.lines(), (QStringList { "Show Settings Dialog", "Load Preferences Start" }));
    QCOMPARE(testsupport::storedAddress(), receiver->url());
}

void TestSettingsDialog::saveConnectsToNewAddress()
{
    FakeReceiver second;
    QVERIFY(second.listen());
    QSignalSpy secondHandshakes(&second, &FakeReceiver::handshakeDone);

    DebugLines lines;
    saveThroughDialog(second.url());
    QTRY_COMPARE(lines.lines(),
        (QStringList { "Show Settings Dialog", "Load Preferences Start", second.url(), "Load Preferences Start" }));
    QTRY_VERIFY(secondHandshakes.size() >= 1);
    second.sendText(testsupport::statusMessage(77));
    QTRY_COMPARE(page->calibrationWidget()->session().snapshot().view, ViewState::Readouts);
    QCOMPARE(testsupport::addressAfterRestart(), second.url());
}

void TestSettingsDialog::cancelTypedIsCancel()
{
    DebugLines lines;
    openDialog();
    page->settingsDialog()->hostField()->setText(QStringLiteral("Cancel"));
    QTest::mouseClick(page->settingsDialog()->saveButton(), Qt::LeftButton);
    QTest::qWait(50);
    QCOMPARE(lines.lines(), (QStringList { "Show Settings Dialog", "Load Preferences Start" }));
    QCOMPARE(testsupport::storedAddress(), receiver->url());
    QCOMPARE(page->calibrationWidget()->session().host(), receiver->url());
}

enum class Dismissal
{
    EscapeKey,
    Close,
    ClickOnWindow,
    ClickOnGear
};

void TestSettingsDialog::dismissSavesNothing_data()
{
    QTest::addColumn<Dismissal>("dismissal");
    QTest::addRow("escape key") << Dismissal::EscapeKey;
    QTest::addRow("close") << Dismissal::Close;
    QTest::addRow("click on the window behind") << Dismissal::ClickOnWindow;
    // The click that closes the dialog does not also press what is under it.
    QTest::addRow("click on the gear") << Dismissal::ClickOnGear;
}

void TestSettingsDialog::dismissSavesNothing()
{
    QFETCH(Dismissal, dismissal);
    DebugLines lines;
    openDialog();
    SettingsDialog *dialog = page->settingsDialog();
    QLineEdit *field = dialog->hostField();
    QTest::keyClicks(field, QStringLiteral("/edited"));
    QSignalSpy gearPresses(page->settingsButton(), &QToolButton::pressed);
    const QPoint corner(5, page->height() - 5);
    const QPoint onGear = page->settingsButton()->mapTo(page.get(), QPoint(2, 2));
    switch (dismissal) {
    case Dismissal::EscapeKey:
        QTest::keyClick(field, Qt::Key_Escape);
        break;
    case Dismissal::Close:
        dialog->close();
        break;
    case Dismissal::ClickOnWindow:
    case Dismissal::ClickOnGear: {
        // Through the window system, as a real click comes, so that it lands
        // on whatever is on top there.
        const QPoint at = dismissal == Dismissal::ClickOnWindow ? corner : onGear;
        QVERIFY(!dialog->frameGeometry().contains(page->mapToGlobal(at)));
        QCOMPARE(page->childAt(at), page->settingsBarrier());
        QTest::mouseClick(page->windowHandle(), Qt::LeftButton, {}, at);
        break;
    }
    }
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->outcome(), std::nullopt);
    QVERIFY(!page->settingsBarrier()->isVisible());
    QTest::qWait(50);
    // One opening only: the gear under the barrier was not pressed.
    QCOMPARE(gearPresses.size(), 0);
    QCOMPARE(lines.lines(), (QStringList { "Show Settings Dialog", "Load Preferences Start" }));
    QCOMPARE(testsupport::storedAddress(), receiver->url());

    openDialog();
    QCOMPARE(field->text(), receiver->url());
    page->settingsDialog()->reject();
}

void TestSettingsDialog::barrierDimsTheWindowWhileOpen()
{
    // The top bar's background, which nothing else changes meanwhile.
    const QRect topBarPixel(page->width() / 2, 3, 1, 1);
    const auto colourAt = [this](const QRect &pixel) { return page->grab(pixel).toImage().pixelColor(0, 0); };
    const QColor before = colourAt(topBarPixel);

    openDialog();
    // Black at half strength over what the window shows.
    const QColor dimmed = colourAt(topBarPixel);
    QVERIFY2(qAbs(dimmed.red() - before.red() / 2) <= 2 && qAbs(dimmed.green() - before.green() / 2) <= 2
            && qAbs(dimmed.blue() - before.blue() / 2) <= 2,
        qPrintable(QStringLiteral("%1 over %2").arg(dimmed.name(), before.name())));
    page->resize(640, 480);
    QTRY_COMPARE(page->settingsBarrier()->geometry(), page->rect());

    page->settingsDialog()->reject();
    QVERIFY(!page->settingsBarrier()->isVisible());
    QCOMPARE(colourAt(topBarPixel), before);
}

void TestSettingsDialog::windowBehindTakesNoKeys()
{
    DebugLines lines;
    QToolButton *gear = page->settingsButton();
    SettingsDialog *dialog = page->settingsDialog();
    // A keyboard user opens the dialog with the gear.
    gear->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), gear);
    QTest::keyClick(page->windowHandle(), Qt::Key_Space);
    QVERIFY(dialog->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), dialog);
    QCOMPARE(QApplication::focusWidget(), dialog->hostField());

    // Keys that still reach the window behind go to none of its controls:
    // neither to the gear, which had the keyboard there, nor along its tab chain.
    for (Qt::Key key : { Qt::Key_Space, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Space })
        QTest::keyClick(page->windowHandle(), key);
    QVERIFY(dialog->isVisible());
    QCOMPARE(lines.lines().count(QStringLiteral("Show Settings Dialog")), 1);

    // Brought to the front, the window hands the keyboard back to the dialog.
    QSignalSpy focusWindows(qApp, &QGuiApplication::focusWindowChanged);
    page->activateWindow();
    QTRY_COMPARE(focusWindows.size(), 2);
    QCOMPARE(focusWindows.at(0).at(0).value<QWindow *>(), page->windowHandle());
    QCOMPARE(focusWindows.at(1).at(0).value<QWindow *>(), dialog->windowHandle());
    QCOMPARE(QApplication::focusWidget(), dialog->hostField());

    // Closed, the dialog leaves the window's keyboard where it was.
    dialog->reject();
    QVERIFY(!page->settingsBarrier()->isVisible());
    QCOMPARE(page->focusWidget(), gear);
    QCOMPARE(lines.lines(), (QStringList { "Show Settings Dialog", "Load Preferences Start" }));
}

void TestSettingsDialog::saveEmptyShowsNotConnected()
{
    saveThroughDialog(QString());
    QTRY_COMPARE(page->calibrationWidget()->session().snapshot().view, ViewState::NotConnected);
    QCOMPARE(testsupport::addressAfterRestart(), QString());

    MyHomePage restarted(MyApp::title);
    QTRY_VERIFY(!restarted.isWaiting());
    QCOMPARE(restarted.calibrationWidget()->session().snapshot().view, ViewState::NotConnected);
}

enum class Focus
{
    Field,
    CancelButton,
    SaveButton
};

void TestSettingsDialog::enterPressesFocusedButton_data()
{
    QTest::addColumn<Focus>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("saves");
    QTest::addRow("Return in the field") << Focus::Field << int(Qt::Key_Return) << true;
    QTest::addRow("keypad Enter in the field") << Focus::Field << int(Qt::Key_Enter) << true;
    QTest::addRow("Return on Save") << Focus::SaveButton << int(Qt::Key_Return) << true;
    QTest::addRow("Return on Cancel") << Focus::CancelButton << int(Qt::Key_Return) << false;
    QTest::addRow("keypad Enter on Cancel") << Focus::CancelButton << int(Qt::Key_Enter) << false;
}

void TestSettingsDialog::enterPressesFocusedButton()
{
    QFETCH(Focus, focus);
    QFETCH(int, key);
    QFETCH(bool, saves);
    const QString next = receiver->url() + QStringLiteral("/entered");
    openDialog();
    SettingsDialog *dialog = page->settingsDialog();
    dialog->hostField()->setText(next);
    QWidget *target = focus == Focus::Field ? static_cast<QWidget *>(dialog->hostField())
        : focus == Focus::CancelButton      ? dialog->cancelButton()
                                            : dialog->saveButton();
    // As a keyboard user gets there: Tab from the field.
    for (int tabs = 0; tabs < 2 && QApplication::focusWidget() != target; ++tabs)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key));
    QVERIFY(!dialog->isVisible());
    QVERIFY(!page->settingsBarrier()->isVisible());
    QCOMPARE(dialog->outcome(), saves ? std::optional(next) : std::optional(SettingsDialog::cancelOutcome));
    if (saves) {
        QTRY_COMPARE(page->calibrationWidget()->session().host(), next);
        QCOMPARE(testsupport::storedAddress(), next);
    } else {
        QTest::qWait(50);
        QCOMPARE(page->calibrationWidget()->session().host(), receiver->url());
        QCOMPARE(testsupport::storedAddress(), receiver->url());
    }
}

void TestSettingsDialog::passwordMaskedInDebugLineOnly()
{
    const QString secret = QStringLiteral("ws://admin:s3cr%40t@127.0.0.1:%1/monitor").arg(receiver->port());
    DebugLines lines;
    saveThroughDialog(secret);
    QTRY_COMPARE(lines.lines().size(), 4);
    QCOMPARE(lines.lines().at(2), QStringLiteral("ws://admin:***@127.0.0.1:%1/monitor").arg(receiver->port()));
    QCOMPARE(testsupport::storedAddress(), secret);
    openDialog();
    QCOMPARE(page->settingsDialog()->hostField()->text(), secret);
    page->settingsDialog()->reject();
}

void TestSettingsDialog::redaction_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("logged");
    QTest::addRow("plain") << "ws://10.0.0.1:8080"
                           << "ws://10.0.0.1:8080";
    QTest::addRow("password") << "ws://u:p@h:1"
                              << "ws://u:***@h:1";
    QTest::addRow("user only") << "wss://user@h/x"
                               << "wss://user@h/x";
    QTest::addRow("empty password") << "ws://u:@h"
                                    << "ws://u:***@h";
    QTest::addRow("@ in password") << "ws://u:a@b@h:1/p"
                                   << "ws://u:***@h:1/p";
    QTest::addRow("@ in path only") << "ws://h:1/a:b@c"
                                    << "ws://h:1/a:b@c";
    QTest::addRow("@ in query only") << "ws://h?u:p@x"
                                     << "ws://h?u:p@x";
    QTest::addRow("no scheme") << "u:p@h"
                               << "u:p@h";
    QTest::addRow("spaces kept") << " ws://u:p@h "
                                 << " ws://u:***@h ";
    QTest::addRow("empty") << ""
                           << "";
}

void TestSettingsDialog::redaction()
{
    QFETCH(QString, address);
    QFETCH(QString, logged);
    QCOMPARE(monitor::redactedAddress(address), logged);
}

void TestSettingsDialog::awkwardAddressesRoundTrip_data()
{
    QTest::addColumn<QString>("address");
    QTest::addRow("spaces at both ends") << "  ws://127.0.0.1:1  ";
    QTest::addRow("commas") << "ws://127.0.0.1:1/a,b,c";
    QTest::addRow("double quotes") << "\"ws://127.0.0.1:1\"";
    QTest::addRow("single quote") << "ws://127.0.0.1:1/it's";
    QTest::addRow("equals") << "ws://127.0.0.1:1/?a=b=c";
    QTest::addRow("hash") << "#ws://127.0.0.1:1";
    QTest::addRow("semicolon") << ";ws://127.0.0.1:1;";
    QTest::addRow("backslashes") << "ws:\\\\127.0.0.1\\x\\";
    QTest::addRow("non-ASCII") << "ws://127.0.0.1:1/Zürich-☃-日本";
    QTest::addRow("leading @") << "@ws://127.0.0.1:1";
    QTest::addRow("leading @@") << "@@Variant(x)";
    QTest::addRow("section-like") << "[General]";
    QTest::addRow("percent") << "ws://127.0.0.1:1/%41%zz";
}

void TestSettingsDialog::awkwardAddressesRoundTrip()
{
    QFETCH(QString, address);
    saveThroughDialog(address);
    QCOMPARE(testsupport::addressAfterRestart(), address);
}

QUARNEL_APP_TEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
