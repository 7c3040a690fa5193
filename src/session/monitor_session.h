// The calibration view's memory and rules, without any widget: the receiver
// connection, the MER statistics, the peak and the current message, and the
// decision of what the view shows. After every event it publishes one
// immutable snapshot (monitor_snapshot.h); the view draws it, the record keeps
// it, the tone follows it.
#pragma once

#include "mer_statistics.h"
#include "monitor_snapshot.h"
#include "peak_hold.h"
#include "readouts.h"
#include "receiver_connection.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace monitor {

class MonitorSession : public QObject
{
    Q_OBJECT

public:
    explicit MonitorSession(QObject *parent = nullptr, MerStatistics::Clock clock = &QDateTime::currentDateTimeUtc);
    ~MonitorSession() override;

    // Renders with a configuration: (re)connects to `host` and shows the
    // current message again without counting it a second time.
    void setHost(const QString &host);
    QString host() const { return configuredHost; }

    // Peak hold: off at start; measured from the moment it is switched on.
    void setPeakHold(bool on);
    // The peak starts again from the next message.
    void restartPeak();

    const MonitorSnapshot &snapshot() const { return latest; }

    const ReceiverConnection &connection() const { return receiver; }
    const std::deque<double> &merSamples() const { return statistics.merSamples; }
    const QList<TrendPoint> &merTrend() const { return statistics.merTrend; }

signals:
    void snapshotChanged(const monitor::MonitorSnapshot &snapshot);

private:
    void connectToReceiver();
    void presentMessage(QByteArrayView message);
    void presentUnusable();
    void onBroken(const ConnectionFailure &why);
    void onEnded(int closeCode);
    void publish(SessionEvent event);
    DishLines dishLines(const MonitorSnapshot &next) const;

    MerStatistics::Clock clock;
    QString configuredHost;
    MerStatistics statistics;
    ReceiverConnection receiver;
    PeakHold peak;
    bool peakHoldOn = false;
    std::optional<Readouts> currentMessage;
    // What full screen keeps showing under the notice of a message that
    // cannot be read: the last usable one.
    std::optional<Readouts> lastUsable;
    quint64 presentedCount = 0;
    quint64 trendRevision = 0;
    ViewState shown = ViewState::NoData;
    bool stale = false;
    // What is known of the connection, for when there is no data.
    QString connectionNote;
    MonitorSnapshot latest;
};

} // namespace monitor
