#include "my_app.h"

#include "my_home_page.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QLocale>
#include <QPalette>
#include <QPixmap>
#include <QScreen>

namespace {

// Fits the top bar, all five readout rows and the chart on a 1366x768 screen;
// on a smaller screen (or at a large scale) the window takes the available
// area and the rows scroll.
constexpr QSize defaultWindowSize(960, 700);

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
    // Read as PNG by name: QIcon::addFile would find out the format by
    // loading every image format plugin there is.
    QIcon icon;
    for (const char *size : { "32x32", "64x64", "256x256" }) {
        QImageReader reader(
            QStringLiteral(":/quarnel/%1/apps/io.github.quarnel.DishCalibration.png").arg(QLatin1String(size)),
            QByteArrayLiteral("png"));
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    QApplication::setWindowIcon(icon);
    QApplication::setPalette(bluePalette());

    homePage = std::make_unique<MyHomePage>(title);
    homePage->setWindowTitle(title);
    homePage->resize(defaultWindowSize.boundedTo(homePage->screen()->availableGeometry().size()));
}

MyApp::~MyApp() = default;

void MyApp::show()
{
    homePage->show();
}
