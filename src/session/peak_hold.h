// Peak hold: the highest MER seen since it was started, as hardware meters
// keep it, so a sweep past the best position still shows where the best was.
#pragma once

#include <QString>

#include <optional>

namespace monitor {

class PeakHold
{
public:
    // Forgets the peak; the next MER taken starts it again.
    void restart() { peak.reset(); }
    // Takes one message's MER as sent (tenths of a dB); a negative one (no
    // lock) is no peak.
    void take(double rawMer);

    // "Peak 12.30 dB", or "Peak —" before the first MER of a lock.
    QString text() const;

private:
    std::optional<double> peak;
};

} // namespace monitor
