// The calibration view: connects to the receiver's monitoring service for the
// configured address and shows the live readouts, the running average and its
// trend.
#pragma once

#include "mer_statistics.h"
#include "readouts.h"

#include <QAbstractSocket>
#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <QWidget>

#include <optional>

QT_BEGIN_NAMESPACE
class QLabel;
class QStackedLayout;
QT_END_NAMESPACE

class TrendChart;

class CalibrationWidget : public QWidget
{
    Q_OBJECT

public:
    // What the view shows in place of, or as, its column of readouts.
    enum class ViewState
    {
        NotConnected, // no address, or one that cannot even be opened
        NoData, // connecting or connected, no message at hand
        Readouts, // the rows of the current message
        Unusable, // the last message could not be read
    };
    Q_ENUM(ViewState)

    // Largest message or frame the receiver may send; a status report is a few
    // kilobytes, so anything near this is not one.
    static constexpr qint64 maxIncomingSize = 1024 * 1024;
    // Most bytes taken from the connection per pass of the UI loop, so that a
    // flood cannot keep the loop in one read for seconds while a repaint
    // (costly for the large rows) is still shared by many messages. Qt reads
    // a frame only once all of it is buffered, so the largest allowed frame
    // and its header must fit.
    static constexpr qint64 maxFrameHeaderSize = 14;
    static constexpr qint64 readChunkSize = maxIncomingSize + maxFrameHeaderSize;

    explicit CalibrationWidget(QWidget *parent = nullptr, MerStatistics::Clock clock = &QDateTime::currentDateTimeUtc);
    ~CalibrationWidget() override;

    // Renders the view with a configuration: (re)connects to `host` and shows
    // the current message again without counting it a second time.
    void setHost(const QString &host);
    QString host() const { return configuredHost; }

    ViewState viewState() const { return shown; }
    // The connection whose events the view presents, if any.
    QWebSocket *subscription() const { return socket; }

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

    static QColor averageFillingColor();
    static QColor averageFullColor();

private:
    void connectToReceiver();
    void dropSubscription();
    void presentMessage(QByteArrayView message);
    void presentUnusable();
    void onError(QWebSocket *source, QAbstractSocket::SocketError error);
    void onDisconnected(QWebSocket *source);
    void render();

    QString configuredHost;
    MerStatistics statistics;
    QPointer<QWebSocket> socket;
    std::optional<monitor::Readouts> currentMessage;
    quint64 presentedCount = 0;
    ViewState shown = ViewState::NoData;
    // Which colour the average row has; none before the first readouts.
    std::optional<bool> averageFullShown;
    // Set while QWebSocket::open() runs: errors it reports synchronously mean
    // the address cannot be opened at all.
    bool opening = false;
    bool openFailed = false;

    QStackedLayout *pages = nullptr;
    QLabel *statusText = nullptr;
    QLabel *unusableText = nullptr;
    QWidget *column = nullptr;
    QLabel *merRow = nullptr;
    QLabel *averageRow = nullptr;
    TrendChart *trendRow = nullptr;
    QLabel *stateRow = nullptr;
    QLabel *frequencyRow = nullptr;
};
