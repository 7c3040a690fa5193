/*
 * Plays the server side of WebSocket by hand over a QTcpServer. A new socket starts in
 * pendingRequests, where its bytes gather until the request header is complete; the reply then
 * depends on handshake, and after a 101 the socket joins open. The send functions and drop() work
 * on the newest socket there that is still connected. What clients send later is kept in
 * afterHandshake as raw frames, neither unmasked nor decoded.
 */
#include "fake_receiver.h"

#include "websocket_wire.h"

#include <QHostAddress>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

FakeReceiver::FakeReceiver(QObject *parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &FakeReceiver::onNewConnection);
}

bool FakeReceiver::listen()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

void FakeReceiver::close()
{
    server.close();
    for (const QPointer<QTcpSocket> &socket : std::as_const(open)) {
        // Sockets delete themselves after disconnecting, which leaves a null entry in the list.
        if (socket)
            socket->abort();
    }
    open.clear();
}

quint16 FakeReceiver::port() const
{
    return server.serverPort();
}

QString FakeReceiver::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

int FakeReceiver::openConnections() const
{
    int count = 0;
    for (const QPointer<QTcpSocket> &socket : open) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++count;
    }
    return count;
}

void FakeReceiver::onNewConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        ++connectionsSeen;
        socket->setParent(this);
        pendingRequests.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeReceiver::onReadyRead(QTcpSocket *socket)
{
    const QByteArray bytes = socket->readAll();
    // The entry is erased once the header is complete, so a socket without one is past its
    // handshake.
    auto pending = pendingRequests.find(socket);
    if (pending == pendingRequests.end()) {
        afterHandshake += bytes;
        emit dataReceived();
        return;
    }
    pending->append(bytes);
    // TCP may split the header over several reads, so nothing is answered before its closing blank
    // line. With that line found at 150, the request is the first 154 bytes and rest starts at
    // 154.
    const qsizetype end = pending->indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray request = pending->left(end + 4);
    const QByteArray rest = pending->mid(end + 4);
    // Erasing invalidates pending, so request and rest are copied out first.
    pendingRequests.erase(pending);
    handshakeRequests.append(request);

    const QByteArray accept = wire::acceptKey(wire::headerValue(request, "Sec-WebSocket-Key"));
    QByteArray response;
    switch (handshake) {
    case Handshake::Accept:
    case Handshake::AcceptOtherProtocol:
        response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: "
            + accept + "\r\nSec-WebSocket-Protocol: " + (handshake == Handshake::Accept ? "monitor" : "chat")
            + "\r\n\r\n";
        break;
    case Handshake::Refuse:
        response = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        break;
    case Handshake::Malformed:
        response = "this is not HTTP\r\n\r\n";
        break;
    // The socket stays connected but never joins open, and handshakeDone is not emitted.
    case Handshake::Silent:
        return;
    }
    socket->write(response);
    // disconnectFromHost() closes only after the pending response is written, so the client still
    // gets to read the refusal.
    if (handshake != Handshake::Accept && handshake != Handshake::AcceptOtherProtocol) {
        socket->disconnectFromHost();
        return;
    }
    open.append(socket);
    // Frames that arrived together with the request are already read from the socket, and no
    // further readyRead would announce them.
    if (!rest.isEmpty()) {
        afterHandshake += rest;
        emit dataReceived();
    }
    emit handshakeDone();
}

QByteArray FakeReceiver::frame(quint8 opcode, const QByteArray &payload, bool fin)
{
    return wire::frame(opcode, payload, fin);
}

void FakeReceiver::sendRaw(const QByteArray &bytes)
{
    // New sockets are appended, so walking backwards finds the newest first; with none connected
    // the bytes are dropped.
    for (auto it = open.crbegin(); it != open.crend(); ++it) {
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState) {
            (*it)->write(bytes);
            return;
        }
    }
}

void FakeReceiver::sendText(const QByteArray &utf8)
{
    sendRaw(frame(0x1, utf8));
}

void FakeReceiver::sendBinary(const QByteArray &data)
{
    sendRaw(frame(0x2, data));
}

void FakeReceiver::sendClose(quint16 code)
{
    // The code goes out high byte first: 1000 is 0x03E8, sent as 03 E8.
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code & 0xFF));
    sendRaw(frame(0x8, payload));
}

void FakeReceiver::drop(bool reset)
{
    for (auto it = open.crbegin(); it != open.crend(); ++it) {
        QTcpSocket *socket = *it;
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            continue;
        // abort() discards what Qt still buffers, so frames written just before are handed to the
        // system first.
        socket->flush();
        if (reset) {
#ifdef Q_OS_UNIX
            // Linger 0 turns the close into a reset on the wire.
            const linger immediate { 1, 0 };
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
#endif
            socket->abort();
        } else {
            socket->disconnectFromHost();
        }
        return;
    }
}
