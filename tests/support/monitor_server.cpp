#include "monitor_server.h"

#include <QHostAddress>

MonitorServer::MonitorServer(QObject *parent)
    : QObject(parent)
    , server(QStringLiteral("test receiver"), QWebSocketServer::NonSecureMode)
{
    server.setSupportedSubprotocols({ QStringLiteral("monitor") });
    connect(&server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            newest = socket;
            ++accepted;
            emit connected();
        }
    });
}

bool MonitorServer::listen()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

QString MonitorServer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort());
}

void MonitorServer::sendText(const QByteArray &utf8)
{
    if (newest)
        newest->sendTextMessage(QString::fromUtf8(utf8));
}

void MonitorServer::sendBinary(const QByteArray &data)
{
    if (newest)
        newest->sendBinaryMessage(data);
}

void MonitorServer::close(QWebSocketProtocol::CloseCode code)
{
    if (newest)
        newest->close(code);
}

void MonitorServer::abort()
{
    if (newest)
        newest->abort();
}
