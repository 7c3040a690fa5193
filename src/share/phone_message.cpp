/*
 * Turns one monitor snapshot into the JSON text that viewers receive. The dish view's strings go
 * in as they are, colours become names, and the trend is plotted here and embedded with its axis
 * limits and marks. Nothing is kept between calls; PhoneShare caches the bytes, so one snapshot is
 * encoded at most once however many viewers there are.
 */
#include "phone_share.h"
#include "trend_plot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace share {

namespace {

// The phone's trend is about this many of its labels' lines tall: the marks
// on its y axis are no closer than one line apart, as in the dish view.
constexpr double phoneTrendLabelLines = 6;

QString colorName(monitor::RowColor color)
{
    switch (color) {
    case monitor::RowColor::Filling:
        return QStringLiteral("filling");
    case monitor::RowColor::Settled:
        return QStringLiteral("settled");
    case monitor::RowColor::Muted:
        return QStringLiteral("muted");
    // Leaves the switch to share the final return, so a value outside the enumerators also reads
    // as "normal".
    case monitor::RowColor::Normal:
        break;
    }
    return QStringLiteral("normal");
}

QJsonObject trendObject(const QList<monitor::TrendPoint> &trend)
{
    const monitor::TrendPlot plot = monitor::plotTrend(trend, monitor::dishViewSpanDb);
    QJsonArray points;
    for (const QPointF &point : plot.points)
        points.append(QJsonArray { point.x(), point.y() });
    QJsonArray ticks;
    // The second argument is the least distance between marks, in y units: an axis from 10 to 13
    // gives 3 / 6 = 0.5.
    const QList<monitor::TrendTick> marks = monitor::trendTicks(plot, (plot.maxY - plot.minY) / phoneTrendLabelLines);
    for (const monitor::TrendTick &tick : marks)
        ticks.append(QJsonObject { { QStringLiteral("value"), tick.value }, { QStringLiteral("text"), tick.text } });
    return QJsonObject {
        { QStringLiteral("minX"), plot.minX },
        { QStringLiteral("maxX"), plot.maxX },
        { QStringLiteral("minY"), plot.minY },
        { QStringLiteral("maxY"), plot.maxY },
        { QStringLiteral("points"), points },
        { QStringLiteral("ticks"), ticks },
    };
}

} // namespace

QByteArray phoneMessage(const monitor::MonitorSnapshot &snapshot)
{
    const monitor::DishLines &dish = snapshot.dish;
    // Each key is present in every message. A peak that is not held is sent as an empty string,
    // and a missing toneMer as null, since 0 is a MER that sounds.
    const QJsonObject message {
        { QStringLiteral("figures"), dish.figures },
        { QStringLiteral("mer"), dish.mer },
        { QStringLiteral("average"), dish.average },
        { QStringLiteral("merColor"), colorName(dish.merColor) },
        { QStringLiteral("averageColor"), colorName(dish.averageColor) },
        { QStringLiteral("merCaption"), dish.merCaption },
        { QStringLiteral("averageCaption"), dish.averageCaption },
        { QStringLiteral("averageProgress"), dish.averageProgress },
        { QStringLiteral("headline"), dish.headline },
        { QStringLiteral("alert"), dish.alert },
        { QStringLiteral("detail"), dish.detail },
        { QStringLiteral("peak"), snapshot.peakHold ? dish.peak : QString() },
        { QStringLiteral("peakColor"), colorName(dish.peakColor) },
        { QStringLiteral("merDescription"), dish.merDescription },
        { QStringLiteral("averageDescription"), dish.averageDescription },
        { QStringLiteral("address"), snapshot.address },
        { QStringLiteral("staleNote"), snapshot.staleNote },
        { QStringLiteral("staleHint"), snapshot.staleHint },
        { QStringLiteral("linkDown"), snapshot.linkDown },
        { QStringLiteral("toneMer"), snapshot.toneMer ? QJsonValue(*snapshot.toneMer) : QJsonValue(QJsonValue::Null) },
        { QStringLiteral("trend"), trendObject(snapshot.trend) },
    };
    // The size counts against ShareOptions::maxUnsentBytes: sendTo aborts a viewer whose unsent
    // bytes exceed it, so the message must stay well below that.
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

} // namespace share
