// The main page's actions in one table: each named, with its text, its keys
// and whether it switches something on and off. The top bar's buttons, the
// keys and --help's list of keys are all made from it (and a test holds the
// README's table of keys to it), so that none of them can say something the
// others do not.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>
#include <map>
#include <utility>

QT_BEGIN_NAMESPACE
class QAction;
class QWidget;
QT_END_NAMESPACE

enum class PageAction
{
    AlignmentTone,
    PeakHold,
    RestartPeak,
    AutoReconnect,
    ShareToPhone,
    FullScreen,
    LeaveFullScreen,
    Reconnect,
    Settings,
    SaveReadings,
    Quit,
};

struct PageActionRow
{
    PageAction name;
    // The action's text; a button showing the action is named by it.
    QString text;
    QList<QKeySequence> keys;
    // Switched on and off, and showing which. Off at every start: nothing
    // of the helpers at the dish is stored.
    bool checkable = false;
    // What --help says after the key: "T alignment tone".
    QString help;
    // What the README's table of keys says after the key.
    QString description;
    // Told inside the row before it instead of as a row of its own: "F11 full
    // screen (Esc leaves it)" in --help, and in that row's description.
    bool aside = false;
};

// Every action of the page, in the order --help and the README list them.
const QList<PageActionRow> &pageActionTable();
const PageActionRow &pageActionRow(PageAction name);

// A key as --help, the README and the tooltips write it: "Ctrl+S".
QString keyText(const QKeySequence &key);

// "Keys in the window: T alignment tone, P peak hold, ...", one line of
// --help or more, each shorter than 80 columns and ending in a newline.
QString keysHelp();

class PageActions : public QObject
{
    Q_OBJECT

public:
    // What an action does once triggered; `checked` is the state a checkable
    // action has just switched to.
    using Handler = std::function<void(bool checked)>;

    // One QAction per row of the table, each given its handler here, and all
    // of them on `page`: their keys act only while the page is shown and
    // enabled, so neither while the window waits for its address nor while
    // the settings sheet has disabled the page.
    PageActions(QWidget *page, std::initializer_list<std::pair<PageAction, Handler>> handlers);

    QAction *action(PageAction name) const;

private:
    std::map<PageAction, QAction *> actions;
};
