// Whether the sizes a test measures come from a real typeface.
#pragma once

#include <QFont>
#include <QFontMetricsF>

namespace testsupport {

// The offscreen platform under Wine finds no fonts and draws every glyph as
// a box as tall and as wide as its pixel size: what depends on a typeface's
// proportions (capitals shorter than the line, digits narrower than tall)
// cannot be measured there.
inline bool realTypeface(QFont font)
{
    font.setPixelSize(100);
    return QFontMetricsF(font).capHeight() < 95;
}

} // namespace testsupport
