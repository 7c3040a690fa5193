#include "top_bar_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int iconSizes[] = { 16, 24, 32, 48, 64 };

// A transparent square of `size` pixels, drawn by `draw` on a 24-unit grid.
template <typename Draw> QPixmap paintIcon(int size, Draw &&draw)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    draw(painter);
    return pixmap;
}

// Lines of the icons drawn as strokes.
QPen strokePen(const QColor &color)
{
    return QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPixmap paintSpeaker(int size, const QColor &color, bool sounding)
{
    return paintIcon(size, [&](QPainter &painter) {
        QPainterPath body;
        body.moveTo(3, 9);
        body.lineTo(7, 9);
        body.lineTo(12, 4.5);
        body.lineTo(12, 19.5);
        body.lineTo(7, 15);
        body.lineTo(3, 15);
        body.closeSubpath();
        painter.fillPath(body, color);

        painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        if (sounding) {
            // Two arcs to the right of the cone, opening outwards.
            painter.drawArc(QRectF(9, 8, 8, 8), -50 * 16, 100 * 16);
            painter.drawArc(QRectF(7, 4.5, 15, 15), -50 * 16, 100 * 16);
        } else {
            painter.drawLine(QPointF(15, 9), QPointF(21, 15));
            painter.drawLine(QPointF(21, 9), QPointF(15, 15));
        }
    });
}

QPixmap paintPeakHold(int size, const QColor &color)
{
    return paintIcon(size, [&](QPainter &painter) {
        painter.setPen(strokePen(color));
        const QPointF trace[] = { { 2, 20 }, { 7, 14 }, { 10, 17 }, { 14, 8 }, { 18, 15 }, { 22, 12 } };
        painter.drawPolyline(trace, int(std::size(trace)));
        painter.drawLine(QPointF(10, 4), QPointF(18, 4));
    });
}

QPixmap paintSaveReadings(int size, const QColor &color)
{
    return paintIcon(size, [&](QPainter &painter) {
        painter.setPen(strokePen(color));
        // The sheet, open at the top where the arrow goes in.
        const QPointF sheet[] = { { 8, 6 }, { 4, 6 }, { 4, 21 }, { 20, 21 }, { 20, 6 }, { 16, 6 } };
        painter.drawPolyline(sheet, int(std::size(sheet)));
        painter.drawLine(QPointF(8, 17), QPointF(16, 17));
        // The arrow.
        painter.drawLine(QPointF(12, 2), QPointF(12, 13));
        const QPointF head[] = { { 8.5, 9.5 }, { 12, 13 }, { 15.5, 9.5 } };
        painter.drawPolyline(head, int(std::size(head)));
    });
}

QPixmap paintAutoReconnect(int size, const QColor &color)
{
    return paintIcon(size, [&](QPainter &painter) {
        painter.setPen(strokePen(color));
        // Most of a circle, its open end an arrow going round again.
        painter.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 300 * 16);
        const QPointF head[] = { { 15.5, 1.5 }, { 16, 5.1 }, { 12.6, 6.5 } };
        painter.drawPolyline(head, int(std::size(head)));
        // A plug's two pins in the middle: the connection.
        painter.drawLine(QPointF(10, 10), QPointF(10, 14));
        painter.drawLine(QPointF(14, 10), QPointF(14, 14));
    });
}

// An icon of one look at every size.
QIcon iconOf(QPixmap (*paint)(int, const QColor &), const QColor &color)
{
    QIcon icon;
    for (int size : iconSizes)
        icon.addPixmap(paint(size, color));
    return icon;
}

QPixmap paintShareToPhone(int size, const QColor &color)
{
    return paintIcon(size, [&](QPainter &painter) {
        painter.setPen(strokePen(color));
        // A phone held upright, its screen's foot a button.
        painter.drawRoundedRect(QRectF(4, 3, 10, 18), 2, 2);
        painter.drawLine(QPointF(8, 18), QPointF(10, 18));
        // Waves going out to it from the right.
        painter.drawArc(QRectF(14, 8, 6, 8), -60 * 16, 120 * 16);
        painter.drawArc(QRectF(14, 5, 9, 14), -60 * 16, 120 * 16);
    });
}

} // namespace

QIcon speakerIcon(const QColor &color)
{
    QIcon icon;
    // The style greys a disabled icon by its lightness, which leaves a white
    // icon white: faded by hand, it reads as unavailable on the top bar.
    QColor faded = color;
    faded.setAlphaF(0.4F);
    for (int size : iconSizes) {
        icon.addPixmap(paintSpeaker(size, color, true), QIcon::Normal, QIcon::On);
        icon.addPixmap(paintSpeaker(size, color, false), QIcon::Normal, QIcon::Off);
        icon.addPixmap(paintSpeaker(size, faded, true), QIcon::Disabled, QIcon::On);
        icon.addPixmap(paintSpeaker(size, faded, false), QIcon::Disabled, QIcon::Off);
    }
    return icon;
}

QIcon peakHoldIcon(const QColor &color)
{
    return iconOf(paintPeakHold, color);
}

QIcon saveReadingsIcon(const QColor &color)
{
    return iconOf(paintSaveReadings, color);
}

QIcon autoReconnectIcon(const QColor &color)
{
    return iconOf(paintAutoReconnect, color);
}

QIcon shareToPhoneIcon(const QColor &color)
{
    return iconOf(paintShareToPhone, color);
}
