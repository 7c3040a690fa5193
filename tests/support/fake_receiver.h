// A receiver's monitoring service for tests, speaking WebSocket over a plain
// TCP server on 127.0.0.1 so that a test controls every byte: what the
// handshake answers, which frames go out, and how the connection ends. It
// records everything the client sends after the handshake.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class FakeReceiver : public QObject
{
    Q_OBJECT

public:
    enum class Handshake
    {
        Accept, // 101 with the "monitor" subprotocol
        AcceptOtherProtocol, // 101 naming a subprotocol the client did not offer
        Refuse, // 403
        Malformed, // not HTTP at all
        Silent, // never answers
    };

    explicit FakeReceiver(QObject *parent = nullptr);

    // Listens on 127.0.0.1 with a port the OS picks.
    bool listen();
    void close();
    quint16 port() const;
    QString url() const; // ws://127.0.0.1:<port>

    Handshake handshake = Handshake::Accept;

    // Connections accepted so far, and those whose handshake was answered.
    int connectionCount() const { return connectionsSeen; }
    int openConnections() const;
    // Every request header block received, in order.
    QList<QByteArray> requests() const { return handshakeRequests; }
    // Bytes the clients sent after their handshake.
    QByteArray received() const { return afterHandshake; }

    // To the newest open connection.
    void sendText(const QByteArray &utf8);
    void sendBinary(const QByteArray &data);
    void sendRaw(const QByteArray &bytes);
    void sendClose(quint16 code);
    // Drops the TCP connection without a close frame; with `reset` the peer
    // sees a reset rather than an orderly end.
    void drop(bool reset = true);

    static QByteArray frame(quint8 opcode, const QByteArray &payload, bool fin = true);

signals:
    void handshakeDone();
    void dataReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer server;
    QList<QPointer<QTcpSocket>> open;
    QHash<QTcpSocket *, QByteArray> pendingRequests;
    QList<QByteArray> handshakeRequests;
    QByteArray afterHandshake;
    int connectionsSeen = 0;
};
