// A receiver's monitoring service for tests, built on ws::WebSocketServer on
// 127.0.0.1 with a port the OS picks: it accepts the "monitor" subprotocol
// and lets a test send messages and end the newest connection in any way a
// WebSocket peer can.
#pragma once

#include "web_socket.h"
#include "web_socket_server.h"

#include <QObject>
#include <QPointer>

class MonitorServer : public QObject
{
    Q_OBJECT

public:
    explicit MonitorServer(QObject *parent = nullptr);

    // On `port`, or one the OS picks.
    bool listen(quint16 port = 0);
    // Takes no more connections until listen() again; those open stay.
    void stopListening();
    quint16 port() const { return listeningPort; }
    QString url() const; // ws://127.0.0.1:<port>
    int connectionCount() const { return accepted; }
    // Connections accepted and not yet gone.
    int openCount() const { return open; }

    // The newest connection, once its handshake is done.
    ws::WebSocket *latest() const { return newest; }

    void sendText(const QByteArray &utf8);
    void sendBinary(const QByteArray &data);
    // A close handshake with `code`.
    void close(ws::CloseCode code);
    // Drops the TCP connection without a close frame.
    void abort();

signals:
    void connected();

private:
    ws::WebSocketServer server;
    QPointer<ws::WebSocket> newest;
    int accepted = 0;
    int open = 0;
    quint16 listeningPort = 0;
};
