#include "my_app.h"

#include "my_home_page.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QResource>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Fits the top bar, all five readout rows and the chart on a 1366x768 screen
// with a panel; where the screen's free area is smaller (a small screen, a
// large scale) the window takes what there is, and the chart gives up height
// before any row does.
constexpr QSize defaultWindowSize(960, 700);

// Puts the window, frame and all, inside its screen's free area (what panels
// and taskbars leave): moved in where the area holds it, smaller where it
// does not. Left alone when maximised or full screen, which the window system
// fits itself.
void fitIntoFreeArea(QWidget *window)
{
    QWindow *handle = window->windowHandle();
    if (!handle || !handle->screen() || (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QRect area = handle->screen()->availableGeometry();
    const QMargins margins = handle->frameMargins();
    const QSize frameAround(margins.left() + margins.right(), margins.top() + margins.bottom());
    // At a fractional scale each side of the frame is rounded to whole
    // logical pixels, and may be a device pixel wider on the screen: a window
    // made smaller keeps one logical pixel spare for that. One that fits as
    // it is keeps its size.
    const qreal ratio = handle->devicePixelRatio();
    const int spare = qFuzzyCompare(ratio, std::round(ratio)) ? 0 : 1;
    QSize size = window->size();
    if (size.width() + frameAround.width() > area.width())
        size.setWidth(area.width() - frameAround.width() - spare);
    if (size.height() + frameAround.height() > area.height())
        size.setHeight(area.height() - frameAround.height() - spare);
    // No smaller than the window's own minimum, on a screen too small even
    // for that: then its top left corner at least is in sight.
    size = size.expandedTo(window->minimumSize());
    const QSize frameSize = size + frameAround;
    const QPoint at = window->frameGeometry().topLeft();
    const QPoint inside(std::max(area.left(), std::min(at.x(), area.left() + area.width() - frameSize.width())),
        std::max(area.top(), std::min(at.y(), area.top() + area.height() - frameSize.height())));
    if (size != window->size())
        window->resize(size);
    if (inside != at)
        window->move(inside);
}

// The frame is known only once the window system has framed the window (an
// X11 window manager does it as the window is mapped), so the fit waits for
// the window's first exposure, and is done once: after that, where the window
// goes and how large it is are the user's.
class FitWhenFramed : public QObject
{
public:
    explicit FitWhenFramed(QWidget *window)
        : QObject(window)
        , window(window)
    {
        window->windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && window->windowHandle()->isExposed()) {
            watched->removeEventFilter(this);
            fitIntoFreeArea(window);
            deleteLater();
        }
        return false;
    }

private:
    QWidget *window;
};

// The window icon, each size read when first asked for: a window system
// takes the small ones with the window (X11 every size the icon says it
// has), and the 256 px, the one the launcher and the installer show, is
// decoded only where a larger size is asked for. The small ones are the
// PNGs' pixels, kept raw so that opening the window decodes no PNG; the
// large one is read as PNG by name: QIcon::addFile would find out the format
// by loading every image format plugin there is, and would decode every file
// at once.
class WindowIconEngine : public QIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        const QPixmap image = pixmap(rect.size() * ratio, mode, state);
        painter->drawPixmap(rect, image);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = sides[fileFor(size)];
        return QSize(side, side).boundedTo(size);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        if (size.isEmpty())
            return QPixmap();
        const std::size_t file = fileFor(size);
        if (read[file].isNull())
            read[file] = readSide(sides[file]);
        const QSize wanted = actualSize(size, QIcon::Normal, QIcon::Off);
        if (read[file].size() == wanted)
            return read[file];
        return read[file].scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return { QSize(sides[0], sides[0]), QSize(sides[1], sides[1]) };
    }

    QIconEngine *clone() const override { return new WindowIconEngine(*this); }

private:
    static QPixmap readSide(int side)
    {
        if (side < largestSide) {
            const QResource raw(QStringLiteral(":/quarnel/window/%1x%1.rgba").arg(side));
            const QByteArray pixels = raw.uncompressedData();
            if (pixels.size() != qsizetype(side) * side * 4)
                return QPixmap();
            return QPixmap::fromImage(QImage(
                reinterpret_cast<const uchar *>(pixels.constData()), side, side, side * 4, QImage::Format_RGBA8888));
        }
        QImageReader reader(QStringLiteral(":/quarnel/%1x%1/apps/io.github.quarnel.DishCalibration.png").arg(side),
            QByteArrayLiteral("png"));
        reader.setAutoDetectImageFormat(false);
        return QPixmap::fromImage(reader.read());
    }

    // The smallest file at least as large as asked for, else the largest.
    std::size_t fileFor(const QSize &size) const
    {
        const int asked = std::max(size.width(), size.height());
        std::size_t file = 0;
        while (file + 1 < std::size(sides) && sides[file] < asked)
            ++file;
        return file;
    }

    static constexpr int sides[] = { 32, 64, 256 };
    static constexpr int largestSide = sides[std::size(sides) - 1];
    QPixmap read[std::size(sides)];
};

QPalette bluePalette()
{
    QPalette palette = QApplication::palette();
    const QColor primary(0x15, 0x65, 0xC0);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, primary);
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(0x1A, 0x1A, 0x1A));
    palette.setColor(QPalette::Text, QColor(0x1A, 0x1A, 0x1A));
    palette.setColor(QPalette::Button, QColor(0xE3, 0xF2, 0xFD));
    palette.setColor(QPalette::ButtonText, QColor(0x0D, 0x47, 0xA1));
    return palette;
}

} // namespace

MyApp::MyApp(QObject *parent)
    : QObject(parent)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setApplicationDisplayName(title);
    // Ties the window to its launcher entry, e.g. on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quarnel.DishCalibration"));
    QApplication::setWindowIcon(QIcon(new WindowIconEngine));
    QApplication::setPalette(bluePalette());

    homePage = std::make_unique<MyHomePage>(title);
    homePage->setWindowTitle(title);
    homePage->resize(defaultWindowSize.boundedTo(homePage->screen()->availableGeometry().size()));
}

MyApp::~MyApp() = default;

void MyApp::show()
{
    homePage->show();
    if (homePage->windowHandle()->isExposed())
        fitIntoFreeArea(homePage.get());
    else
        new FitWhenFramed(homePage.get());
}
