// The page's actions as one table: the README's table of keys and --help
// say what it says, and the window's keys and top bar buttons are made from
// it. What the keys and buttons then do is tst_at_the_dish's.
#include "command_line.h"
#include "monitor_session.h"
#include "my_app.h"
#include "my_home_page.h"
#include "page_actions.h"
#include "test_support.h"
#include "top_bar.h"

#include <QAction>
#include <QFile>
#include <QToolButton>
#include <QtTest>

namespace {

// The rows of the README's table under "## Keys", as "`key` | description".
QStringList readmeKeyRows(QString *why)
{
    QFile readme(QStringLiteral(QUARNEL_README_PATH));
    if (!readme.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *why = readme.fileName() + QStringLiteral(": ") + readme.errorString();
        return {};
    }
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
    const qsizetype heading = lines.indexOf(QStringLiteral("## Keys"));
    if (heading < 0) {
        *why = QStringLiteral("no \"## Keys\" in ") + readme.fileName();
        return {};
    }
    QStringList rows;
    qsizetype i = heading + 1;
    while (i < lines.size() && !lines.at(i).startsWith(u'|'))
        ++i;
    // The head and the line under it first.
    for (i += 2; i < lines.size() && lines.at(i).startsWith(u'|'); ++i) {
        const QStringList cells = lines.at(i).split(u'|');
        if (cells.size() != 4) {
            *why = QStringLiteral("not a row of two cells: ") + lines.at(i);
            return {};
        }
        rows << QStringLiteral("%1 | %2").arg(cells.at(1).trimmed(), cells.at(2).trimmed());
    }
    return rows;
}

} // namespace

class TestPageActions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readmeKeysAreTheTable();
    void helpListsTheTableInOrder();
    void windowActionsAreTheTable();
    void buttonsShowTheirActions_data();
    void buttonsShowTheirActions();
    void switchesAreTheirActions();
    void buttonsInTheirOrder();

private:
    // A page on its main page, with no address to connect to.
    std::unique_ptr<MyHomePage> openPage();
};

void TestPageActions::init()
{
    testsupport::clearSettings();
}

std::unique_ptr<MyHomePage> TestPageActions::openPage()
{
    testsupport::seedAddress(QString());
    auto page = std::make_unique<MyHomePage>(MyApp::title);
    if (!QTest::qWaitFor([&] { return !page->isWaiting(); }))
        return nullptr;
    return page;
}

void TestPageActions::readmeKeysAreTheTable()
{
    QString why;
    const QStringList readme = readmeKeyRows(&why);
    QVERIFY2(!readme.isEmpty(), qPrintable(why));
    // An aside is in the description of the row before it, not a row.
    QStringList table;
    for (const PageActionRow &row : pageActionTable()) {
        if (!row.aside)
            table << QStringLiteral("`%1` | %2").arg(keyText(row.keys.constFirst()), row.description);
    }
    QCOMPARE(readme, table);
}

void TestPageActions::helpListsTheTableInOrder()
{
    const StartDecision help = decideStart(
        { QStringLiteral("quarnel-dish-calibration"), QStringLiteral("--help") }, [](const char *) { return false; });
    QCOMPARE(help.exitCode, std::optional<int>(0));
    const qsizetype keysAt = help.standardOutput.indexOf(QLatin1String("Keys in the window: "));
    QVERIFY(keysAt >= 0);
    const QString keys = help.standardOutput.mid(keysAt);
    for (const QString &line : keys.split(u'\n'))
        QVERIFY2(line.size() < 80, qPrintable(QStringLiteral("too wide for a terminal: ") + line));
    QVERIFY2(keys.endsWith(QLatin1String(".\n")), qPrintable(keys));

    // Each row as "key what", in the table's order, an aside in brackets
    // right after the row it belongs to.
    const QString sentence = QString(keys).replace(u'\n', u' ');
    qsizetype at = 0;
    for (const PageActionRow &row : pageActionTable()) {
        const QString item = QStringLiteral("%1 %2").arg(keyText(row.keys.constFirst()), row.help);
        const QString told = row.aside ? QStringLiteral(" (%1)").arg(item) : item;
        const qsizetype found = sentence.indexOf(told, at);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("\"%1\" is not in order in: %2").arg(told, keys)));
        QVERIFY2(!row.aside || found == at, qPrintable(QStringLiteral("\"%1\" is apart from its row").arg(told)));
        at = found + told.size();
    }
}

void TestPageActions::windowActionsAreTheTable()
{
    const auto page = openPage();
    QVERIFY(page);
    // The keys belong to the page below the top bar, so that they wait for
    // it and go with it when the settings sheet disables it.
    const QWidget *mainPage = page->topBar()->parentWidget();
    QCOMPARE(mainPage->actions().size(), pageActionTable().size());
    for (const PageActionRow &row : pageActionTable()) {
        const QAction *action = page->action(row.name);
        QVERIFY2(action, qPrintable(row.text));
        QVERIFY2(mainPage->actions().contains(action), qPrintable(row.text));
        QCOMPARE(action->text(), row.text);
        QCOMPARE(action->shortcuts(), row.keys);
        QCOMPARE(action->isCheckable(), row.checkable);
        // Off at every start.
        QVERIFY(!action->isChecked());
        // Escape waits for full screen; everything else is there at once.
        QCOMPARE(action->isEnabled(), row.name != PageAction::LeaveFullScreen);
    }
}

void TestPageActions::buttonsShowTheirActions_data()
{
    QTest::addColumn<PageAction>("name");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("description");
    QTest::addRow("save") << PageAction::SaveReadings << QStringLiteral("Save readings (Ctrl+S)")
                          << QStringLiteral("Saves the readings since the start as a CSV file");
    QTest::addRow("peak hold") << PageAction::PeakHold << QStringLiteral("Peak hold (P)")
                               << QStringLiteral("Shows the highest current MER since it was turned on");
    QTest::addRow("reconnect by itself") << PageAction::AutoReconnect << QStringLiteral("Reconnect by itself (A)")
                                         << QStringLiteral(
                                                "Connects again after a failure, a close, or 10 s without a message");
    QTest::addRow("share to a phone") << PageAction::ShareToPhone << QStringLiteral("Share to a phone (W)")
                                      << QStringLiteral("Lets a phone's browser on this network show the dish view");
    QTest::addRow("tone") << PageAction::AlignmentTone << QStringLiteral("Alignment tone (T)")
                          << QStringLiteral("Beeps whose pitch rises with the current MER");
    QTest::addRow("gear") << PageAction::Settings
                          << QStringLiteral("Settings (Ctrl+,)\nReconnect without the settings: F5")
                          << QStringLiteral("Opens the receiver address and reconnects");
}

void TestPageActions::buttonsShowTheirActions()
{
    QFETCH(PageAction, name);
    QFETCH(QString, toolTip);
    QFETCH(QString, description);
    const auto page = openPage();
    QVERIFY(page);
    QToolButton *button = page->topBar()->button(name);
    QAction *action = page->action(name);
    QVERIFY(button);
    QCOMPARE(button->toolTip(), toolTip);
    QCOMPARE(button->toolTip(), action->toolTip());
    QCOMPARE(button->accessibleName(), pageActionRow(name).text);
    QCOMPARE(button->accessibleDescription(), description);
    QVERIFY(!button->icon().isNull());
    QCOMPARE(button->isCheckable(), action->isCheckable());
    QCOMPARE(button->isChecked(), action->isChecked());
}

// A click on a switch is its action's, and the action's switch (as by its
// key) shows on the button. The others' clicks open a sheet, a dialog, or
// the sound system (tst_at_the_dish, tst_save_readings).
void TestPageActions::switchesAreTheirActions()
{
    const auto page = openPage();
    QVERIFY(page);
    for (PageAction name : { PageAction::PeakHold, PageAction::AutoReconnect }) {
        QToolButton *button = page->topBar()->button(name);
        QAction *action = page->action(name);
        QSignalSpy triggered(action, &QAction::triggered);
        button->click();
        QCOMPARE(triggered.size(), 1);
        QVERIFY(action->isChecked());
        QVERIFY(button->isChecked());
        action->trigger();
        QVERIFY(!action->isChecked());
        QVERIFY(!button->isChecked());
    }
    QVERIFY(!page->session()->autoReconnects());
}

void TestPageActions::buttonsInTheirOrder()
{
    const auto page = openPage();
    QVERIFY(page);
    page->resize(960, 700);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    // The save leftmost, the gear at the right end.
    int left = -1;
    for (PageAction name : { PageAction::SaveReadings, PageAction::PeakHold, PageAction::AutoReconnect,
             PageAction::ShareToPhone, PageAction::AlignmentTone, PageAction::Settings }) {
        const QToolButton *button = page->topBar()->button(name);
        QVERIFY2(button->x() > left, qPrintable(pageActionRow(name).text));
        left = button->x();
    }
    QCOMPARE(page->topBar()->button(PageAction::RestartPeak), nullptr);
}

QUARNEL_TEST_MAIN(TestPageActions)
#include "tst_page_actions.moc"
