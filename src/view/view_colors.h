// Colours the view derives from the window's palette, so that they follow a
// light or a dark scheme.
#pragma once

#include <QColor>
#include <QPalette>

namespace monitor {

// `fraction` of the way from one colour to the other.
QColor blend(const QColor &from, const QColor &to, double fraction);

// Contrast ratio of two colours as WCAG 2 defines it (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);

// What is no longer live (figures and a trend the receiver has stopped
// feeding): the text colour faded toward the window, plainly not the live
// text, yet at least 3:1 against the window, what large type and graphics
// need to be seen. A palette whose text is already faint gets less fading.
QColor mutedColor(const QPalette &palette);

} // namespace monitor
