#include "dish_type.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace monitor {

double dishCapHeight(int screenHeight)
{
    return dishCapHeightAt768 * screenHeight / dishReferenceHeight;
}

int pixelSizeForCapHeight(QFont font, double capHeight)
{
    // Hinting may draw the capitals a pixel shorter than the font's metrics
    // say (60 px of ink for 61 promised): a pixel to spare.
    capHeight += 1;
    // Close to linear, but hinting rounds the capitals to whole pixels: start
    // from the ratio at a large size and step up until it is reached.
    font.setPixelSize(200);
    const double ratio = QFontMetricsF(font).capHeight() / 200;
    int pixels = std::max(1, int(std::floor(capHeight / ratio)));
    for (; pixels < 4 * int(std::ceil(capHeight)) + 16; ++pixels) {
        font.setPixelSize(pixels);
        if (QFontMetricsF(font).capHeight() >= capHeight)
            return pixels;
    }
    return pixels;
}

QFont dishHeadlineFont(QFont font, double capHeight)
{
    font.setCapitalization(QFont::AllUppercase);
    font.setBold(true);
    font.setPixelSize(pixelSizeForCapHeight(font, capHeight));
    return font;
}

} // namespace monitor
