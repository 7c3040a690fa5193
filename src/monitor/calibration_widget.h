// The calibration view: connects to the receiver's monitoring service for the
// configured address and shows the live readouts, the running average and its
// trend.
#pragma once

#include "mer_statistics.h"
#include "peak_hold.h"
#include "readouts.h"

#include <QString>
#include <QWidget>

#include <optional>

QT_BEGIN_NAMESPACE
class QLabel;
class QStackedLayout;
QT_END_NAMESPACE

namespace monitor {

class ReceiverConnection;
class TrendChart;

class CalibrationWidget : public QWidget
{
    Q_OBJECT

public:
    // What the view shows in place of, or as, its column of readouts.
    enum class ViewState
    {
        NotConnected, // an address that is empty, malformed or not ws/wss
        NoData, // no message at hand: connecting, unreachable, or broken
        Readouts, // the rows of the current message
        Unusable, // the last message could not be read
    };
    Q_ENUM(ViewState)

    explicit CalibrationWidget(QWidget *parent = nullptr, MerStatistics::Clock clock = &QDateTime::currentDateTimeUtc);
    ~CalibrationWidget() override;

    // Renders the view with a configuration: (re)connects to `host` and shows
    // the current message again without counting it a second time.
    void setHost(const QString &host);
    QString host() const { return configuredHost; }

    ViewState viewState() const { return shown; }
    // The readouts are of a connection the receiver has since ended: still
    // shown, but muted and marked as no longer current.
    bool readoutsStale() const { return stale; }
    // The connection whose events the view presents.
    const ReceiverConnection &connection() const { return *receiver; }

    const std::deque<double> &merSamples() const { return statistics.merSamples; }
    const QList<TrendPoint> &merTrend() const { return statistics.merTrend; }
    QDateTime previousTime() const { return statistics.previousTime; }
    // Usable messages presented so far, each once however often it is shown.
    quint64 presentedMessages() const { return presentedCount; }

    // The widgets of the rows, for whoever needs to read the screen.
    QLabel *merLabel() const { return merRow; }
    QLabel *averageLabel() const { return averageRow; }
    TrendChart *trendChart() const { return trendRow; }
    QLabel *stateLabel() const { return stateRow; }
    QLabel *frequencyLabel() const { return frequencyRow; }
    QLabel *statusLabel() const { return statusText; }
    // The line that says the readouts are no longer current.
    QLabel *closedLabel() const { return closedNote; }

    static QColor averageFillingColor();
    static QColor averageFullColor();
    static QColor staleColor();

    // Peak hold: one more row, under the current MER. Off at start.
    void setPeakHold(bool on);
    bool peakHold() const { return peakHoldOn; }
    // The peak starts again from the next message.
    void restartPeak();
    QLabel *peakLabel() const { return peakRow; }

    // Height for each of the two large rows, e.g. in full screen; nothing
    // for their usual size.
    void setLargeRowHeight(std::optional<int> pixels);

    // The MER the alignment tone follows, in dB: that of the current message
    // while it is current, nothing otherwise.
    std::optional<double> currentMer() const { return toldMer; }

signals:
    void currentMerChanged(std::optional<double> merDb);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connectToReceiver();
    void presentMessage(QByteArrayView message);
    void presentUnusable();
    void onBroken();
    void onEnded();
    void render();
    void describeRows();
    void tellCurrentMer(std::optional<double> merDb);

    QString configuredHost;
    MerStatistics statistics;
    ReceiverConnection *receiver = nullptr;
    std::optional<Readouts> currentMessage;
    quint64 presentedCount = 0;
    ViewState shown = ViewState::NoData;
    bool stale = false;
    // The style the rows were last given, so that it changes only when needed.
    QString merStyleShown;
    QString averageStyleShown;
    QString stateStyleShown;
    QString frequencyStyleShown;
    QString peakStyleShown;
    monitor::PeakHold peak;
    bool peakHoldOn = false;
    std::optional<double> toldMer;

    QStackedLayout *pages = nullptr;
    QLabel *statusText = nullptr;
    QLabel *unusableText = nullptr;
    QWidget *column = nullptr;
    QLabel *merRow = nullptr;
    QLabel *averageRow = nullptr;
    TrendChart *trendRow = nullptr;
    QLabel *stateRow = nullptr;
    QLabel *frequencyRow = nullptr;
    QLabel *closedNote = nullptr;
    QLabel *peakRow = nullptr;
};

} // namespace monitor
