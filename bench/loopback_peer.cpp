#include "loopback_peer.h"

#include "websocket_wire.h"

#include <QHostAddress>

namespace {

// Enough queued bytes to keep the connection busy without piling up
// megabytes of stale reports in this process.
constexpr qint64 floodHighWater = 256 * 1024;

} // namespace

LoopbackPeer::LoopbackPeer(QObject *parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &LoopbackPeer::onNewConnection);
    pacer.setTimerType(Qt::PreciseTimer);
    connect(&pacer, &QTimer::timeout, this, &LoopbackPeer::paceTick);
}

bool LoopbackPeer::listen()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

void LoopbackPeer::onNewConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        // One client at a time: a reconnecting meter replaces its old socket.
        if (client) {
            client->disconnect(this);
            client->abort();
            client->deleteLater();
        }
        client = socket;
        socket->setParent(this);
        // A streaming service sends each report as it is made; with Nagle's
        // algorithm on, reports would wait for the meter's delayed ACKs.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        request.clear();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (socket == client && flooding)
                floodMore();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackPeer::onReadyRead(QTcpSocket *socket)
{
    const QByteArray bytes = socket->readAll();
    if (socket != client || request.endsWith("\r\n\r\n"))
        return; // the meter only ever sends its handshake
    request += bytes;
    if (!request.endsWith("\r\n\r\n"))
        return;
    const QByteArray accept = wire::acceptKey(wire::headerValue(request, "sec-websocket-key"));
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Protocol: monitor\r\nSec-WebSocket-Accept: "
        + accept + "\r\n\r\n");
    ++handshakes;
    emit handshakeDone();
}

void LoopbackPeer::sendOne()
{
    ++sequence;
    report.stamp(sequence, nowNs(), StatusReport::merFor(sequence));
    client->write(wire::frame(0x1, report.bytes()));
}

void LoopbackPeer::flood(qint64 count)
{
    remaining = count;
    flooding = true;
    floodMore();
}

void LoopbackPeer::floodMore()
{
    if (!client)
        return;
    while (remaining > 0 && client->bytesToWrite() < floodHighWater) {
        sendOne();
        --remaining;
    }
    if (remaining == 0 && flooding) {
        flooding = false;
        emit allSent();
    }
}

void LoopbackPeer::pace(qint64 count, double perSecond)
{
    remaining = count;
    periodNs = 1e9 / perSecond;
    pacedSent = 0;
    paceClock.start();
    // A short tick that sends whatever is due keeps the spacing even at high
    // rates, where one timer per message would drift.
    pacer.start(std::max(1, int(periodNs / 1e6 / 4)));
    paceTick();
}

void LoopbackPeer::paceTick()
{
    const qint64 due = qint64(double(paceClock.nsecsElapsed()) / periodNs) + 1;
    while (client && remaining > 0 && pacedSent < due) {
        sendOne();
        ++pacedSent;
        --remaining;
    }
    if (client)
        client->flush();
    if (remaining == 0) {
        pacer.stop();
        emit allSent();
    }
}

PeerThread::PeerThread()
{
    receiver = new LoopbackPeer;
    receiver->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, receiver, &QObject::deleteLater);
    thread.setObjectName(QStringLiteral("peer"));
    thread.start();
    QMetaObject::invokeMethod(
        receiver, [this] { listening = receiver->listen() ? receiver->port() : 0; }, Qt::BlockingQueuedConnection);
}

PeerThread::~PeerThread()
{
    thread.quit();
    thread.wait();
}

QString PeerThread::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(listening);
}
