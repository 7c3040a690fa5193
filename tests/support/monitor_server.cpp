/*
 * Takes each waiting connection as its newest one, and sends, closes and aborts act on that one
 * alone. Nothing is accepted until listen() succeeds and the event loop runs.
 */
#include "monitor_server.h"

#include <QHostAddress>

MonitorServer::MonitorServer(QObject *parent)
    : QObject(parent)
    , server(ws::WebSocketServer::Mode::NonSecure)
{
    server.setSupportedSubprotocols({ QStringLiteral("monitor") });
    connect(&server, &ws::WebSocketServer::newConnection, this, [this] {
        while (ws::WebSocket *socket = server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &ws::WebSocket::disconnected, socket, &QObject::deleteLater);
            // Counted down at destruction, which deleteLater puts off to the event loop, so the
            // count lags the disconnect.
            connect(socket, &QObject::destroyed, this, [this] { --open; });
            newest = socket;
            ++accepted;
            ++open;
            emit connected();
        }
    });
}

bool MonitorServer::listen(quint16 port)
{
    if (!server.listen(QHostAddress::LocalHost, port))
        return false;
    // Port 0 lets the OS pick, so the real number is read back; url() still gives it after
    // stopListening().
    listeningPort = server.serverPort();
    return true;
}

void MonitorServer::stopListening()
{
    server.close();
}

QString MonitorServer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(listeningPort);
}

void MonitorServer::sendText(const QByteArray &utf8)
{
    // Null before the first connection and once the newest is deleted; older ones don't take its
    // place.
    if (newest)
        newest->sendTextMessage(QString::fromUtf8(utf8));
}

void MonitorServer::sendBinary(const QByteArray &data)
{
    if (newest)
        newest->sendBinaryMessage(data);
}

void MonitorServer::close(ws::CloseCode code)
{
    if (newest)
        newest->close(code);
}

void MonitorServer::abort()
{
    if (newest)
        newest->abort();
}
