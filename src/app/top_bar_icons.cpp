#include "top_bar_icons.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <functional>
#include <iterator>
#include <utility>

namespace {

// 28 is the top bar's own: painted at the size shown, not scaled down (and
// blurred) from 32 as each button is first drawn.
constexpr int iconSizes[] = { 16, 24, 28, 32, 48, 64 };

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

// An icon whose looks (a mode and a state each) are painted at each of
// iconSizes, each only when first asked for: the top bar shows one size of
// one look of each, and painting every other at start only cost the start
// its time. What it hands out is what a QIcon given every look at every size
// would: the smallest size at least as large as asked for (else the
// largest), scaled down to fit, the same fallbacks for a look it has not,
// and the style's version where the mode is not the painted look's own.
class PaintedIconEngine : public QIconEngine
{
public:
    using Paint = std::function<QPixmap(int size, QIcon::Mode mode, QIcon::State state)>;

    PaintedIconEngine(QList<std::pair<QIcon::Mode, QIcon::State>> looks, Paint draw)
        : looks(std::move(looks))
        , draw(std::move(draw))
    { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        QSize actual(sideFor(size), sideFor(size));
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        if (size.isEmpty())
            return QPixmap();
        const quint64 key = quint64(size.width()) << 40 | quint64(size.height()) << 16 | quint64(mode) << 8 | state;
        if (const auto found = shown.constFind(key); found != shown.constEnd())
            return *found;
        const std::pair<QIcon::Mode, QIcon::State> look = lookFor(mode, state);
        const int side = sideFor(size);
        const quint64 paintedKey = quint64(side) << 16 | quint64(look.first) << 8 | look.second;
        QPixmap &base = painted[paintedKey];
        if (base.isNull())
            base = draw(side, look.first, look.second);
        QPixmap result = base;
        const QSize actual = actualSize(size, mode, state);
        if (result.size() != actual)
            result = result.scaled(actual, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (look.first != mode && mode != QIcon::Normal) {
            QStyleOption option(0);
            option.palette = QGuiApplication::palette();
            const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, result, &option);
            if (!generated.isNull())
                result = generated;
        }
        shown.insert(key, result);
        return result;
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        QList<QSize> sizes;
        if (looks.contains(std::pair(mode, state))) {
            for (int side : iconSizes)
                sizes.append(QSize(side, side));
        }
        return sizes;
    }

    QIconEngine *clone() const override { return new PaintedIconEngine(*this); }

private:
    // Of iconSizes, the one a QIcon picks for `size`: by area, the smallest
    // at least as large, else the largest.
    static int sideFor(const QSize &size)
    {
        const qint64 area = qint64(size.width()) * size.height();
        for (int side : iconSizes) {
            if (qint64(side) * side >= area)
                return side;
        }
        return iconSizes[std::size(iconSizes) - 1];
    }

    // The painted look a QIcon falls back on for a look it was not given.
    std::pair<QIcon::Mode, QIcon::State> lookFor(QIcon::Mode mode, QIcon::State state) const
    {
        const QIcon::State opposite = state == QIcon::On ? QIcon::Off : QIcon::On;
        QList<std::pair<QIcon::Mode, QIcon::State>> order { { mode, state } };
        if (mode == QIcon::Disabled || mode == QIcon::Selected) {
            const QIcon::Mode oppositeMode = mode == QIcon::Disabled ? QIcon::Selected : QIcon::Disabled;
            order += { { QIcon::Normal, state }, { QIcon::Active, state }, { mode, opposite },
                { QIcon::Normal, opposite }, { QIcon::Active, opposite }, { oppositeMode, state },
                { oppositeMode, opposite } };
        } else {
            const QIcon::Mode oppositeMode = mode == QIcon::Normal ? QIcon::Active : QIcon::Normal;
            order += { { oppositeMode, state }, { mode, opposite }, { oppositeMode, opposite },
                { QIcon::Disabled, state }, { QIcon::Selected, state }, { QIcon::Disabled, opposite },
                { QIcon::Selected, opposite } };
        }
        for (const auto &look : order) {
            if (looks.contains(look))
                return look;
        }
        return looks.first();
    }

    QList<std::pair<QIcon::Mode, QIcon::State>> looks;
    Paint draw;
    QHash<quint64, QPixmap> painted;
    QHash<quint64, QPixmap> shown;
};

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

QIcon iconOf(QPixmap (*paint)(int size, const QColor &color), const QColor &color)
{
    return QIcon(new PaintedIconEngine({ { QIcon::Normal, QIcon::Off } },
        [paint, color](int size, QIcon::Mode, QIcon::State) { return paint(size, color); }));
}

QIcon speakerIcon(const QColor &color)
{
    // The style greys a disabled icon by its lightness, which leaves a white
    // icon white: faded by hand, it reads as unavailable on the top bar.
    QColor faded = color;
    faded.setAlphaF(0.4F);
    return QIcon(new PaintedIconEngine({ { QIcon::Normal, QIcon::On }, { QIcon::Normal, QIcon::Off },
                                           { QIcon::Disabled, QIcon::On }, { QIcon::Disabled, QIcon::Off } },
        [color, faded](int size, QIcon::Mode mode, QIcon::State state) {
            return paintSpeaker(size, mode == QIcon::Disabled ? faded : color, state == QIcon::On);
        }));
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
