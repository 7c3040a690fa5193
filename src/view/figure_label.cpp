#include "figure_label.h"

#include <QApplication>
#include <QCache>
#include <QHashFunctions>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace monitor {

namespace {

// Below this many device pixels Qt draws text from glyphs it caches itself
// (and may draw them otherwise than as filled paths), so the label leaves
// such text to QLabel.
constexpr qreal smallestCachedPixels = 64;
// A glyph is rendered for each quarter of a device pixel it may start at
// across, so that it lands within an eighth of a pixel of where QPainter
// puts it; above these sizes for each half, then for whole pixels only,
// which keeps the images of the largest figures to a few MiB. Down, where a
// label's glyphs all stand on one baseline, to a sixteenth.
constexpr int parts = 16;
constexpr int quarter = parts / 4;
constexpr qreal halvesFrom = 160;
constexpr qreal wholesFrom = 320;
// What the glyph images may take together; the ones least recently drawn go
// first. The window's two figures take about 1 MiB, the dish view's on a
// 1366x768 screen about 2 MiB.
constexpr qsizetype glyphCacheBytes = 16 * 1024 * 1024;
// How many laid-out lines all figures keep, the ones least recently used
// going first. A receiver's MER wanders over a few tenths of a dB while a
// dish is aligned, so the same few texts come back again and again; this is
// room for every tenth from 0 to 50 dB and the average's figures besides,
// at a few hundred bytes each.
constexpr qsizetype lineCacheEntries = 1024;

struct GlyphKey
{
    QRawFont font;
    quint32 glyph = 0;
    QRgb color = 0;
    qreal scale = 1;
    quint8 phaseX = 0;
    quint8 phaseY = 0;
    bool antialiased = true;

    bool operator==(const GlyphKey &other) const
    {
        return glyph == other.glyph && color == other.color && scale == other.scale && phaseX == other.phaseX
            && phaseY == other.phaseY && antialiased == other.antialiased && font == other.font;
    }
};

size_t qHash(const GlyphKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.font, key.glyph, key.color, key.scale, key.phaseX, key.phaseY, key.antialiased);
}

// One glyph as QPainter fills it, in device pixels; `origin` is where in the
// image the glyph's origin is, less its phase. An empty image for a glyph
// without ink.
struct Glyph
{
    QImage image;
    QPoint origin;
};

QCache<GlyphKey, Glyph> &glyphCache()
{
    static QCache<GlyphKey, Glyph> cache(glyphCacheBytes);
    return cache;
}

Glyph renderGlyph(const GlyphKey &key, const QFont &font)
{
    Glyph glyph;
    const QPointF phase(qreal(key.phaseX) / parts, qreal(key.phaseY) / parts);
    const QPainterPath outline = key.font.pathForGlyph(key.glyph);
    if (outline.isEmpty())
        return glyph;
    const QRectF ink = QTransform::fromScale(key.scale, key.scale).mapRect(outline.controlPointRect());
    // A pixel to spare on each side for the antialiasing, and one more on
    // the far sides for the phase.
    const int left = int(std::floor(ink.left())) - 1;
    const int top = int(std::floor(ink.top())) - 1;
    const int right = int(std::ceil(ink.right())) + 2;
    const int bottom = int(std::ceil(ink.bottom())) + 2;
    glyph.origin = QPoint(-left, -top);
    glyph.image = QImage(right - left, bottom - top, QImage::Format_ARGB32_Premultiplied);
    glyph.image.fill(Qt::transparent);

    QPainter painter(&glyph.image);
    painter.setRenderHint(QPainter::TextAntialiasing, key.antialiased);
    // QPainter reads whether to antialias text from its font too.
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(key.color));
    // The same transformation as the label's painter has, short of the
    // whole pixels: the glyph is filled exactly as it is there.
    painter.translate(QPointF(glyph.origin) + phase);
    painter.scale(key.scale, key.scale);
    QGlyphRun one;
    one.setRawFont(key.font);
    one.setGlyphIndexes({ key.glyph });
    one.setPositions({ QPointF(0, 0) });
    painter.drawGlyphRun(QPointF(0, 0), one);
    return glyph;
}

// The glyph from the cache, rendered if it is not there.
Glyph cachedGlyph(const GlyphKey &key, const QFont &font)
{
    QCache<GlyphKey, Glyph> &cache = glyphCache();
    if (const Glyph *found = cache.object(key))
        return *found;
    Glyph glyph = renderGlyph(key, font);
    const qsizetype bytes = std::max<qsizetype>(64, glyph.image.sizeInBytes());
    cache.insert(key, new Glyph(glyph), bytes);
    return glyph;
}

// A line is laid out for its text, its font and the resolution of the
// device it is laid out for, which turns points into pixels.
struct LineKey
{
    QString text;
    QFont font;
    int dpi = 0;

    bool operator==(const LineKey &other) const { return dpi == other.dpi && text == other.text && font == other.font; }
};

size_t qHash(const LineKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.text, key.font, key.dpi);
}

// How many sixteenths of a device pixel apart a glyph's renderings across
// are.
int phaseStep(qreal devicePixelSize)
{
    return devicePixelSize < halvesFrom ? quarter : devicePixelSize < wholesFrom ? 2 * quarter : parts;
}

// A device coordinate as a whole pixel and the sixteenths within it, rounded
// to `step` sixteenths.
std::pair<int, quint8> splitPixel(qreal coordinate, int step)
{
    const qreal whole = std::floor(coordinate);
    int phase = qRound((coordinate - whole) * parts / step) * step;
    int pixel = int(whole);
    if (phase >= parts) {
        ++pixel;
        phase = 0;
    }
    return { pixel, quint8(phase) };
}

bool styledBySheet(const QWidget *widget)
{
    if (!qApp->styleSheet().isEmpty())
        return true;
    for (; widget; widget = widget->parentWidget()) {
        if (!widget->styleSheet().isEmpty())
            return true;
    }
    return false;
}

bool isOneLine(const QString &text)
{
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

} // namespace

FigureLabel::FigureLabel(QWidget *parent)
    : QLabel(parent)
{
    // Opaque, with the window's background: a label whose updates are held
    // keeps its pixels when what is around or over it repaints, instead of
    // being left out of that repaint on a blank background.
    setAutoFillBackground(true);
    frameEnd.setSingleShot(true);
    frameEnd.setTimerType(Qt::PreciseTimer);
    connect(&frameEnd, &QTimer::timeout, this, &FigureLabel::endFrame);
}

std::chrono::nanoseconds FigureLabel::frameInterval() const
{
    qreal hertz = 60;
    if (const QScreen *where = screen(); where && where->refreshRate() >= 20 && where->refreshRate() <= 500)
        hertz = where->refreshRate();
    return std::chrono::nanoseconds(qint64(1e9 / hertz));
}

void FigureLabel::setText(const QString &text)
{
    if (text == QLabel::text())
        return;
    if (!holding && sincePaint.isValid() && isVisible() && isEnabled()) {
        const qint64 left = frameInterval().count() - sincePaint.nsecsElapsed();
        if (left > 0) {
            // Painted less than a frame ago: what changes now is painted when
            // the frame is over, however often it changes until then.
            holding = true;
            setUpdatesEnabled(false);
            frameEnd.start(int((left + 999999) / 1000000));
        }
    }
    QLabel::setText(text);
}

void FigureLabel::endFrame()
{
    holding = false;
    // Updates the whole label, with whatever changed while they were off.
    setUpdatesEnabled(true);
}

void FigureLabel::moveEvent(QMoveEvent *event)
{
    // While updates are off, neither the place the label leaves nor the one
    // it takes is repainted by itself: a label that moves paints at once.
    if (holding) {
        if (parentWidget())
            parentWidget()->update(QRect(event->oldPos(), size()));
        frameEnd.stop();
        endFrame();
    }
    QLabel::moveEvent(event);
}

void FigureLabel::resizeEvent(QResizeEvent *event)
{
    if (holding) {
        if (parentWidget())
            parentWidget()->update(QRect(pos(), event->oldSize()));
        frameEnd.stop();
        endFrame();
    }
    QLabel::resizeEvent(event);
}

qsizetype FigureLabel::cachedGlyphs()
{
    return glyphCache().count();
}

qsizetype FigureLabel::cachedGlyphBytes()
{
    return glyphCache().totalCost();
}

bool FigureLabel::drawsFromGlyphs() const
{
    // What QLabel draws otherwise than one line of plain text in the
    // palette's colour is left to QLabel: greyed or etched text while
    // disabled, frames, indents, wrapped or right-to-left text, style sheets.
    const QString &shown = QLabel::text();
    return isEnabled() && !shown.isEmpty() && textFormat() == Qt::PlainText && !wordWrap() && frameWidth() == 0
        && indent() <= 0 && isOneLine(shown) && !shown.isRightToLeft() && !styledBySheet(this);
}

QSize FigureLabel::sizeHint() const
{
    const std::optional<QSize> hint = lineHint();
    return hint ? *hint : QLabel::sizeHint();
}

QSize FigureLabel::minimumSizeHint() const
{
    const std::optional<QSize> hint = lineHint();
    return hint ? *hint : QLabel::minimumSizeHint();
}

std::optional<QSize> FigureLabel::lineHint() const
{
    // One line of plain text, neither wrapped, indented, framed nor styled,
    // and not kept to the right, where QLabel measures it from a fractional
    // left edge: both hints are then the line's box rounded up, and the
    // margins.
    ensurePolished();
    const QString &shown = QLabel::text();
    if (shown.isEmpty() || textFormat() != Qt::PlainText || wordWrap() || frameWidth() != 0 || indent() > 0
        || !isOneLine(shown) || shown.back().isSpace() || (alignment() & (Qt::AlignRight | Qt::AlignBottom))
        || styledBySheet(this) || buddy())
        return std::nullopt;
    const Line &laid = const_cast<FigureLabel *>(this)->lineFor(shown);
    const QSize box(int(std::ceil(laid.naturalWidth)), int(std::ceil(laid.height)));
    const QMargins around = contentsMargins();
    return (box + QSize(2 * margin() + around.left() + around.right(), 2 * margin() + around.top() + around.bottom()))
        .expandedTo(minimumSize());
}

const FigureLabel::Line &FigureLabel::lineFor(const QString &text)
{
    if (line.text == text && line.font == font() && !line.runs.isEmpty())
        return line;
    // Shared by every figure: the window's and the dish view's show the same
    // texts in their own fonts.
    static QCache<LineKey, Line> laidOut(lineCacheEntries);
    LineKey key { text, font(), logicalDpiY() };
    if (const Line *found = laidOut.object(key)) {
        line = *found;
        return line;
    }
    // As QPainter::drawText(QRect, flags, text) lays out a line: left to
    // right, trailing spaces included, as wide as it wants.
    QTextLayout layout(text, font(), this);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine only = layout.createLine();
    only.setLineWidth(0x01000000);
    only.setPosition(QPointF(0, 0));
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    line.text = text;
    line.font = font();
    line.advance = only.horizontalAdvance();
    line.naturalWidth = only.naturalTextWidth();
    line.height = only.ascent() + only.descent();
    line.runs = more ? QList<QGlyphRun>() : layout.glyphRuns();
    laidOut.insert(std::move(key), new Line(line));
    return line;
}

bool FigureLabel::paintGlyphs(QPainter &painter)
{
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || !qFuzzyCompare(device.m11(), device.m22()))
        return false;
    const qreal scale = device.m11();
    const Line &laid = lineFor(QLabel::text());
    if (laid.runs.isEmpty())
        return false;
    for (const QGlyphRun &run : laid.runs) {
        if (run.rawFont().pixelSize() * scale < smallestCachedPixels)
            return false;
    }
    // The colour QStyle::drawItemText gives the text, with the palette's
    // current group.
    QStyleOption option;
    option.initFrom(this);
    const QBrush brush = option.palette.brush(foregroundRole());
    if (brush.style() != Qt::SolidPattern)
        return false;
    const QRgb color = brush.color().rgba();
    const bool antialiased
        = painter.testRenderHint(QPainter::TextAntialiasing) && !(font().styleStrategy() & QFont::NoAntialias);

    // Where QPainter::drawText puts the line in the contents, as QLabel asks.
    const QRect contents = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const Qt::Alignment align = QStyle::visualAlignment(Qt::LeftToRight, alignment());
    qreal down = 0;
    if (align & Qt::AlignBottom)
        down = contents.height() - laid.height;
    else if (align & Qt::AlignVCenter)
        down = (contents.height() - laid.height) / 2;
    const auto across = [&](qreal width) {
        if (align & Qt::AlignRight)
            return contents.width() - width;
        if (align & Qt::AlignHCenter)
            return (contents.width() - width) / 2;
        return qreal(0);
    };
    const QRectF bounds(contents.x() + across(laid.naturalWidth), contents.y() + down, laid.naturalWidth, laid.height);
    const QPointF origin(contents.x() + across(laid.advance), contents.y() + down);

    drawFrame(&painter);
    // A line wider than the label is cut at its contents, as drawText does.
    if (!QRectF(contents).contains(bounds))
        painter.setClipRect(contents, Qt::IntersectClip);
    // Whole device pixels from here on: each glyph is put in place 1:1.
    painter.setWorldTransform(device.inverted() * painter.worldTransform());
    for (const QGlyphRun &run : laid.runs) {
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        GlyphKey key { run.rawFont(), 0, color, scale, 0, 0, antialiased };
        const int step = phaseStep(run.rawFont().pixelSize() * scale);
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            const QPointF at = device.map(origin + positions[i]);
            const auto [x, phaseX] = splitPixel(at.x(), step);
            const auto [y, phaseY] = splitPixel(at.y(), 1);
            key.glyph = glyphs[i];
            key.phaseX = phaseX;
            key.phaseY = phaseY;
            const Glyph glyph = cachedGlyph(key, font());
            if (!glyph.image.isNull())
                painter.drawImage(QPoint(x, y) - glyph.origin, glyph.image);
        }
    }
    return true;
}

void FigureLabel::paintEvent(QPaintEvent *event)
{
    sincePaint.start();
    if (drawsFromGlyphs()) {
        QPainter painter(this);
        if (paintGlyphs(painter))
            return;
        painter.end();
    }
    // Nothing was drawn: QLabel draws it with a painter of its own.
    QLabel::paintEvent(event);
}

} // namespace monitor
