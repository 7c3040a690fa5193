#include "trend_ink.h"

#include "line_strips.h"

#include <QPainter>
#include <QTransform>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace monitor {

namespace {

// Half a pixel's diagonal: a pixel whose centre is further than this from an
// edge lies wholly on one side of it.
constexpr double halfDiagonal = 0.70710678118654752;
// Device pixels of ink, across or down, beyond which QPainter is left to
// draw: coordinates that large are no chart's.
constexpr double largestExtent = 1 << 14;

// How a straight edge crosses pixels, from the sizes of its unit normal's
// components, `along` >= `across`: the pixel's half extent along the normal,
// and the half width of the band where the pixel's whole width crosses the
// edge, beyond which only a corner does.
struct EdgeShape
{
    double reach = 0.5;
    double band = 0.5;
    double perAlong = 1;
    double perCorner = 0;

    EdgeShape() = default;
    EdgeShape(double along, double across)
        : reach((along + across) / 2)
        , band((along - across) / 2)
        , perAlong(1 / along)
        , perCorner(across > 0 ? 1 / (2 * along * across) : 0)
    { }
    static EdgeShape ofNormal(double nx, double ny)
    {
        const double x = std::abs(nx);
        const double y = std::abs(ny);
        return x < y ? EdgeShape(y, x) : EdgeShape(x, y);
    }

    // The share of a pixel (a unit square about its centre) on the inner
    // side of the edge when it lies `inside` pixels beyond the centre: a
    // band's share, or a triangle's where only a corner crosses.
    double coverage(double inside) const
    {
        if (inside >= reach)
            return 1;
        if (inside <= -reach)
            return 0;
        if (std::abs(inside) <= band)
            return 0.5 + inside * perAlong;
        const double corner = reach - std::abs(inside);
        const double triangle = corner * corner * perCorner;
        return inside > 0 ? 1 - triangle : triangle;
    }
};

// The same for a round edge of `radius` about a centre (dx, dy) away from
// the pixel's, at `distance`: its tangent there, moved inward by how far the
// round bends away from it on average across the pixel (half the curvature
// times the pixel's second moment along the tangent, 1/12 in any
// direction).
double roundCoverage(double radius, double dx, double dy, double distance)
{
    return EdgeShape::ofNormal(dx / distance, dy / distance).coverage(radius - distance - 1 / (24 * radius));
}

// floor() and ceil() of coordinates, without a call into the maths library.
int floorOf(double value)
{
    const int whole = int(value);
    return whole - (value < whole);
}

int ceilOf(double value)
{
    const int whole = int(value);
    return whole + (value > whole);
}

int toLevel(double coverage)
{
    return int(coverage * 255 + 0.5);
}

// Where a pixel's alpha is `level` already, what painting `over` in the same
// opaque colour leaves.
int paintedOver(int level, int over)
{
    return level + over - (level * over + 127) / 255;
}

// One straight piece of the line, in device pixels, with what every pixel
// beside it shares.
struct Segment
{
    double ax = 0;
    double ay = 0;
    double bx = 0;
    double by = 0;
    double vx = 0;
    double vy = 0;
    double inverseLengthSquared = 0;
    // The unit normal, and the sizes of its components.
    double nx = 0;
    double ny = 0;
    EdgeShape edge;
    // How far from the centre line a pixel's centre may be for the line to
    // cover some of it, and the rows that is either side of it in a column.
    double outer = 0;
    double rowsAcross = 0;
    // The columns its ink may reach.
    double left = 0;
    double right = 0;
};

} // namespace

void TrendInk::draw(
    QPainter &painter, const QList<QPointF> &points, const QColor &color, double lineWidth, double dotRadius)
{
    if (points.isEmpty())
        return;
    const QTransform device = painter.deviceTransform();
    const double scale = device.m11();
    const double halfWidth = lineWidth / 2 * scale;
    const double radius = dotRadius * scale;
    // Within these distances of the centre line or a dot's centre a pixel is
    // covered whole, beyond the outer ones not at all.
    const double lineInner = std::max(0.0, halfWidth - halfDiagonal);
    const double lineOuter = halfWidth + halfDiagonal;
    const double dotInner = std::max(0.0, radius - halfDiagonal);
    const double dotOuter = radius + halfDiagonal;

    QVarLengthArray<QPointF, 32> at;
    at.reserve(points.size());
    double left = std::numeric_limits<double>::infinity();
    double right = -left;
    double top = left;
    double bottom = -left;
    const double reach = std::max(lineOuter, dotOuter) + 1;
    for (const QPointF &point : points) {
        const QPointF mapped = device.map(point);
        at.append(mapped);
        left = std::min(left, mapped.x() - reach);
        right = std::max(right, mapped.x() + reach);
        top = std::min(top, mapped.y() - reach);
        bottom = std::max(bottom, mapped.y() + reach);
    }

    // The edges of the line's two sides never cross one pixel together when
    // it is at least a pixel's diagonal wide.
    const bool drawnHere = device.type() <= QTransform::TxScale && scale > 0 && qFuzzyCompare(scale, device.m22())
        && halfWidth >= halfDiagonal && radius >= halfDiagonal && color.alpha() == 255
        && painter.testRenderHint(QPainter::Antialiasing) && right - left < largestExtent
        && bottom - top < largestExtent;
    if (!drawnHere) {
        const QPen pen = painter.pen();
        const QBrush brush = painter.brush();
        painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The strips' edges are whole device pixels only when the painter
        // is not turned.
        if (device.type() <= QTransform::TxScale)
            drawPolylineInStrips(painter, points);
        else
            painter.drawPolyline(points.constData(), int(points.size()));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (const QPointF &point : points)
            painter.drawEllipse(point, dotRadius, dotRadius);
        painter.setPen(pen);
        painter.setBrush(brush);
        return;
    }

    QVarLengthArray<Segment, 32> segments;
    for (qsizetype i = 0; i + 1 < at.size(); ++i) {
        Segment segment;
        segment.ax = at[i].x();
        segment.ay = at[i].y();
        segment.bx = at[i + 1].x();
        segment.by = at[i + 1].y();
        segment.vx = segment.bx - segment.ax;
        segment.vy = segment.by - segment.ay;
        const double lengthSquared = segment.vx * segment.vx + segment.vy * segment.vy;
        if (lengthSquared > 0) {
            // A segment of no length is its start: t is 0 throughout.
            const double length = std::sqrt(lengthSquared);
            segment.inverseLengthSquared = 1 / lengthSquared;
            segment.nx = -segment.vy / length;
            segment.ny = segment.vx / length;
            segment.edge = EdgeShape::ofNormal(segment.nx, segment.ny);
            segment.outer = halfWidth + segment.edge.reach;
            if (segment.vx != 0)
                segment.rowsAcross = segment.outer * length / std::abs(segment.vx);
        }
        segment.left = std::min(segment.ax, segment.bx) - lineOuter;
        segment.right = std::max(segment.ax, segment.bx) + lineOuter;
        segments.append(segment);
    }

    const QRgb opaque = color.rgb();
    if (levelsOf != opaque) {
        levelsOf = opaque;
        for (int level = 0; level < 256; ++level)
            levels[level] = qPremultiply(qRgba(qRed(opaque), qGreen(opaque), qBlue(opaque), level));
    }

    const int firstColumn = int(std::floor(left));
    const int endColumn = int(std::ceil(right));
    const int firstRow = int(std::floor(top));
    const int endRow = int(std::ceil(bottom));
    if (tile.width() < tileWidth || tile.height() < endRow - firstRow) {
        tile = QImage(tileWidth, endRow - firstRow, QImage::Format_ARGB32_Premultiplied);
        // Each tile clears the rows it uses; the rest is cleared here, for an
        // engine that reads the whole image (a picture stores it).
        tile.fill(Qt::transparent);
    }
    const qsizetype stride = tile.bytesPerLine();

    // Whole device pixels from here on: the tiles are put 1:1.
    const QTransform world = painter.worldTransform();
    painter.setWorldTransform(device.inverted() * world);

    QVarLengthArray<int, 16> nearSegments;
    QVarLengthArray<int, 16> nearDots;
    for (int tileLeft = firstColumn; tileLeft < endColumn; tileLeft += tileWidth) {
        const int width = std::min(tileWidth, endColumn - tileLeft);
        const double tileRight = tileLeft + width;
        // The rows the ink may reach in the tile: the part of each segment
        // within its reach of the tile's columns, and the dots.
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        nearSegments.clear();
        nearDots.clear();
        for (qsizetype i = 0; i < segments.size(); ++i) {
            const Segment &segment = segments[i];
            if (segment.right < tileLeft || segment.left > tileRight)
                continue;
            nearSegments.append(int(i));
            double from = 0;
            double to = 1;
            if (segment.vx != 0) {
                from = std::clamp((tileLeft - lineOuter - segment.ax) / segment.vx, 0.0, 1.0);
                to = std::clamp((tileRight + lineOuter - segment.ax) / segment.vx, 0.0, 1.0);
            }
            const double y1 = segment.ay + from * segment.vy;
            const double y2 = segment.ay + to * segment.vy;
            const double margin = std::max(lineOuter, segment.rowsAcross);
            low = std::min({ low, y1 - margin, y2 - margin });
            high = std::max({ high, y1 + margin, y2 + margin });
        }
        for (qsizetype i = 0; i < at.size(); ++i) {
            if (at[i].x() + dotOuter < tileLeft || at[i].x() - dotOuter > tileRight)
                continue;
            nearDots.append(int(i));
            low = std::min(low, at[i].y() - dotOuter);
            high = std::max(high, at[i].y() + dotOuter);
        }
        const int tileTop = std::max(firstRow, floorOf(low));
        const int tileEnd = std::min(endRow, ceilOf(high));
        if (tileTop >= tileEnd)
            continue;

        // Asked for again for each tile: bits() detaches the tile from any
        // copy of the last one a paint engine kept.
        uchar *const bits = tile.bits();
        for (int row = tileTop; row < tileEnd; ++row)
            std::memset(bits + (row - tileTop) * stride, 0, size_t(width) * sizeof(QRgb));
        const auto pixel = [&](int column, int row) -> QRgb & {
            return reinterpret_cast<QRgb *>(bits + (row - tileTop) * stride)[column - tileLeft];
        };
        // The rows of a column whose centres lie strictly between `from`
        // and `to`, within the tile.
        const auto rowsBetween = [&](double from, double to) {
            return std::pair(std::max(tileTop, floorOf(from + 0.5)), std::min(tileEnd, ceilOf(to - 0.5)));
        };

        // The line: each segment's pixels, and where two cover one pixel the
        // larger share, which is the nearer one's.
        for (const int i : std::as_const(nearSegments)) {
            const Segment &segment = segments[i];
            const int fromColumn = std::max(tileLeft, floorOf(segment.left));
            const int endOfColumns = std::min(tileLeft + width, ceilOf(segment.right));
            for (int column = fromColumn; column < endOfColumns; ++column) {
                const double x = column + 0.5;
                double from = 0;
                double to = 0;
                if (segment.vx != 0) {
                    const double centre = segment.ay + (x - segment.ax) * segment.vy / segment.vx;
                    from = centre - segment.rowsAcross;
                    to = centre + segment.rowsAcross;
                } else if (std::abs(x - segment.ax) < lineOuter) {
                    from = std::min(segment.ay, segment.by) - lineOuter;
                    to = std::max(segment.ay, segment.by) + lineOuter;
                }
                const auto [firstOfRows, endOfRows] = rowsBetween(from, to);
                const double dx = x - segment.ax;
                for (int row = firstOfRows; row < endOfRows; ++row) {
                    const double dy = row + 0.5 - segment.ay;
                    const double t = (dx * segment.vx + dy * segment.vy) * segment.inverseLengthSquared;
                    double coverage = 0;
                    if (t > 0 && t < 1) {
                        const double off = std::abs(dx * segment.nx + dy * segment.ny);
                        if (off >= segment.outer)
                            continue;
                        coverage = off <= lineInner ? 1 : segment.edge.coverage(halfWidth - off);
                    } else {
                        const double ex = t <= 0 ? dx : x - segment.bx;
                        const double ey = t <= 0 ? dy : row + 0.5 - segment.by;
                        const double squared = ex * ex + ey * ey;
                        if (squared >= lineOuter * lineOuter)
                            continue;
                        coverage = squared <= lineInner * lineInner
                            ? 1
                            : roundCoverage(halfWidth, ex, ey, std::sqrt(squared));
                    }
                    const int level = toLevel(coverage);
                    QRgb &to = pixel(column, row);
                    if (level > int(qAlpha(to)))
                        to = levels[level];
                }
            }
        }

        // The dots, each painted over the line and the dots before it.
        for (const int i : std::as_const(nearDots)) {
            const QPointF centre = at[i];
            const int fromColumn = std::max(tileLeft, floorOf(centre.x() - dotOuter));
            const int endOfColumns = std::min(tileLeft + width, ceilOf(centre.x() + dotOuter));
            for (int column = fromColumn; column < endOfColumns; ++column) {
                const double dx = column + 0.5 - centre.x();
                const double outerSquared = dotOuter * dotOuter - dx * dx;
                if (outerSquared <= 0)
                    continue;
                const double outer = std::sqrt(outerSquared);
                const double innerSquared = dotInner * dotInner - dx * dx;
                const double inner = innerSquared > 0 ? std::sqrt(innerSquared) : 0;
                const auto [firstOfRows, endOfRows] = rowsBetween(centre.y() - outer, centre.y() + outer);
                // Covered whole between its rims.
                auto [firstInside, endInside] = rowsBetween(centre.y() - inner, centre.y() + inner);
                if (firstInside >= endInside)
                    firstInside = endInside = endOfRows;
                for (int row = firstInside; row < endInside; ++row)
                    pixel(column, row) = levels[255];
                for (int row = firstOfRows; row < endOfRows; ++row) {
                    if (row == firstInside)
                        row = endInside;
                    if (row >= endOfRows)
                        break;
                    const double dy = row + 0.5 - centre.y();
                    const double squared = dx * dx + dy * dy;
                    if (squared >= dotOuter * dotOuter)
                        continue;
                    QRgb &to = pixel(column, row);
                    const int level = squared <= dotInner * dotInner
                        ? 255
                        : toLevel(roundCoverage(radius, dx, dy, std::sqrt(squared)));
                    to = levels[paintedOver(int(qAlpha(to)), level)];
                }
            }
        }
        painter.drawImage(QPoint(tileLeft, tileTop), tile, QRect(0, 0, width, tileEnd - tileTop));
    }
    painter.setWorldTransform(world);
}

} // namespace monitor
