/*
 * Builds one fixed JSON report and overwrites digits inside it for each message, so its length and
 * the offsets found at construction stay valid. The constructor finds the placeholders, stamp()
 * writes over them, and sentNsOf() reads the send time back out of received bytes. Send times come
 * from nowNs(), and a receiver in the same process subtracts them from a later reading to get a
 * latency.
 */
#include "status_report.h"

#include <QString>

#include <chrono>

namespace {

// The largest 64-bit value, 18446744073709551615, has 20 digits; the S and T runs in the template
// must be this long too.
constexpr int stampDigits = 20;
// Ends with the value's opening quote, so the first digit follows the match directly.
constexpr char sentNsKey[] = "\"sent_ns\":\"";

// The members a receiver's report carries besides the three the meter reads:
// tuning, modulation, a few constellation points and the transport stream.
// The "bench" member is the one the meter ignores.
constexpr char reportTemplate[]
    = R"({"bench":{"seq":"SSSSSSSSSSSSSSSSSSSS","sent_ns":"TTTTTTTTTTTTTTTTTTTT"},)"
      R"("type":"status","timestamp":1718000000123,"packet":{"rx":{)"
      R"("demod_state":4,"frequency":10714250000,"mer":MMM,)"
      R"("symbolrate":22000000,"symbolrate_requested":22000000,)"
      R"("modcod":{"name":"8PSK 3/4","index":13,"pilots":true,"frame":"normal",)"
      R"("rolloff":0.35,"spectral_inversion":false},)"
      R"("carrier_offset":-1250,"lnb_voltage":18,"lnb_22khz":true,)"
      R"("agc":{"agc1":2840,"agc2":312,"rf_level_dbm":-48.5,"lna_gain":7},)"
      R"("power":{"i":92,"q":95},"ber":0.00000123,"errors_uncorrected":0,)"
      R"("constellation":[[12,-80],[-77,10],[80,15],[-9,78],[55,57],[-58,-54],)"
      R"([60,-52],[-51,61],[14,82],[-83,-6],[79,-11],[7,-79],[50,55],[-56,-60],)"
      R"([57,-49],[-49,56]],"tuner":{"name":"internal","temperature_c":41.5}},)"
      R"("tx":{"enabled":false},"ts":{"null_ratio":12,"bitrate":44712000,)"
      R"("service_provider":"Quarnel Test Provider","service_name":"Quarnel Demo HD",)"
      R"("pmt_version":3,"pcr_pid":256,"continuity_errors":0,"pids":[)"
      R"({"pid":0,"type":"PAT","bitrate":15000},{"pid":17,"type":"SDT","bitrate":3000},)"
      R"({"pid":256,"type":"video","codec":"H.265","bitrate":38000000,"width":1920,"height":1080},)"
      R"({"pid":257,"type":"audio","codec":"AAC","bitrate":192000,"language":"eng"},)"
      R"({"pid":258,"type":"audio","codec":"AC-3","bitrate":384000,"language":"deu"},)"
      R"({"pid":259,"type":"subtitle","codec":"DVB","bitrate":12000,"language":"eng"},)"
      R"({"pid":4096,"type":"PMT","bitrate":2000},{"pid":8191,"type":"null","bitrate":5360000}],)"
      R"("services":[{"id":1,"name":"Quarnel Demo HD","type":"digital television","encrypted":false,)"
      R"("components":[256,257,258,259]},{"id":2,"name":"Quarnel Radio","type":"digital radio",)"
      R"("encrypted":false,"components":[260]}],"tables":{"pat":{"version":1,"crc":"8a7c3f21"},)"
      R"("sdt":{"version":5,"crc":"1b2e90aa"},"nit":{"version":2,"crc":"77f0c1d4"}}},)"
      R"("system":{"uptime_s":86421,"firmware":"2.4.1","cpu_load":0.23,"temperature_c":52.0,)"
      R"("fan_rpm":2140,"clients":1,"messages_sent":123456}}})";

// Fills the field from the right, padding with zeros and dropping digits that do not fit: 42 in
// three digits becomes 042, 1234 becomes 234. The caller must make sure the field lies inside
// text.
void writeDigits(QByteArray &text, qsizetype at, std::uint64_t value, int digits)
{
    for (int d = digits - 1; d >= 0; --d) {
        text[at + d] = char('0' + value % 10);
        value /= 10;
    }
}

} // namespace

StatusReport::StatusReport()
    : text(reportTemplate)
{
    // The searches must come before the first stamp, which overwrites the letters they look for.
    sequenceAt = text.indexOf("SSSS");
    sentAt = text.indexOf("TTTT");
    merAt = text.indexOf("MMM");
    // Without this the MER would still be the bare letters MMM, which is not valid JSON.
    stamp(0, 0, 100);
}

void StatusReport::stamp(std::uint64_t sequence, std::uint64_t sentNs, int mer)
{
    writeDigits(text, sequenceAt, sequence, stampDigits);
    writeDigits(text, sentAt, sentNs, stampDigits);
    // Below 100 the padding would give a leading zero, such as 087, which JSON does not allow in a
    // number.
    writeDigits(text, merAt, std::uint64_t(mer), 3);
}

std::uint64_t StatusReport::sentNsOf(const QByteArray &text)
{
    // In a stamped report the key starts at byte 39 and the digits fill bytes 50 to 69, well
    // within 160.
    const QByteArray head = text.left(160);
    const qsizetype key = head.indexOf(sentNsKey);
    // sizeof counts the terminating NUL, hence the - 1. A stamp cut off by the end of head gives 0
    // instead of a read past it.
    if (key < 0 || key + qsizetype(sizeof sentNsKey) - 1 + stampDigits > head.size())
        return 0;
    std::uint64_t value = 0;
    for (qsizetype at = key + qsizetype(sizeof sentNsKey) - 1, end = at + stampDigits; at < end; ++at)
        value = value * 10 + std::uint64_t(head[at] - '0');
    return value;
}

// The steady clock is not moved by changes to the system time, but its epoch is arbitrary, so only
// differences between readings mean anything.
std::uint64_t nowNs()
{
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
