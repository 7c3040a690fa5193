/*
 * Mixes colours and measures their contrast by luminance, so that a palette's text can be faded
 * towards its background as far as legibility allows.
 */
#include "view_colors.h"

#include <algorithm>
#include <cmath>

namespace monitor {

namespace {

double luminance(const QColor &color)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

} // namespace

// A fraction of 0 gives `from`, 1 gives `to`; alpha is dropped. An eighth of the way from white to
// black is 223 in each channel.
QColor blend(const QColor &from, const QColor &to, double fraction)
{
    const auto channel = [fraction](int a, int b) { return qRound(a + (b - a) * fraction); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

// The same in either order: 1 for equal colours, 21 for black on white.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor mutedColor(const QPalette &palette)
{
    const QColor text = palette.color(QPalette::WindowText);
    const QColor background = palette.color(QPalette::Window);
    // Faintest first, so the first mix to reach 3:1 wins. Black on white passes at 45 percent:
    // grey 115, about 4.7:1.
    for (int percent = 45; percent > 0; percent -= 5) {
        const QColor faded = blend(text, background, percent / 100.0);
        if (contrastRatio(faded, background) >= 3)
            return faded;
    }
    // Even a 5 percent fade falls short of 3:1, so the text stays unfaded.
    return text;
}

} // namespace monitor
