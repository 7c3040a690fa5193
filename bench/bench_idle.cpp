// Wake-ups of the real meter while nothing happens: once with a connection
// open and no messages, once with nothing to connect to, and once with a
// receiver that sent a few messages and then fell silent. Counts the context
// switches of all its threads over a quiet stretch: the first two should
// hardly be switched at all; a silent receiver's line counts whole seconds,
// so about one a second.
#include "loopback_peer.h"
#include "meter_observer.h"
#include "process_stats.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Quiet
{
    double perSecond = 0;
    QList<procstats::ThreadSwitches> before, after;
};

// Starts the meter seeded with `address`, waits until `ready`, lets it settle
// for `settleMs`, then counts for `seconds`.
Quiet measure(const QString &meter, const QString &address, const std::function<bool()> &ready, double seconds,
    int settleMs = 2000)
{
    QTemporaryDir settingsRoot;
    seedReceiverAddress(settingsRoot.path(), address);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsRoot.path());
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(meter, {});
    if (!process.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(meter));
        std::exit(1);
    }
    runUntil(ready, 10000);
    runUntil([] { return false; }, settleMs);

    Quiet quiet;
    const pid_t pid = pid_t(process.processId());
    quiet.before = procstats::threadSwitches(pid);
    const qint64 start = procstats::contextSwitches(pid);
    runUntil([] { return false; }, int(seconds * 1000));
    const qint64 end = procstats::contextSwitches(pid);
    quiet.after = procstats::threadSwitches(pid);
    quiet.perSecond = double(end - start) / seconds;

    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
    return quiet;
}

void report(const char *what, const Quiet &quiet, double seconds, const char *target = "none periodic")
{
    std::printf("IDLE %s: %.2f wake-ups/s over %.0f s (target: %s)\n", what, quiet.perSecond, seconds, target);
    for (const procstats::ThreadSwitches &thread : quiet.after) {
        qint64 before = 0;
        for (const procstats::ThreadSwitches &earlier : quiet.before) {
            if (earlier.name == thread.name)
                before = earlier.switches;
        }
        std::printf(
            "    %-28s %lld switches\n", qPrintable(thread.name), static_cast<long long>(thread.switches - before));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QString meter = QStringLiteral(QUARNEL_METER_PATH);
    double seconds = 10;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--meter"))
            meter = arguments[i + 1];
        else if (arguments[i] == QLatin1String("--seconds"))
            seconds = arguments[i + 1].toDouble();
    }
    std::printf("platform: %s\n",
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? "offscreen" : qgetenv("QT_QPA_PLATFORM").constData());

    {
        LoopbackPeer peer;
        peer.listen();
        const QString address = QStringLiteral("ws://127.0.0.1:%1").arg(peer.port());
        const Quiet connected = measure(
            meter, address, [&] { return peer.handshakes > 0; }, seconds);
        if (peer.handshakes == 0)
            std::printf("warning: the meter never connected\n");
        report("connected, no messages", connected, seconds);
    }
    {
        // A loopback port that was free a moment ago: the connection is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const QString address = QStringLiteral("ws://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        const Quiet refused = measure(
            meter, address, [] { return false; }, seconds);
        report("no connection", refused, seconds);
    }
    {
        // Two seconds of messages, then nothing with the connection open:
        // measured once the silence has been declared (3 s after the last).
        LoopbackPeer peer;
        peer.listen();
        bool started = false;
        bool sent = false;
        QObject::connect(&peer, &LoopbackPeer::allSent, [&sent] { sent = true; });
        const QString address = QStringLiteral("ws://127.0.0.1:%1").arg(peer.port());
        const Quiet silent = measure(
            meter, address,
            [&] {
                if (!started && peer.handshakes > 0) {
                    started = true;
                    peer.pace(20, 10);
                }
                return sent;
            },
            seconds, 4000);
        if (!sent)
            std::printf("warning: the messages before the silence were not all sent\n");
        report("silent after messages", silent, seconds, "at most 1 for the line's count");
    }
    return 0;
}
