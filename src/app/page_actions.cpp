/*
 * Keeps one table of actions and builds two things from it: the wrapped key list for --help and
 * the live QAction objects on a page. keysHelp() walks the rows and needs neither a window nor a
 * PageActions object. The PageActions constructor walks the same rows, then connects the handlers
 * it is given by name. A new action therefore needs an enumerator, a row here and a handler in
 * that constructor call.
 */
#include "page_actions.h"

#include <QAction>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <set>

namespace {

// --help's lines stay within an 80-column terminal.
constexpr qsizetype helpColumns = 79;

} // namespace

const QList<PageActionRow> &pageActionTable()
{
    // Built at the first call and shared by reference afterwards. Row order matters: an aside row
    // joins the item just before it, so LeaveFullScreen has to stay directly after FullScreen.
    static const QList<PageActionRow> table {
        { PageAction::AlignmentTone, QStringLiteral("Alignment tone"), { QKeySequence(Qt::Key_T) }, true,
            QStringLiteral("alignment tone"), QStringLiteral("alignment tone on / off") },
        { PageAction::PeakHold, QStringLiteral("Peak hold"), { QKeySequence(Qt::Key_P) }, true,
            QStringLiteral("peak hold"), QStringLiteral("peak hold on / off") },
        { PageAction::RestartPeak, QStringLiteral("Restart the peak"), { QKeySequence(Qt::Key_R) }, false,
            QStringLiteral("restart the peak"), QStringLiteral("start the peak again (with peak hold on)") },
        { PageAction::AutoReconnect, QStringLiteral("Reconnect by itself"), { QKeySequence(Qt::Key_A) }, true,
            QStringLiteral("reconnect by itself"), QStringLiteral("reconnect by itself on / off") },
        { PageAction::ShareToPhone, QStringLiteral("Share to a phone"), { QKeySequence(Qt::Key_W) }, true,
            QStringLiteral("share to a phone"),
            QStringLiteral("share to a phone on / off (the address and its QR code in a sheet)") },
        { PageAction::FullScreen, QStringLiteral("Full screen"), { QKeySequence(Qt::Key_F11) }, false,
            QStringLiteral("full screen"), QStringLiteral("full screen on / off; `Escape` leaves it") },
        // Only in full screen: elsewhere Escape is left to whoever else wants it.
        { PageAction::LeaveFullScreen, QStringLiteral("Leave full screen"), { QKeySequence(Qt::Key_Escape) }, false,
            QStringLiteral("leaves it"), QString(), true },
        { PageAction::Reconnect, QStringLiteral("Reconnect"), { QKeySequence(Qt::Key_F5) }, false,
            QStringLiteral("reconnect"),
            QStringLiteral("reconnect now (what the gear does, without opening the settings)") },
        { PageAction::Settings, QStringLiteral("Settings"), { QKeySequence(Qt::CTRL | Qt::Key_Comma) }, false,
            QStringLiteral("settings"), QStringLiteral("settings (the gear)") },
        { PageAction::SaveReadings, QStringLiteral("Save readings"), { QKeySequence(Qt::CTRL | Qt::Key_S) }, false,
            QStringLiteral("save the readings"), QStringLiteral("save the record of the readings as a CSV file") },
        { PageAction::Quit, QStringLiteral("Quit"), { QKeySequence(Qt::CTRL | Qt::Key_Q) }, false,
            QStringLiteral("quit"), QStringLiteral("quit") },
    };
    return table;
}

// A linear search that expects every enumerator to have a row; the assertion checks this in debug
// builds only.
const PageActionRow &pageActionRow(PageAction name)
{
    const QList<PageActionRow> &table = pageActionTable();
    const auto row
        = std::find_if(table.begin(), table.end(), [name](const PageActionRow &r) { return r.name == name; });
    Q_ASSERT(row != table.end());
    return *row;
}

QString keyText(const QKeySequence &key)
{
    // The portable form, the same on every platform and before any window
    // system is there to ask for a native one.
    return key.toString(QKeySequence::PortableText);
}

QString keysHelp()
{
    // One item per row, "T alignment tone", with an aside in brackets in the
    // item before it.
    QStringList items;
    for (const PageActionRow &row : pageActionTable()) {
        QStringList keys;
        for (const QKeySequence &key : row.keys)
            keys << keyText(key);
        const QString item = QStringLiteral("%1 %2").arg(keys.join(QLatin1String(" or ")), row.help);
        // With F11 before it, the Escape row turns "F11 full screen" into "F11 full screen (Esc
        // leaves it)". An aside with nothing before it would become an item of its own.
        if (row.aside && !items.isEmpty())
            items.last() += QStringLiteral(" (%1)").arg(item);
        else
            items << item;
    }
    // Broken between items only, so that a key never ends a line without
    // what it does.
    QString help;
    QString line = QStringLiteral("Keys in the window:");
    for (qsizetype i = 0; i < items.size(); ++i) {
        // The comma or full stop is added before measuring, so it counts towards the width.
        const QString item = items.at(i) + (i + 1 < items.size() ? u',' : u'.');
        // The 1 is the joining space: "Keys in the window:" (19) and "T alignment tone," (17) make
        // 37, which fits. A line of exactly 79 is kept, and a single longer item would still go
        // out whole.
        if (line.size() + 1 + item.size() > helpColumns) {
            help += line + u'\n';
            line = item;
        } else {
            line += u' ' + item;
        }
    }
    // The loop only writes out a line when the next one starts, so the last is still pending here.
    return help + line + u'\n';
}

PageActions::PageActions(QWidget *page, std::initializer_list<std::pair<PageAction, Handler>> handlers)
    : QObject(page)
{
    for (const PageActionRow &row : pageActionTable()) {
        // Owned by this object, which is itself a child of the page; addAction() below makes the
        // keys work there without taking ownership.
        auto *action = new QAction(row.text, this);
        action->setShortcuts(row.keys);
        action->setCheckable(row.checkable);
        if (!row.keys.isEmpty())
            action->setToolTip(QStringLiteral("%1 (%2)").arg(row.text, keyText(row.keys.constFirst())));
        page->addAction(action);
        actions.emplace(row.name, action);
    }
    // Counts distinct names, so a name listed twice cannot hide one left out.
    std::set<PageAction> handled;
    for (const auto &[name, handler] : handlers) {
        const auto action = actions.find(name);
        Q_ASSERT(action != actions.end());
        if (action == actions.end())
            continue;
        // triggered, unlike toggled, is not emitted by setChecked(), so code can update a check
        // mark without running the handler.
        connect(action->second, &QAction::triggered, this, handler);
        handled.insert(name);
    }
    // An action without a handler would be a key that silently does nothing.
    Q_ASSERT(handled.size() == actions.size());
}

QAction *PageActions::action(PageAction name) const
{
    // The constructor fills the map from the whole table; at() throws for a name without a row.
    return actions.at(name);
}
