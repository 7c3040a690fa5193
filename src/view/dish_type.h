// Type sizes of the dish view: full screen, read from about three metres.
//
// A character read from 3 m needs about 14 mm of capital height (16 minutes
// of arc), which is 61 px on a 14-inch 1366x768 laptop screen. Other screens
// scale it by their height, as the view itself does.
#pragma once

#include <QFont>

namespace monitor {

// Capital height of the status pages' first lines at 1366x768.
inline constexpr double dishCapHeightAt768 = 61;
inline constexpr int dishReferenceHeight = 768;

// The capital height the dish view's headlines need on a screen (or a full
// screen window) `screenHeight` pixels tall.
double dishCapHeight(int screenHeight);

// The smallest pixel size at which `font` has capitals at least `capHeight`
// pixels tall.
int pixelSizeForCapHeight(QFont font, double capHeight);

// `font` in capitals, bold and at least `capHeight` pixels tall: a headline
// of the dish view. The text itself keeps its case.
QFont dishHeadlineFont(QFont font, double capHeight);

} // namespace monitor
