// Resident memory of the whole meter (window, settings, calibration view),
// fed by a loopback receiver in another thread: after start, after a million
// messages, and across a thousand refreshes that reconnect to the same
// address.
#include "calibration_widget.h"
#include "loopback_peer.h"
#include "meter_observer.h"
#include "monitor_session.h"
#include "my_app.h"
#include "my_home_page.h"
#include "process_stats.h"
#include "receiver_connection.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

using namespace monitor;

namespace {

double residentMib()
{
    return double(procstats::residentKib(getpid())) / 1024.0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Seeded before anything reads settings: the meter must only ever see
    // the loopback receiver, never its default address.
    QTemporaryDir settingsRoot;
    // The temporary folder is declared before the application and the window, so it is removed
    // only after both are gone.
    qputenv("XDG_CONFIG_HOME", settingsRoot.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // QSettings builds its file path from these two names, so they must match the folder and file
    // that the seeded address is written to.
    QApplication::setOrganizationName(QStringLiteral("Quarnel"));
    QApplication::setApplicationName(QStringLiteral("DishCalibration"));

    qint64 messages = 1000000;
    int refreshes = 1000;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--messages"))
            messages = arguments[i + 1].toLongLong();
        else if (arguments[i] == QLatin1String("--refreshes"))
            refreshes = arguments[i + 1].toInt();
    }

    // The receiver has to exist first, because its URL is what gets seeded, and the seeding has to
    // be done before MyApp is built.
    PeerThread peer;
    if (!seedReceiverAddress(settingsRoot.path(), peer.url()))
        return 1;

    MyApp app;
    app.show();
    CalibrationWidget *view = nullptr;
    MonitorSession *session = nullptr;
    // View, session and socket are looked up again on every pass, as the view or the socket may
    // still be null on the early ones.
    if (!runUntil(
            [&] {
                view = app.home()->calibrationWidget();
                session = app.home()->session();
                return view && session->connection().socket()
                    && session->connection().socket()->state() == QAbstractSocket::ConnectedState;
            },
            10000)) {
        std::fprintf(stderr, "the meter never connected to %s\n", qPrintable(peer.url()));
        return 1;
    }
    // Let the first frames be painted before reading.
    runUntil([] { return false; }, 500);
    std::printf("MEMORY after start: %.1f MiB resident\n", residentMib());

    MeterObserver observer(view->merLabel());
    observer.follow(session->connection().socket());
    // A quarter of the total, so a million messages are reported in steps of 250000. The minimum
    // of 1 keeps the loop advancing when there are fewer than four messages, where the division
    // gives 0.
    const qint64 chunk = std::max<qint64>(1, messages / 4);
    for (qint64 sent = 0; sent < messages;) {
        // Trims the last step: 10 messages go out as five steps of 2, and 1000003 as four of
        // 250000 and one of 3.
        const qint64 count = std::min(chunk, messages - sent);
        const qint64 target = observer.presented + count;
        peer.post([receiver = peer.peer(), count] { receiver->flood(count); });
        runUntil([&] { return observer.presented >= target; }, 600000);
        // Drops the samples the observer has gathered before memory is read, so that the
        // benchmark's own bookkeeping does not pass for growth of the meter.
        observer.clear();
        sent += count;
        std::printf("  after %lld messages: %.1f MiB\n", static_cast<long long>(sent), residentMib());
    }
    runUntil([] { return false; }, 200);
    std::printf("MEMORY after %lld messages: %.1f MiB resident (target <= 60)\n", static_cast<long long>(messages),
        residentMib());

    const QString url = session->host();
    double afterTenth = 0;
    for (int i = 1; i <= refreshes; ++i) {
        // Noted before setHost(), so that the handshake this refresh causes can be told from
        // earlier ones.
        const qint64 handshakes = peer.peer()->handshakes;
        session->setHost(url);
        runUntil(
            [&] {
                // Both conditions are needed: the connected state alone could still be that of the
                // previous connection, and the receiver may count the handshake before this side
                // reports itself connected.
                return peer.peer()->handshakes > handshakes
                    && session->connection().socket()->state() == QAbstractSocket::ConnectedState;
            },
            10000);
        // The baseline for growth is taken after a tenth of the refreshes, 100 of 1000, so that
        // what the first reconnects allocate once is left out of the difference.
        if (i == refreshes / 10) {
            runUntil([] { return false; }, 100);
            afterTenth = residentMib();
            std::printf("  after %d refreshes: %.1f MiB\n", i, afterTenth);
        }
    }
    runUntil([] { return false; }, 200);
    // Read once, so that the total and the difference printed below come from the same figure.
    const double afterAll = residentMib();
    std::printf("MEMORY after %d refreshes: %.1f MiB resident, %+.2f MiB since refresh %d (target: no growth)\n",
        refreshes, afterAll, afterAll - afterTenth, refreshes / 10);
    return 0;
}
