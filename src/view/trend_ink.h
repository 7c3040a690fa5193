// The trend's line and its dots, rasterised here instead of by QPainter.
//
// QPainter strokes a wide antialiased line by building its outline and
// filling it through a general rasteriser: about 1M instructions for the
// chart's line even in strips (line_strips.h), and 30k for each dot, in
// every frame of a move.
// The line with round joins and caps is the set of points within half its
// width of the polyline, and a dot the set within its radius of a point, so
// the share of each pixel they cover follows from the pixel centre's
// distance to them: exactly where an edge is straight (the area of the
// pixel beyond a straight edge at that distance and angle), and within a few
// levels of 255 on the rounds, which are given their curvature's mean
// offset across the pixel. Where two pieces of the line cover one pixel, it
// takes the larger share: exact where they meet in a straight line or on the
// outside of a turn; on the inside of a sharp turn, in the corner where the
// rims of the two pieces cross, up to about 50 levels short of the shape's
// (in the chart a dot covers that corner). Only the pixels near the line and
// the dots are worked out, segment by segment and dot by dot, in columns of
// tiles put on the painter in premultiplied colour, 1:1 in device pixels.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>

QT_BEGIN_NAMESPACE
class QPainter;
QT_END_NAMESPACE

namespace monitor {

class TrendInk
{
public:
    // Draws the polyline through `points` as a pen of `lineWidth` in `color`
    // with round joins and caps does, then a disc of `dotRadius` on every
    // point, both antialiased, as QPainter would. Where the painter's
    // transformation is more than a uniform scale and a move, the line would
    // be under a pixel wide or the colour is translucent, QPainter draws
    // them. The painter's pen, brush and transformation are left as they
    // were.
    void draw(QPainter &painter, const QList<QPointF> &points, const QColor &color, double lineWidth, double dotRadius);

    // Columns of device pixels put on the painter at a time.
    static constexpr int tileWidth = 64;

private:
    // One tile of premultiplied colour, kept from one draw to the next, and
    // the colour at each of the 256 levels of cover, for the colour last
    // drawn (none before the first draw: an opaque colour is never 0).
    QImage tile;
    QRgb levelsOf = 0;
    QRgb levels[256] = {};
};

} // namespace monitor
