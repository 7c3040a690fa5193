/*
 * Draws a toothed wheel as one filled outline in the given colour, with every measure a fraction
 * of the pixmap's side, and hands that painter to iconOf to make the icon.
 */
#include "gear_icon.h"

#include "top_bar_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace {

QPixmap paintGear(int size, const QColor &color)
{
    QPixmap pixmap(size, size);
    // A new pixmap's pixels are undefined, and the corners and axle hole are never painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const QPointF centre(size / 2.0, size / 2.0);
    // Short of half the side, so the tips stay inside: at 24 px they reach 11.04 of 12.
    const double outer = size * 0.46;
    const double inner = size * 0.34;
    const double hole = size * 0.14;
    constexpr int teeth = 8;

    // Each tooth is a trapezoid: wide at the rim, narrower at the tip.
    QPainterPath gear;
    for (int i = 0; i < teeth * 4; ++i) {
        const double angle = 2 * std::numbers::pi * (i - 0.5) / (teeth * 4);
        // Points are 11.25 degrees apart; of each four, 1 and 2 form the tip, 3 and the next 0 the
        // gap.
        const bool tip = (i % 4) == 1 || (i % 4) == 2;
        const double radius = tip ? outer : inner;
        const QPointF point = centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
        if (i == 0)
            gear.moveTo(point);
        else
            gear.lineTo(point);
    }
    gear.closeSubpath();
    QPainterPath axle;
    axle.addEllipse(centre, hole, hole);

    painter.fillPath(gear.subtracted(axle), color);
    return pixmap;
}

} // namespace

QIcon gearIcon(const QColor &color)
{
    return iconOf(paintGear, color);
}
