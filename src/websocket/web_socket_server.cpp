/*
 * Accepts TCP or TLS connections, gathers each client's opening request and turns those it accepts
 * into WebSocket objects. The listener passes each descriptor to onIncoming(), which ties the new
 * socket to readRequest(). A socket has an entry in `requests` until its request is whole or
 * faulty; then it is refused and hung up, or handed to a WebSocket that waits in `pending`.
 */
#include "web_socket_server.h"

#include "handshake.h"

#include <QTcpSocket>

#ifndef QT_NO_SSL
#include <QSslSocket>
#endif

namespace ws {

WebSocketServer::WebSocketServer(Mode mode, QObject *parent)
    : QObject(parent)
    , mode(mode)
{ }

WebSocketServer::~WebSocketServer()
{
    close();
}

bool WebSocketServer::listen(const QHostAddress &address, quint16 port)
{
    return listener.listen(address, port);
}

void WebSocketServer::close()
{
    // Stops only the listening; connections already accepted carry on.
    listener.close();
}

void WebSocketServer::onIncoming(qintptr descriptor)
{
    QAbstractSocket *socket = nullptr;
#ifndef QT_NO_SSL
    if (mode == Mode::Secure) {
        auto *secure = new QSslSocket(this);
        if (!secure->setSocketDescriptor(descriptor)) {
            delete secure;
            return;
        }
        secure->setSslConfiguration(tls.value_or(QSslConfiguration()));
        secure->startServerEncryption();
        socket = secure;
    }
#endif
    if (!socket) {
        if (mode == Mode::Secure) {
            // No TLS in this build: the client is not served in the clear.
            QTcpSocket refused;
            // The descriptor is taken over just so that abort() closes it.
            refused.setSocketDescriptor(descriptor);
            refused.abort();
            return;
        }
        auto *plain = new QTcpSocket(this);
        if (!plain->setSocketDescriptor(descriptor)) {
            delete plain;
            return;
        }
        socket = plain;
    }
    requests.insert(socket, {});
    connect(socket, &QAbstractSocket::readyRead, this, [this, socket] { readRequest(socket); });
    // Also disposes of refused sockets once they have hung up. An accepted one is cut loose from
    // this before its WebSocket takes over.
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
        requests.remove(socket);
        socket->deleteLater();
    });
}

void WebSocketServer::readRequest(QAbstractSocket *socket)
{
    auto request = requests.find(socket);
    if (request == requests.end())
        return;
    *request += socket->readAll();
    const HeadResult result = parseHead(*request);
    if (!result.error.isEmpty()) {
        requests.erase(request);
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    if (!result.head)
        return;
    const ClientRequest answer = answerClient(*result.head, supported);
    // Copied before the erase, which destroys the buffer. Bytes behind the request are the
    // client's first frames.
    const QByteArray rest = request->mid(result.headLength);
    requests.erase(request);
    socket->write(answer.answer);
    if (!answer.accepted) {
        socket->disconnectFromHost();
        return;
    }
    // From here on the connection is the WebSocket's.
    socket->disconnect(this);
    QUrl url;
    url.setScheme(mode == Mode::Secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(socket->localAddress().toString());
    url.setPort(socket->localPort());
    // Drops the query: "/feed?x=1" becomes "/feed".
    url.setPath(answer.path.section(QLatin1Char('?'), 0, 0));
    pending.append(new WebSocket(socket, url, answer.subprotocol, rest, maxMessageSize, this));
    emit newConnection();
}

WebSocket *WebSocketServer::nextPendingConnection()
{
    while (!pending.isEmpty()) {
        // An entry is null when its WebSocket was deleted while waiting; it is skipped.
        if (WebSocket *next = pending.takeFirst())
            return next;
    }
    return nullptr;
}

} // namespace ws
