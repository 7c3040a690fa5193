// The settings dialog driven as a user would: the gear, the field, the
// buttons and the keyboard; what is stored, logged and reconnected.
#include "calibration_widget.h"
#include "fake_receiver.h"
#include "my_app.h"
#include "my_home_page.h"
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
using testsupport::DebugLines;
using ViewState = CalibrationWidget::ViewState;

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
    void saveEmptyShowsNotConnected();
    void enterSaves();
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
    QVERIFY(page->settingsDialog()->isVisible());
    QCOMPARE(page->settingsDialog()->windowModality(), Qt::WindowModal);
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
    QTRY_COMPARE(page->calibrationWidget()->host(), text);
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
    QTRY_COMPARE(page->calibrationWidget()->viewState(), ViewState::Readouts);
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
    QCOMPARE(page->calibrationWidget()->host(), receiver->url());
}

void TestSettingsDialog::dismissSavesNothing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::addRow("escape key") << true;
    QTest::addRow("close button") << false;
}

void TestSettingsDialog::dismissSavesNothing()
{
    QFETCH(bool, escape);
    DebugLines lines;
    openDialog();
    QLineEdit *field = page->settingsDialog()->hostField();
    QTest::keyClicks(field, QStringLiteral("/edited"));
    if (escape)
        QTest::keyClick(field, Qt::Key_Escape);
    else
        page->settingsDialog()->close();
    QVERIFY(!page->settingsDialog()->isVisible());
    QTest::qWait(50);
    QCOMPARE(lines.lines(), (QStringList { "Show Settings Dialog", "Load Preferences Start" }));
    QCOMPARE(testsupport::storedAddress(), receiver->url());

    openDialog();
    QCOMPARE(field->text(), receiver->url());
    page->settingsDialog()->reject();
}

void TestSettingsDialog::saveEmptyShowsNotConnected()
{
    saveThroughDialog(QString());
    QTRY_COMPARE(page->calibrationWidget()->viewState(), ViewState::NotConnected);
    QCOMPARE(testsupport::addressAfterRestart(), QString());

    MyHomePage restarted(MyApp::title);
    QTRY_VERIFY(!restarted.isWaiting());
    QCOMPARE(restarted.calibrationWidget()->viewState(), ViewState::NotConnected);
}

void TestSettingsDialog::enterSaves()
{
    const QString next = receiver->url() + QStringLiteral("/entered");
    openDialog();
    QLineEdit *field = page->settingsDialog()->hostField();
    field->setText(next);
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!page->settingsDialog()->isVisible());
    QTRY_COMPARE(page->calibrationWidget()->host(), next);
    QCOMPARE(testsupport::storedAddress(), next);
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
    QCOMPARE(redactedAddress(address), logged);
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
