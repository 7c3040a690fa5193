#include "line_strips.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace monitor {

void drawPolylineInStrips(QPainter &painter, const QList<QPointF> &points)
{
    if (points.size() < 2) {
        painter.drawPolyline(points.constData(), int(points.size()));
        return;
    }
    // Each piece reaches this far past its strip, so that the caps at its
    // cut ends and their antialiasing fall outside it.
    const double reach = painter.pen().widthF() + 2;
    const auto [lowest, highest]
        = std::minmax_element(points.cbegin(), points.cend(), [](QPointF a, QPointF b) { return a.x() < b.x(); });
    const double first = std::floor((lowest->x() - reach) / lineStripWidth) * lineStripWidth;
    // Top to bottom, whatever the painter paints on.
    constexpr double tall = 1e6;

    // The pieces within a strip are stroked together, as one path, so that
    // where the line crosses itself it is filled once, as a whole line is.
    const QBrush brush = painter.brush();
    painter.setBrush(Qt::NoBrush);
    for (double left = first; left < highest->x() + reach; left += lineStripWidth) {
        const double from = left - reach;
        const double to = left + lineStripWidth + reach;
        QPainterPath pieces;
        bool open = false;
        for (qsizetype i = 0; i + 1 < points.size(); ++i) {
            const QPointF a = points[i];
            const QPointF b = points[i + 1];
            if (std::max(a.x(), b.x()) < from || std::min(a.x(), b.x()) > to) {
                open = false;
                continue;
            }
            // Cut where the segment leaves [from, to]; a segment within it
            // (a vertical one too) is kept whole.
            const auto cut = [&](QPointF end) {
                const double x = end.x() < from ? from : end.x() > to ? to : end.x();
                if (x == end.x())
                    return end;
                return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
            };
            const QPointF start = cut(a);
            if (!open || pieces.currentPosition() != start)
                pieces.moveTo(start);
            pieces.lineTo(cut(b));
            open = true;
        }
        if (pieces.isEmpty())
            continue;
        painter.setClipRect(QRectF(left, -tall, lineStripWidth, 2 * tall));
        painter.drawPath(pieces);
    }
    painter.setBrush(brush);
    painter.setClipping(false);
}

} // namespace monitor
