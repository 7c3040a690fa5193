#include "peak_hold.h"

#include "readouts.h"

namespace monitor {

void PeakHold::take(double rawMer)
{
    // Without a lock the receiver reports a negative MER: nothing to peak.
    if (rawMer < 0)
        return;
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
