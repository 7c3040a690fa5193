// What one status message costs the meter short of its widgets (decoding,
// the statistics step, the row texts) against the floor of parsing the same
// bytes with QJsonDocument alone. Prints the ratios of the medians at the end.
#include "readouts.h"
#include "status_report.h"

#include <QJsonDocument>
#include <QString>

#include <benchmark/benchmark.h>
#include <map>
#include <string>

using namespace monitor;

namespace {

QByteArray sampleBytes()
{
    StatusReport report;
    report.stamp(42, 1234567890, 123);
    return report.bytes();
}

void bareParse(benchmark::State &state)
{
    const QByteArray bytes = sampleBytes();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(bareParse);

// One statistics step alone, with the clock the view uses.
void statisticsStep(benchmark::State &state)
{
    MerStatistics statistics;
    for (auto _ : state) {
        auto step = statistics.step(123);
        benchmark::DoNotOptimize(step);
    }
}
BENCHMARK(statisticsStep);

// From the UTF-8 bytes, as a caller with bytes in hand would.
void meterWorkFromBytes(benchmark::State &state)
{
    const QByteArray bytes = sampleBytes();
    MerStatistics statistics;
    for (auto _ : state) {
        auto taken = monitor::takeStatusMessage(statistics, bytes);
        benchmark::DoNotOptimize(taken);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(meterWorkFromBytes);

// From the QString that ws::WebSocket::textMessageReceived hands over, as the
// calibration view received it before it was handed the bytes themselves
// (textMessageBytesReceived): the cost of the round trip it no longer makes.
void meterWorkFromText(benchmark::State &state)
{
    const QString text = QString::fromUtf8(sampleBytes());
    MerStatistics statistics;
    for (auto _ : state) {
        auto taken = monitor::takeStatusMessage(statistics, text.toUtf8());
        benchmark::DoNotOptimize(taken);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(meterWorkFromText);

// Keeps the median CPU time of every benchmark while showing the usual
// table. CPU time rather than wall time: on a shared machine the wall clock
// also counts the time other processes held the core.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    // Tabular without colour: the output is meant to be read in logs too.
    MedianReporter()
        : ConsoleReporter(OO_Tabular)
    { }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedCPUTime();
            else if (run.run_type == Run::RT_Iteration && !medians.contains(run.run_name.function_name))
                singles[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double timeOf(const std::string &name) const
    {
        const auto found = medians.find(name);
        if (found != medians.end())
            return found->second;
        const auto single = singles.find(name);
        return single == singles.end() ? 0 : single->second;
    }

private:
    std::map<std::string, double> medians;
    std::map<std::string, double> singles;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double floor = reporter.timeOf("bareParse");
    if (floor <= 0)
        return 0;
    std::printf("\nmessage size: %lld bytes\n", static_cast<long long>(sampleBytes().size()));
    for (const char *name : { "meterWorkFromBytes", "meterWorkFromText" }) {
        const double time = reporter.timeOf(name);
        if (time > 0)
            std::printf("%-20s %.2fx the bare parse (target: at most 1.5x)\n", name, time / floor);
    }
    return 0;
}
