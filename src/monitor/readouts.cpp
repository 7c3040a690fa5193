/*
 * Turns one raw message into the texts of the rows. Decoding comes first, and only a decoded
 * message reaches the statistics and the formatters.
 */
#include "readouts.h"

#include "status_message.h"

namespace monitor {

std::optional<TakenMessage> takeStatusMessage(MerStatistics &statistics, QByteArrayView utf8)
{
    const std::optional<StatusMessage> decoded = decodeStatusMessage(utf8);
    if (!decoded)
        return std::nullopt;

    // Counted here, once per arriving message; showing it again never counts.
    const MerStatistics::StepResult step = statistics.step(decoded->mer);
    // windowFull() is read after the step, so the sample that fills the window already reports it
    // full.
    return TakenMessage {
        Readouts {
            formatMer(decoded->mer),
            formatAverage(step.average),
            statistics.windowFull(),
            demodStateName(decoded->demodState),
            formatFrequency(decoded->frequency),
        },
        step.trendChanged,
    };
}

} // namespace monitor
