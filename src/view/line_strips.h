// A wide antialiased polyline drawn in vertical strips.
//
// QPainter fills such a line through a rasteriser whose pool of cells is
// sized for a few hundred per band of rows: a long, nearly flat line puts a
// thousand or more in two or three rows, and the rasteriser starts over with
// a pool twice as large, several times for each line, about 1,000
// instructions for each pixel of the line's length. Drawn as pieces, each cut
// a little beyond a strip's edges and clipped to the strip, the line costs a
// third of that; where the pieces meet, their pixels are the whole line's
// within the rounding of the rasteriser's fixed-point edges (a few levels of
// 255 on the line's rim).
#pragma once

#include <QList>
#include <QPointF>

QT_BEGIN_NAMESPACE
class QPainter;
QT_END_NAMESPACE

namespace monitor {

// Strips of this many logical pixels, from x = 0: their edges fall on whole
// device pixels at any pixel ratio that is a multiple of 1/64.
inline constexpr double lineStripWidth = 64;

// Draws the polyline through `points` with the painter's pen, as
// QPainter::drawPolyline would, strip by strip. The painter's clip is left
// off at the end.
void drawPolylineInStrips(QPainter &painter, const QList<QPointF> &points);

} // namespace monitor
