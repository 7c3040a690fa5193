// The meter's side of sharing with phones: a real calibration view and its
// session fed by a loopback receiver, each snapshot published to the phone
// share on 127.0.0.1, and eight viewers reading the stream in a thread of
// their own. What the UI thread spends at the receiver's 10 messages a second
// with eight viewers against none, and how soon the UI loop answers under a
// flood with eight viewers watching.
#include "bench_arguments.h"
#include "fed_view.h"
#include "phone_share.h"
#include "process_stats.h"
#include "web_socket.h"

#include <QApplication>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace monitor;

namespace {

// Phones' pages, as far as the meter can tell: WebSocket clients of the
// stream that read every message. They live in their own thread.
class Viewers : public QObject
{
public:
    void open(const QUrl &url, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto *socket = new ws::WebSocket(this);
            connect(socket, &ws::WebSocket::connected, this, [this] { ++connected; });
            connect(socket, &ws::WebSocket::disconnected, this, [this] { ++ended; });
            connect(socket, &ws::WebSocket::textMessageBytesReceived, this, [this] { ++messages; });
            socket->open(url);
            sockets.push_back(socket);
        }
    }
    void closeAll()
    {
        for (ws::WebSocket *socket : sockets)
            socket->abort();
        qDeleteAll(sockets);
        sockets.clear();
    }

    std::atomic<int> connected { 0 };
    std::atomic<int> ended { 0 };
    std::atomic<qint64> messages { 0 };

private:
    std::vector<ws::WebSocket *> sockets;
};

class ViewerThread
{
public:
    ViewerThread()
    {
        viewers = new Viewers;
        viewers->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, viewers, &QObject::deleteLater);
        thread.setObjectName(QStringLiteral("viewers"));
        thread.start();
    }
    ~ViewerThread()
    {
        close();
        thread.quit();
        thread.wait();
    }
    void open(const QUrl &url, int count)
    {
        QMetaObject::invokeMethod(viewers, [this, url, count] { viewers->open(url, count); });
    }
    void close()
    {
        QMetaObject::invokeMethod(
            viewers, [this] { viewers->closeAll(); }, Qt::BlockingQueuedConnection);
    }
    Viewers *viewers = nullptr;

private:
    QThread thread;
};

// UI-thread CPU over `seconds` of the receiver's steady rate, in percent of
// one core.
double pacedCpuPercent(PeerThread &peer, MeterObserver &observer, double seconds)
{
    const auto count = qint64(10 * seconds);
    observer.clear();
    const qint64 target = observer.presented + count;
    const double thread0 = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    peer.post([receiver = peer.peer(), count] { receiver->pace(count, 10); });
    runUntil([&] { return observer.presented >= target; }, int(seconds * 1000 * 3 + 10000));
    return (threadCpuSeconds() - thread0) / (double(wall.nsecsElapsed()) / 1e9) * 100;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const BenchArguments arguments(QApplication::arguments());
    const double pacedSeconds = arguments.number(QLatin1String("--paced-seconds"), 20);
    const auto floodCount = qint64(arguments.number(QLatin1String("--flood-count"), 100000));
    const int runs = int(arguments.number(QLatin1String("--runs"), 3));

    // Wired as the home page wires its own, the share included.
    FedView fed;
    share::ShareOptions shareOptions;
    shareOptions.address = QHostAddress::LocalHost;
    shareOptions.firstPort = 0;
    share::PhoneShare phone(nullptr, shareOptions);
    QObject::connect(&fed.session, &MonitorSession::snapshotChanged, &phone, &share::PhoneShare::publish);
    if (!phone.start()) {
        std::fprintf(stderr, "the share did not start: %s\n", qPrintable(phone.errorString()));
        return 1;
    }
    const QUrl stream(QStringLiteral("ws://127.0.0.1:%1/%2/live").arg(phone.port()).arg(phone.token()));
    if (!fed.start(QSize(960, 700)))
        return 1;
    PeerThread &peer = fed.peer;
    MeterObserver &observer = *fed.observer;
    // Warm-up: fills the average window and the trend, loads the fonts.
    flood(peer, observer, 5000);
    std::printf(
        "message to a phone: %lld bytes\n", static_cast<long long>(share::phoneMessage(fed.session.snapshot()).size()));

    ViewerThread viewers;
    QList<double> without, with;
    for (int run = 0; run < runs; ++run) {
        without.append(pacedCpuPercent(peer, observer, pacedSeconds));
        viewers.viewers->messages = 0;
        viewers.open(stream, 8);
        if (!runUntil([&] { return phone.viewerCount() == 8 && viewers.viewers->connected == 8 * (run + 1); }, 10000)) {
            std::fprintf(stderr, "only %d viewers\n", phone.viewerCount());
            return 1;
        }
        with.append(pacedCpuPercent(peer, observer, pacedSeconds));
        const qint64 received = viewers.viewers->messages;
        std::printf("paced run %d: UI thread %.3f %% of a core without viewers, %.3f %% with 8 (+%.3f), "
                    "%lld messages to the viewers\n",
            run + 1, without.last(), with.last(), with.last() - without.last(), static_cast<long long>(received));
        viewers.close();
        runUntil([&] { return phone.viewerCount() == 0; }, 10000);
    }
    std::printf("SHARE at 10 msg/s, median of %d x %.0f s: UI thread %.3f %% of a core without viewers, %.3f %% "
                "with 8, difference +%.3f %% (target < 1)\n",
        runs, pacedSeconds, procstats::median(without), procstats::median(with),
        procstats::median(with) - procstats::median(without));

    viewers.open(stream, 8);
    if (!runUntil([&] { return phone.viewerCount() == 8; }, 10000)) {
        std::fprintf(stderr, "only %d viewers for the flood\n", phone.viewerCount());
        return 1;
    }
    QList<double> rates, loopP99, loopMax;
    for (int run = 0; run < runs; ++run) {
        const int watching = phone.viewerCount();
        const FloodRun result = flood(peer, observer, floodCount);
        std::printf("flood run %d with %d viewers (%d at the end): %.0f msg/s presented, UI loop answered within "
                    "%.1f ms (p99) / %.1f ms (max)\n",
            run + 1, watching, phone.viewerCount(), result.perSecond, result.loopP99Ms, result.loopMaxMs);
        rates.append(result.perSecond);
        loopP99.append(result.loopP99Ms);
        loopMax.append(result.loopMaxMs);
    }
    std::printf("SHARE FLOOD median of %d x %lld messages with 8 viewers: %.0f msg/s presented; UI loop delay "
                "p99 %.1f ms, max %.1f ms (target <= 50); %d viewers left\n",
        runs, static_cast<long long>(floodCount), procstats::median(rates), procstats::median(loopP99),
        procstats::median(loopMax), phone.viewerCount());
    return 0;
}
