// The demo receiver's monitoring service: a plain (ws://) WebSocket server
// that offers the "monitor" subprotocol and sends every connected client the
// generator's stream at a steady rate.
#pragma once

#include "status_generator.h"
#include "web_socket.h"
#include "web_socket_server.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <optional>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

class ReceiverService : public QObject
{
    Q_OBJECT

public:
    // `count`: stop after that many messages, and close the connections then
    // unless `linger`, which leaves them open until the clients go; `log`,
    // when given, receives one line per connection event and message sent.
    ReceiverService(receiversim::StatusGenerator generator, double rate, std::optional<qint64> count, bool linger,
        QIODevice *log, QObject *parent = nullptr);
    ~ReceiverService() override;

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    QUrl url() const;

signals:
    // The message count was reached and every client has been let go.
    void finished();

private:
    void onWebSocket();
    void onTick();
    void send(const receiversim::Emission &emission);
    void closeClients(bool reset);
    void forget(ws::WebSocket *client);
    void windDown();
    void note(const QString &line);

    receiversim::StatusGenerator generator;
    const double rate;
    const std::optional<qint64> count;
    const bool lingering;
    qint64 sent = 0;
    bool windingDown = false;

    ws::WebSocketServer webSockets;
    QList<ws::WebSocket *> clients;
    // Clients told to go whose connection has not ended yet.
    QList<ws::WebSocket *> leaving;

    // Messages are due at `rate` per second from the moment a client
    // arrives; while nobody listens the stream pauses.
    QTimer ticker;
    QElapsedTimer sinceResume;
    qint64 dueAtResume = 0;
    qint64 emittedSinceResume = 0;

    QTimer graceTimer;
    QIODevice *logDevice = nullptr;
};
