// What the alignment tone costs: CPU time of the whole meter (MyApp as main
// builds it, offscreen) while a loopback receiver sends ten reports a second,
// first with the tone off, then on; and resident memory in both. Needs a
// sound server (scripts/bench starts a private one with a null sink), or the
// tone cannot be switched on and only the "off" figures are printed. The tone
// plays in Qt's push mode from the tone plugin, loaded at the click.
#include "calibration_widget.h"
#include "loopback_peer.h"
#include "meter_observer.h"
#include "my_app.h"
#include "my_home_page.h"
#include "process_stats.h"
#include "tone_player.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop for `ms` without waking it for anything of its own.
void idleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Cost
{
    double cpuPercent = 0;
    double residentMib = 0;
};

Cost measure(double seconds)
{
    const double cpuStart = processCpuSeconds();
    idleFor(int(seconds * 1000));
    return { (processCpuSeconds() - cpuStart) / seconds * 100, double(procstats::residentKib(getpid())) / 1024.0 };
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir settingsRoot;
    qputenv("XDG_CONFIG_HOME", settingsRoot.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quarnel"));
    QApplication::setApplicationName(QStringLiteral("DishCalibration"));
    double seconds = 10;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--seconds"))
            seconds = arguments[i + 1].toDouble();
    }

    PeerThread peer;
    if (!seedReceiverAddress(settingsRoot.path(), peer.url()))
        return 1;

    MyApp app;
    app.show();
    MyHomePage *page = app.home();
    if (!runUntil([&] { return peer.peer()->handshakes > 0 && page->tonePlayer(); }, 10000)) {
        std::fprintf(stderr, "the meter never connected to %s\n", qPrintable(peer.url()));
        return 1;
    }
    // Enough reports for both stretches and the settling around them.
    peer.post([receiver = peer.peer(), count = qint64(seconds * 2 + 10) * 10] { receiver->pace(count, 10); });
    idleFor(2000);

    const Cost off = measure(seconds);
    std::printf("TONE off, 10 msg/s: %.2f%% of one core, %.1f MiB resident\n", off.cpuPercent, off.residentMib);

    // The sound outputs are looked for only now, when the tone is first
    // switched on.
    page->alignmentToneButton()->click();
    if (!page->tonePlayer()->outputAvailable()) {
        std::printf("TONE on: not measured, no sound output (set PULSE_SERVER, as scripts/bench does)\n");
        return 0;
    }
    if (!page->tonePlayer()->deviceOpen()) {
        std::fprintf(stderr, "the tone did not switch on\n");
        return 1;
    }
    idleFor(1000);
    const Cost on = measure(seconds);
    std::printf("TONE on, 10 msg/s: %.2f%% of one core (%+.2f%% for the tone; target < 1), %.1f MiB resident (%+.1f)\n",
        on.cpuPercent, on.cpuPercent - off.cpuPercent, on.residentMib, on.residentMib - off.residentMib);
    return 0;
}
