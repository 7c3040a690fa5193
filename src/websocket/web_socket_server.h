// The server side of the WebSocket protocol on QTcpServer, optionally with
// TLS: it answers each client's opening handshake and hands out the
// connections that completed it. For the demo receiver and the tests' peers.
#pragma once

#include "web_socket.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>

#ifndef QT_NO_SSL
#include <QSslConfiguration>
#endif

#include <optional>

namespace ws {

class WebSocketServer : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        NonSecure,
        Secure, // TLS with sslConfiguration()
    };

    explicit WebSocketServer(Mode mode = Mode::NonSecure, QObject *parent = nullptr);
    ~WebSocketServer() override;

    // The subprotocols accepted, in order of preference; a client offering
    // none of them is still accepted, with none.
    void setSupportedSubprotocols(const QStringList &subprotocols) { supported = subprotocols; }
    void setMaxIncomingMessageSize(qint64 bytes) { maxMessageSize = bytes; }
#ifndef QT_NO_SSL
    void setSslConfiguration(const QSslConfiguration &configuration)
    {
        tls = configuration;
    }
#endif

    bool listen(const QHostAddress &address = QHostAddress::Any, quint16 port = 0);
    void close();
    bool isListening() const
    {
        return listener.isListening();
    }
    quint16 serverPort() const
    {
        return listener.serverPort();
    }
    QHostAddress serverAddress() const
    {
        return listener.serverAddress();
    }
    QString errorString() const
    {
        return listener.errorString();
    }

    // The next connection whose handshake is done, or nullptr. It is a child
    // of the server until given another parent.
    WebSocket *nextPendingConnection();
    bool hasPendingConnections() const
    {
        return !pending.isEmpty();
    }

signals:
    void newConnection();

private:
    void onIncoming(qintptr descriptor);
    void readRequest(QAbstractSocket *socket);

    Mode mode;
    QStringList supported;
    qint64 maxMessageSize = WebSocket::defaultMaxMessageSize;
#ifndef QT_NO_SSL
    // Empty until set: a QSslConfiguration made loads the TLS backend and
    // OpenSSL, which a server in the clear never needs.
    std::optional<QSslConfiguration> tls;
#endif
    class Listener : public QTcpServer
    {
    public:
        explicit Listener(WebSocketServer *owner)
            : QTcpServer(owner)
            , owner(owner)
        { }

    protected:
        void incomingConnection(qintptr descriptor) override { owner->onIncoming(descriptor); }

    private:
        WebSocketServer *owner;
    };
    Listener listener { this };
    QList<QPointer<WebSocket>> pending;
    // What each connection still in its opening handshake has sent so far.
    QHash<QAbstractSocket *, QByteArray> requests;
};

} // namespace ws
