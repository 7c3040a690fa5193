#include "receiver_service.h"

#include <QFileDevice>
#include <QIODevice>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

using receiversim::Emission;

namespace {

// How long clients get to answer our close handshake when the run ends.
constexpr int graceMs = 3000;
// Behind by more than this many messages (a stalled loop, a suspended
// process), the stream skips ahead instead of sending a burst.
constexpr qint64 maxCatchUp = 50;

QString peerName(const ws::WebSocket *client)
{
    return QStringLiteral("%1:%2").arg(client->peerAddress().toString()).arg(client->peerPort());
}

} // namespace

ReceiverService::ReceiverService(receiversim::StatusGenerator generator, double rate, std::optional<qint64> count,
    bool linger, QIODevice *log, QObject *parent)
    : QObject(parent)
    , generator(std::move(generator))
    , rate(rate)
    , count(count)
    , lingering(linger)
    , webSockets(ws::WebSocketServer::Mode::NonSecure)
{
    webSockets.setSupportedSubprotocols({ QStringLiteral("monitor") });
    connect(&webSockets, &ws::WebSocketServer::newConnection, this, &ReceiverService::onWebSocket);

    // Polling at twice the rate keeps the spacing even; the catch-up in
    // onTick() holds the average rate whatever the timer does.
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(std::max(1, int(500.0 / rate)));
    connect(&ticker, &QTimer::timeout, this, &ReceiverService::onTick);

    graceTimer.setSingleShot(true);
    graceTimer.setInterval(graceMs);
    connect(&graceTimer, &QTimer::timeout, this, [this] {
        // A copy: an abort may be reported, and the client forgotten, at once.
        const QList<ws::WebSocket *> stragglers = leaving;
        for (ws::WebSocket *client : stragglers)
            client->abort();
        emit finished();
    });

    logDevice = log;
}

ReceiverService::~ReceiverService()
{
    for (ws::WebSocket *client : std::as_const(clients) + leaving) {
        client->disconnect(this);
        client->abort();
    }
}

bool ReceiverService::listen(const QHostAddress &address, quint16 port)
{
    return webSockets.listen(address, port);
}

QString ReceiverService::errorString() const
{
    return webSockets.errorString();
}

QUrl ReceiverService::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(webSockets.serverAddress().toString());
    url.setPort(webSockets.serverPort());
    return url;
}

void ReceiverService::onWebSocket()
{
    while (ws::WebSocket *client = webSockets.nextPendingConnection()) {
        client->setParent(this);
        // A handshake that was under way when the run ended finds no stream.
        if (windingDown) {
            client->abort();
            client->deleteLater();
            continue;
        }
        // Named now: once the connection has ended its peer is unknown.
        const QString name = peerName(client);
        note(QStringLiteral("connected %1 subprotocol \"%2\"").arg(name, client->subprotocol()));
        connect(client, &ws::WebSocket::disconnected, this, [this, client, name] {
            note(QStringLiteral("disconnected %1").arg(name));
            forget(client);
        });
        clients.append(client);
        if (clients.size() == 1) {
            // The stream resumes with the first listener, beginning at once.
            sinceResume.start();
            emittedSinceResume = 0;
            ticker.start();
            onTick();
        }
    }
}

void ReceiverService::onTick()
{
    if (clients.isEmpty() || windingDown) {
        ticker.stop();
        return;
    }
    const qint64 due = qint64(double(sinceResume.nsecsElapsed()) * rate / 1e9) + 1;
    if (due - emittedSinceResume > maxCatchUp)
        emittedSinceResume = due - 1;
    while (emittedSinceResume < due && !clients.isEmpty() && !windingDown) {
        ++emittedSinceResume;
        send(generator.next());
    }
}

void ReceiverService::send(const Emission &emission)
{
    switch (emission.kind) {
    case Emission::Kind::Text:
        note(QStringLiteral("text %1").arg(QString::fromUtf8(emission.payload)));
        for (ws::WebSocket *client : std::as_const(clients))
            client->sendTextMessage(QString::fromUtf8(emission.payload));
        break;
    case Emission::Kind::Binary:
        note(QStringLiteral("binary %1").arg(QString::fromLatin1(emission.payload.toHex())));
        for (ws::WebSocket *client : std::as_const(clients))
            client->sendBinaryMessage(emission.payload);
        break;
    case Emission::Kind::Close:
        note(QStringLiteral("close"));
        closeClients(false);
        return;
    case Emission::Kind::Reset:
        note(QStringLiteral("reset"));
        closeClients(true);
        return;
    }
    ++sent;
    if (count && sent >= *count)
        windDown();
}

void ReceiverService::closeClients(bool reset)
{
    const QList<ws::WebSocket *> ending = std::exchange(clients, {});
    for (ws::WebSocket *client : ending) {
        if (!reset) {
            // Kept until the client answers, so the handshake completes.
            leaving.append(client);
            client->close(ws::CloseCode::GoingAway, QStringLiteral("receiver restarting"));
            continue;
        }
#ifdef Q_OS_UNIX
        // Lingering for zero seconds makes the kernel answer with a reset.
        if (const qintptr descriptor = client->socketDescriptor(); descriptor != -1) {
            const linger immediate { 1, 0 };
            ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
        }
#endif
        // Reported and forgotten through its disconnected signal.
        client->abort();
    }
}

void ReceiverService::forget(ws::WebSocket *client)
{
    clients.removeAll(client);
    leaving.removeAll(client);
    client->disconnect(this);
    client->deleteLater();
    if (windingDown && clients.isEmpty() && leaving.isEmpty()) {
        graceTimer.stop();
        emit finished();
    }
}

void ReceiverService::windDown()
{
    windingDown = true;
    ticker.stop();
    webSockets.close();
    note(QStringLiteral("sent %1 messages").arg(sent));
    if (clients.isEmpty() && leaving.isEmpty()) {
        // Queued, so that whoever waits for the signal is connected by then.
        QMetaObject::invokeMethod(this, &ReceiverService::finished, Qt::QueuedConnection);
        return;
    }
    // Lingering clients keep their connection, silent, until they leave.
    if (lingering)
        return;
    closeClients(false);
    graceTimer.start();
}

void ReceiverService::note(const QString &line)
{
    // Connection events go to stderr as well, for whoever runs the sim by hand.
    if (!line.startsWith(QLatin1String("text ")) && !line.startsWith(QLatin1String("binary ")))
        std::fprintf(stderr, "quarnel-receiver-sim: %s\n", qUtf8Printable(line));
    // One write a line, so that whoever reads the log while it grows meets
    // whole lines and at most the start of the one being written.
    if (logDevice) {
        logDevice->write((line + u'\n').toUtf8());
        if (auto *file = qobject_cast<QFileDevice *>(logDevice))
            file->flush();
    }
}
