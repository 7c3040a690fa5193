// How large the page's parts are drawn for where they are read from: in a
// window everything keeps its usual size; in full screen, the dish view read
// from a ladder or across the dish, the figures fill the height, and the
// "Waiting" page and the sheets grow with the screen's height.
#pragma once

#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QLabel;
class QWidget;
QT_END_NAMESPACE

namespace monitor {
class CalibrationWidget;
} // namespace monitor
class SettingsSheet;
class ShareSheet;

class DishSizing
{
public:
    // Sizes the parts of `page` for the window it is in. The page keeps them
    // all, and calls fit() whenever that window's size or state changes.
    DishSizing(QWidget *page, QLabel *waiting);

    // The settings sheet, once it is first opened.
    void setSheet(SettingsSheet *settings);
    // The share sheet, once sharing is first switched on.
    void setShareSheet(ShareSheet *share);
    // The view, once the address is known and the main page exists.
    void setView(monitor::CalibrationWidget *view);
    // Every part at the size for the window as it is now.
    void fit();

    // The settings sheet's size in the dish view on a screen `height` pixels
    // tall; 1 is its size in a window.
    static double sheetScale(int height);

private:
    QWidget *page = nullptr;
    SettingsSheet *sheet = nullptr;
    ShareSheet *shareSheet = nullptr;
    QLabel *waiting = nullptr;
    monitor::CalibrationWidget *view = nullptr;
};
