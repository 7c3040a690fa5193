// How far apart two pictures of the same thing are, channel by channel.
#pragma once

#include <QImage>
#include <QRgb>

#include <algorithm>
#include <cstdlib>

namespace testsupport {

// The largest of the red, green and blue differences of two pixels.
inline int channelDifference(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
}

// The largest channel difference over two images of one size.
inline int largestDifference(const QImage &one, const QImage &other)
{
    int largest = 0;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x)
            largest = std::max(largest, channelDifference(one.pixel(x, y), other.pixel(x, y)));
    }
    return largest;
}

} // namespace testsupport
