// What the calibration view does with one status message short of touching
// its widgets: decoding, the statistics step and the texts of the rows. Kept
// apart from the widget so it can be tested and measured without a window.
#pragma once

#include "mer_statistics.h"

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace monitor {

// The texts of the readout rows for one message.
struct Readouts
{
    QString mer;
    QString average;
    bool windowFull = false;
    QString state;
    QString frequency;
};

struct TakenMessage
{
    Readouts readouts;
    // The trend gained a point, so the chart has something new to draw.
    bool trendChanged = false;
};

// Decodes `utf8` and, for a usable message, runs the statistics step once and
// makes the row texts. Returns nothing for an unusable message, which leaves
// the statistics untouched.
std::optional<TakenMessage> takeStatusMessage(MerStatistics &statistics, QByteArrayView utf8);

} // namespace monitor
