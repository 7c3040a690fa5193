// Feeds arbitrary bytes through everything one received text message goes
// through before it reaches a label: decoding, the statistics step and the
// texts of the rows. Besides crashes and undefined behaviour it traps on the
// few promises the rows rely on.
#include "mer_statistics.h"
#include "readouts.h"
#include "status_message.h"

#include <QTimeZone>

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace monitor;

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool endsWith(const QString &text, const char *suffix)
{
    return text.endsWith(QLatin1String(suffix));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<monitor::StatusMessage> message = monitor::decodeStatusMessage(bytes);
    if (!message)
        return 0;

    // A clock that moves a second per reading, so that every third step takes
    // a trend point; fixed, so that a finding replays.
    qint64 tick = 0;
    MerStatistics statistics(
        [&tick] { return QDateTime::fromMSecsSinceEpoch(1700000000000 + 1000 * tick++, QTimeZone::utc()); });

    // Enough readings to fill the window and push the first one out again.
    MerStatistics::StepResult step;
    for (std::size_t i = 0; i <= MerStatistics::windowSize; ++i)
        step = statistics.step(message->mer);

    require(statistics.merSamples.size() <= MerStatistics::windowSize);
    require(statistics.merTrend.size() <= MerStatistics::trendLength);
    if (message->mer >= 0 && std::isfinite(message->mer)) {
        require(statistics.windowFull());
        require(!std::isnan(step.average));
    }
    if (message->mer < 0)
        require(statistics.merSamples.empty() && std::isnan(step.average));

    require(endsWith(monitor::formatMer(message->mer), " dB"));
    require(endsWith(monitor::formatAverage(step.average), " dB"));
    const QString state = monitor::demodStateName(message->demodState);
    require(!state.isEmpty());
    require(endsWith(monitor::formatFrequency(message->frequency), " Hz"));
    return 0;
}
