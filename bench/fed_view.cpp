/*
 * Draws session snapshots in the view as they change; start() shows it and gives the session ten
 * seconds to reach the loopback receiver.
 */
#include "fed_view.h"

#include "receiver_connection.h"

#include <cstdio>

using namespace monitor;

FedView::FedView(MerStatistics::Clock clock)
    : session(nullptr, std::move(clock))
{
    QObject::connect(&session, &MonitorSession::snapshotChanged, &widget, &CalibrationWidget::draw);
}

bool FedView::start(QSize size, bool dish)
{
    // The signal brings only later snapshots, so the current one is drawn here.
    widget.draw(session.snapshot());
    widget.resize(size);
    widget.show();
    if (dish)
        widget.setFillsHeight(true);
    mer = dish ? widget.dishMerLabel() : widget.merLabel();
    // Built once the label is chosen, because it watches that label.
    observer = std::make_unique<MeterObserver>(mer);
    session.setHost(peer.url());
    observer->follow(session.connection().socket());
    if (runUntil([this] { return session.connection().socket()->state() == QAbstractSocket::ConnectedState; }, 10000))
        return true;
    std::fprintf(stderr, "the view never connected to %s\n", qPrintable(peer.url()));
    return false;
}
