// The calibration view: the readout rows, the trend chart and the pages shown
// in their place. It owns the monitor session that decides what is shown, and
// only draws the session's snapshots.
#pragma once

#include "monitor_session.h"

#include <QString>
#include <QWidget>

#include <optional>

QT_BEGIN_NAMESPACE
class QLabel;
class QStackedLayout;
class QVBoxLayout;
QT_END_NAMESPACE

namespace monitor {

class TrendChart;

class CalibrationWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CalibrationWidget(QWidget *parent = nullptr, MerStatistics::Clock clock = &QDateTime::currentDateTimeUtc);
    ~CalibrationWidget() override;

    // Renders the view with a configuration: the session (re)connects to
    // `host` and the view draws what it then has.
    void setHost(const QString &host) { monitorSession.setHost(host); }

    MonitorSession &session() { return monitorSession; }
    const MonitorSession &session() const { return monitorSession; }

    // Draws a snapshot; the session's own arrive here by themselves.
    void draw(const MonitorSnapshot &snapshot);

    // The widgets of the rows, for whoever needs to read the screen.
    QLabel *merLabel() const { return merRow; }
    QLabel *averageLabel() const { return averageRow; }
    TrendChart *trendChart() const { return trendRow; }
    QLabel *stateLabel() const { return stateRow; }
    QLabel *frequencyLabel() const { return frequencyRow; }
    QLabel *statusLabel() const { return statusText; }
    QLabel *unusableLabel() const { return unusableText; }
    // The line that says the readouts are no longer current.
    QLabel *closedLabel() const { return closedNote; }
    QLabel *peakLabel() const { return peakRow; }

    static QColor averageFillingColor();
    static QColor averageFullColor();
    static QColor staleColor();

    // In full screen the rows share the whole height, the figures as large
    // as it allows; otherwise they keep their usual sizes.
    void setFillsHeight(bool on);

    // Under "No Data Received": the address and what is known of it.
    QLabel *reasonLabel() const { return reasonText; }
    // Under the closed line: how to connect again.
    QLabel *closedHintLabel() const { return closedHint; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void describeRows(const MonitorSnapshot &snapshot);
    void fitRows();

    MonitorSession monitorSession;
    // What was last drawn, so that only what changed is redrawn.
    quint64 trendRevisionShown = 0;
    bool fillsHeight = false;
    // The style the rows were last given, so that it changes only when needed.
    QString merStyleShown;
    QString averageStyleShown;
    QString stateStyleShown;
    QString frequencyStyleShown;
    QString peakStyleShown;

    QStackedLayout *pages = nullptr;
    QWidget *statusPage = nullptr;
    QLabel *statusText = nullptr;
    QLabel *reasonText = nullptr;
    QLabel *unusableText = nullptr;
    QWidget *column = nullptr;
    QVBoxLayout *rows = nullptr;
    QLabel *merRow = nullptr;
    QLabel *averageRow = nullptr;
    TrendChart *trendRow = nullptr;
    QLabel *stateRow = nullptr;
    QLabel *frequencyRow = nullptr;
    QLabel *closedNote = nullptr;
    QLabel *closedHint = nullptr;
    QLabel *peakRow = nullptr;
};

} // namespace monitor
