// The large figures' label: drawn from its glyph images as QLabel draws the
// same text (place, size, colour), and painted at most once a frame however
// fast its texts come, the last one shown.
#include "figure_label.h"
#include "pixel_difference.h"
#include "test_support.h"
#include "typeface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QtTest>

#include <cmath>

using monitor::FigureLabel;
using testsupport::channelDifference;
using testsupport::largestDifference;

namespace {

// A label as the view makes its figures.
template <typename Label> void setUp(Label &label, int pixelSize, QSize size, Qt::Alignment alignment, QColor color)
{
    QFont font = label.font();
    font.setPixelSize(pixelSize);
    label.setFont(font);
    label.setAlignment(alignment);
    label.setTextFormat(Qt::PlainText);
    if (color.isValid()) {
        QPalette palette;
        palette.setColor(QPalette::WindowText, color);
        label.setPalette(palette);
    }
    label.resize(size);
}

// The label drawn onto its window's background at a device pixel ratio.
QImage drawn(QWidget &label, qreal scale)
{
    QImage image((QSizeF(label.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(label.palette().color(QPalette::Window));
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The box of the pixels that are not the background.
QRect inkOf(const QImage &image)
{
    const QRgb background = image.pixel(0, 0);
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

// How much ink there is (each pixel weighed by how far it is from the
// background towards the text) and where its centre is, in device pixels.
struct Ink
{
    double total = 0;
    QPointF centre;
};

Ink weighOf(const QImage &image)
{
    const QRgb background = image.pixel(0, 0);
    Ink ink;
    double x = 0;
    double y = 0;
    for (int row = 0; row < image.height(); ++row) {
        for (int column = 0; column < image.width(); ++column) {
            const double weight = channelDifference(image.pixel(column, row), background);
            ink.total += weight;
            x += weight * column;
            y += weight * row;
        }
    }
    if (ink.total > 0)
        ink.centre = QPointF(x / ink.total, y / ink.total);
    return ink;
}

// Counts the paints of a widget and what its text was at each.
class PaintCount : public QObject
{
public:
    explicit PaintCount(QLabel *label)
        : label(label)
    {
        label->installEventFilter(this);
    }
    int paints = 0;
    QString lastPainted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == label && event->type() == QEvent::Paint) {
            ++paints;
            lastPainted = label->text();
        }
        return false;
    }

private:
    QLabel *label;
};

} // namespace

class TestFigureLabel : public QObject
{
    Q_OBJECT

private slots:
    void drawnAsQLabelDraws_data();
    void drawnAsQLabelDraws();
    void leftToQLabel_data();
    void leftToQLabel();
    void burstPaintsOncePerFrame();
    void heldTextKeepsTheOldOnScreen();
    void movedWhileHeldPaintsAtOnce();
};

void TestFigureLabel::drawnAsQLabelDraws_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<qreal>("scale");
    const int centre = Qt::AlignCenter;
    const QColor red(0x8B, 0x00, 0x00);
    QTest::addRow("window MER") << QStringLiteral("12.30 dB") << 90 << QSize(960, 110) << centre << QColor() << 1.0;
    QTest::addRow("negative, red") << QStringLiteral("-11.95 dB") << 90 << QSize(960, 110) << centre << red << 1.0;
    QTest::addRow("odd width") << QStringLiteral("7.41 dB") << 90 << QSize(961, 111) << centre << QColor() << 1.0;
    QTest::addRow("kerned pairs") << QStringLiteral("AVATAR Wo. Ty") << 90 << QSize(960, 110) << centre << red << 1.0;
    QTest::addRow("dish view") << QStringLiteral("12.30 dB") << 211 << QSize(1366, 250) << centre << QColor() << 1.0;
    QTest::addRow("scale 1.5") << QStringLiteral("12.30 dB") << 90 << QSize(960, 110) << centre << red << 1.5;
    QTest::addRow("scale 2") << QStringLiteral("-0.50 dB") << 90 << QSize(960, 110) << centre << QColor() << 2.0;
    QTest::addRow("wider than the label")
        << QStringLiteral("123456789012345678 dB") << 90 << QSize(700, 110) << centre << QColor() << 1.0;
    QTest::addRow("left") << QStringLiteral("Average") << 80 << QSize(500, 120) << int(Qt::AlignLeft | Qt::AlignVCenter)
                          << QColor() << 1.0;
    QTest::addRow("right, bottom") << QStringLiteral("99.99 dB") << 70 << QSize(500, 120)
                                   << int(Qt::AlignRight | Qt::AlignBottom) << red << 1.0;
}

void TestFigureLabel::drawnAsQLabelDraws()
{
    if (!testsupport::realTypeface(QApplication::font()))
        QSKIP("no fonts on the offscreen platform under Wine: every glyph is a box, which is left to Qt to draw");
    QFETCH(QString, text);
    QFETCH(int, pixelSize);
    QFETCH(QSize, size);
    QFETCH(int, alignment);
    QFETCH(QColor, color);
    QFETCH(qreal, scale);
    QLabel plain;
    FigureLabel figure;
    setUp(plain, pixelSize, size, Qt::Alignment(alignment), color);
    setUp(figure, pixelSize, size, Qt::Alignment(alignment), color);
    plain.setText(text);
    figure.setText(text);
    QCOMPARE(figure.sizeHint(), plain.sizeHint());
    QCOMPARE(figure.minimumSizeHint(), plain.minimumSizeHint());
    for (QLabel *label : std::initializer_list<QLabel *> { &plain, &figure }) {
        label->setContentsMargins(3, 5, 7, 9);
        label->setMargin(2);
    }
    QCOMPARE(figure.sizeHint(), plain.sizeHint());
    QCOMPARE(figure.minimumSizeHint(), plain.minimumSizeHint());
    for (QLabel *label : std::initializer_list<QLabel *> { &plain, &figure }) {
        label->setContentsMargins(0, 0, 0, 0);
        label->setMargin(0);
    }

    const qsizetype glyphsBefore = FigureLabel::cachedGlyphs();
    const QImage expected = drawn(plain, scale);
    const QImage actual = drawn(figure, scale);
    // Drawn from glyph images, not by QLabel.
    QVERIFY(FigureLabel::cachedGlyphs() > glyphsBefore);
    QVERIFY(!expected.isNull() && expected.size() == actual.size());

    // The same ink in the same place, to the pixel, and the same pixels but
    // for the antialiasing of an edge an eighth of a pixel away.
    const QRect expectedInk = inkOf(expected);
    const QRect actualInk = inkOf(actual);
    QVERIFY(!expectedInk.isEmpty());
    const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    QVERIFY2(near(expectedInk.left(), actualInk.left()) && near(expectedInk.right(), actualInk.right())
            && near(expectedInk.top(), actualInk.top()) && near(expectedInk.bottom(), actualInk.bottom()),
        qPrintable(QStringLiteral("ink at (%1,%2 %3x%4), QLabel's at (%5,%6 %7x%8)")
                       .arg(actualInk.x())
                       .arg(actualInk.y())
                       .arg(actualInk.width())
                       .arg(actualInk.height())
                       .arg(expectedInk.x())
                       .arg(expectedInk.y())
                       .arg(expectedInk.width())
                       .arg(expectedInk.height())));
    // No pixel turns from ink to background or back, as it would for a
    // glyph half a pixel away or missing. Each glyph lands within an eighth
    // of a pixel of QPainter's place (a quarter at the largest sizes), so the
    // ink's weight and its centre agree.
    const Ink expectedWeight = weighOf(expected);
    const Ink actualWeight = weighOf(actual);
    const int largest = largestDifference(expected, actual);
    qDebug("%s: largest difference %d, ink %.0f against %.0f, centre (%.3f, %.3f) against (%.3f, %.3f)",
        QTest::currentDataTag(), largest, actualWeight.total, expectedWeight.total, actualWeight.centre.x(),
        actualWeight.centre.y(), expectedWeight.centre.x(), expectedWeight.centre.y());
    QVERIFY2(largest <= 100, qPrintable(QString::number(largest)));
    QVERIFY(std::abs(actualWeight.total - expectedWeight.total) <= 0.01 * expectedWeight.total);
    QVERIFY(std::abs(actualWeight.centre.x() - expectedWeight.centre.x()) <= 0.15);
    QVERIFY(std::abs(actualWeight.centre.y() - expectedWeight.centre.y()) <= 0.15);
    // The text's own colour inside the glyphs.
    const QRgb ink = plain.palette().color(QPalette::WindowText).rgb();
    bool solid = false;
    for (int y = actualInk.top(); y <= actualInk.bottom() && !solid; ++y) {
        for (int x = actualInk.left(); x <= actualInk.right() && !solid; ++x)
            solid = actual.pixel(x, y) == ink;
    }
    QVERIFY(solid);
}

void TestFigureLabel::leftToQLabel_data()
{
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("text");
    QTest::addRow("small type") << 30 << true << QStringLiteral("12.30 dB");
    QTest::addRow("disabled") << 90 << false << QStringLiteral("12.30 dB");
    QTest::addRow("two lines") << 90 << true << QStringLiteral("Peak\n12.80 dB");
}

// What the glyph images would not draw as QLabel does is drawn by QLabel.
void TestFigureLabel::leftToQLabel()
{
    QFETCH(int, pixelSize);
    QFETCH(bool, enabled);
    QFETCH(QString, text);
    QWidget parent;
    parent.resize(960, 250);
    QLabel plain(&parent);
    FigureLabel figure(&parent);
    for (QLabel *label : std::initializer_list<QLabel *> { &plain, &figure }) {
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        label->resize(960, 250);
        label->setEnabled(enabled);
    }
    plain.setText(text);
    figure.setText(text);
    QCOMPARE(drawn(figure, 1), drawn(plain, 1));
}

void TestFigureLabel::burstPaintsOncePerFrame()
{
    QWidget window;
    window.resize(960, 140);
    FigureLabel figure(&window);
    setUp(figure, 90, QSize(960, 110), Qt::AlignCenter, QColor());
    figure.setText(QStringLiteral("10.00 dB"));
    PaintCount count(&figure);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(count.paints > 0);
    QTRY_VERIFY(!figure.holdsPaint());

    // A report in every pass of the event loop, as under a flood: the label
    // paints once a frame at most, and ends with the last text.
    const int before = count.paints;
    QElapsedTimer clock;
    clock.start();
    QString last;
    for (int i = 0; i < 300; ++i) {
        last = QStringLiteral("%1 dB").arg(10 + i / 100.0, 0, 'f', 2);
        figure.setText(last);
        QCoreApplication::processEvents();
    }
    const qint64 frames = clock.nsecsElapsed() / figure.frameInterval().count();
    const int burst = count.paints - before;
    QVERIFY2(burst <= frames + 1, qPrintable(QStringLiteral("%1 paints in %2 frames").arg(burst).arg(frames)));
    QTRY_COMPARE(count.lastPainted, last);
    QVERIFY(!figure.holdsPaint());
    QCOMPARE(figure.text(), last);

    // A text set long after the last paint is painted in the next pass.
    QTest::qWait(int(2 * figure.frameInterval().count() / 1000000));
    figure.setText(QStringLiteral("99.99 dB"));
    QVERIFY(!figure.holdsPaint());
    const int settled = count.paints;
    QTRY_VERIFY(count.paints > settled);
    QCOMPARE(count.lastPainted, QStringLiteral("99.99 dB"));
}

// What is on the screen in the label's place.
QImage onScreen(QWidget &window, QWidget &label)
{
    return window.screen()->grabWindow(window.winId()).toImage().copy(QRect(label.pos(), label.size()));
}

// Sets `text` right after a paint of `window` showing `shown`, so that it is
// held (a machine that stalls for a frame between the two lines gets
// another go).
bool holdText(QWidget &window, FigureLabel &figure, const QString &shown, const QString &text)
{
    for (int attempt = 0; attempt < 10 && !figure.holdsPaint(); ++attempt) {
        if (!QTest::qWaitFor([&] { return !figure.holdsPaint(); }))
            return false;
        figure.setText(shown);
        window.repaint();
        figure.setText(text);
    }
    return figure.holdsPaint();
}

// While a text waits for the end of the frame, a repaint of the window (an
// expose, something over the label) leaves the label as it was painted
// last, not blank; then the new text follows.
void TestFigureLabel::heldTextKeepsTheOldOnScreen()
{
    if (!testsupport::realTypeface(QApplication::font()))
        QSKIP("no fonts on the offscreen platform under Wine: every glyph is a box, which is left to Qt to draw");
    QWidget window;
    window.resize(960, 140);
    FigureLabel figure(&window);
    setUp(figure, 90, QSize(960, 110), Qt::AlignCenter, QColor());
    figure.setText(QStringLiteral("10.00 dB"));
    PaintCount count(&figure);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(count.lastPainted, QStringLiteral("10.00 dB"));
    QTRY_VERIFY(!figure.holdsPaint());
    const QImage old = onScreen(window, figure);
    QVERIFY(!inkOf(old).isEmpty());

    QVERIFY(holdText(window, figure, QStringLiteral("10.00 dB"), QStringLiteral("11.00 dB")));
    window.repaint();
    QCOMPARE(onScreen(window, figure), old);
    QCOMPARE(count.lastPainted, QStringLiteral("10.00 dB"));

    QTRY_COMPARE(count.lastPainted, QStringLiteral("11.00 dB"));
    QVERIFY(!figure.holdsPaint());
    QTRY_VERIFY(onScreen(window, figure) != old);
    QLabel plain;
    setUp(plain, 90, QSize(960, 110), Qt::AlignCenter, QColor());
    plain.setText(QStringLiteral("11.00 dB"));
    QVERIFY(largestDifference(onScreen(window, figure), drawn(plain, 1)) <= 80);
}

// A held label that moves or is resized paints at once where it is now.
void TestFigureLabel::movedWhileHeldPaintsAtOnce()
{
    QWidget window;
    window.resize(960, 160);
    FigureLabel figure(&window);
    setUp(figure, 90, QSize(960, 110), Qt::AlignCenter, QColor());
    figure.setText(QStringLiteral("10.00 dB"));
    PaintCount count(&figure);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(count.lastPainted, QStringLiteral("10.00 dB"));
    QVERIFY(holdText(window, figure, QStringLiteral("10.00 dB"), QStringLiteral("11.00 dB")));
    figure.move(0, 30);
    QVERIFY(!figure.holdsPaint());
    window.repaint();
    QCOMPARE(count.lastPainted, QStringLiteral("11.00 dB"));
    QVERIFY(!inkOf(onScreen(window, figure)).isEmpty());
}

QUARNEL_TEST_MAIN(TestFigureLabel)
#include "tst_figure_label.moc"
