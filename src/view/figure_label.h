// A label for the large figures (the MER and the average), which change
// with every report.
//
// Qt draws text this large as paths, filled anew on every paint; a figure
// paints instead from pixmaps of its glyphs, each rendered once per font,
// colour, device pixel ratio and position within a device pixel, and put
// where QLabel's own drawing puts them. And however fast its texts come, it
// paints at most once a frame of the screen: a text set less than a frame
// after the last paint is painted when that frame is over, so the last text
// is always the one shown.
//
// It is a QLabel in everything else: text(), font(), the palette, the size
// hint and what screen readers are told are QLabel's.
#pragma once

#include <QElapsedTimer>
#include <QGlyphRun>
#include <QLabel>
#include <QList>
#include <QTimer>

#include <chrono>
#include <optional>

namespace monitor {

class FigureLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FigureLabel(QWidget *parent = nullptr);

    // QLabel::setText, painted no sooner than a frame after the last paint.
    void setText(const QString &text);

    // Whether a change waits for the end of the frame to be painted.
    bool holdsPaint() const { return holding; }
    // How long a frame of the label's screen is (16.7 ms at 60 Hz).
    std::chrono::nanoseconds frameInterval() const;

    // QLabel's hints, worked out from the line the paint draws instead of
    // laying the text out three more times.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The glyph pixmaps all figures share, and what they take in bytes.
    static qsizetype cachedGlyphs();
    static qsizetype cachedGlyphBytes();

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The text laid out as QPainter::drawText lays out a line, relative to
    // where the line starts.
    struct Line
    {
        QString text;
        QFont font;
        QList<QGlyphRun> runs;
        qreal advance = 0;
        qreal naturalWidth = 0;
        qreal height = 0;
    };

    bool drawsFromGlyphs() const;
    std::optional<QSize> lineHint() const;
    bool paintGlyphs(QPainter &painter);
    const Line &lineFor(const QString &text);
    void endFrame();

    Line line;
    QTimer frameEnd;
    QElapsedTimer sincePaint;
    bool holding = false;
};

} // namespace monitor
