/*
 * Keeps the highest raw MER taken since the last restart and words it for display.
 */
#include "peak_hold.h"

#include "readouts.h"

namespace monitor {

void PeakHold::take(double rawMer)
{
    if (!peak || rawMer > *peak)
        peak = rawMer;
}

QString PeakHold::text() const
{
    if (!peak)
        return QStringLiteral("Peak \u2014");
    return QStringLiteral("Peak ") + formatMer(*peak);
}

} // namespace monitor
