#include "dish_sizing.h"

#include "calibration_widget.h"
#include "dish_type.h"
#include "settings_sheet.h"
#include "share_sheet.h"

#include <QFont>
#include <QLabel>
#include <QWidget>

namespace {

// The settings sheet in the dish view, at 1366x768: 2.75 times its size in a
// window, which puts its 12 px text at 33 px and its 22 px buttons at 61 px,
// large enough to read and hit from a step back; other screens scale it by
// their height, as the rest of the dish view.
constexpr double dishSheetScaleAt768 = 2.75;

} // namespace

DishSizing::DishSizing(QWidget *page, QLabel *waiting)
    : page(page)
    , waiting(waiting)
{ }

void DishSizing::setSheet(SettingsSheet *settings)
{
    sheet = settings;
}

void DishSizing::setShareSheet(ShareSheet *share)
{
    shareSheet = share;
}

void DishSizing::setView(monitor::CalibrationWidget *calibration)
{
    view = calibration;
}

double DishSizing::sheetScale(int height)
{
    return dishSheetScaleAt768 * height / monitor::dishReferenceHeight;
}

void DishSizing::fit()
{
    // From a ladder the figures must be as large as the screen allows, and
    // what the window shows besides them readable from there too.
    const QWidget *window = page->window();
    const bool dishView = window->isFullScreen();
    const int height = window->height();
    if (sheet)
        sheet->setScale(dishView ? sheetScale(height) : 1.0);
    if (shareSheet)
        shareSheet->setScale(dishView ? sheetScale(height) : 1.0);
    // In a window "Waiting" is what the status pages' first line would say,
    // in their type: the one font the first frame sets up for either.
    waiting->setFont(dishView ? monitor::dishHeadlineFont(page->font(), monitor::dishCapHeight(height))
                              : monitor::CalibrationWidget::statusFont(page->font()));
    if (view)
        view->setFillsHeight(dishView);
}
