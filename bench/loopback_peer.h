// The receiver side of the benchmarks: a WebSocket monitoring service on
// 127.0.0.1 that answers the handshake and streams stamped status reports,
// either as fast as the connection takes them or at a steady rate. Meant to
// live in a thread of its own, so that sending never competes with the
// meter's UI loop for that thread.
#pragma once

#include "status_report.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>

class LoopbackPeer : public QObject
{
    Q_OBJECT

public:
    explicit LoopbackPeer(QObject *parent = nullptr);

    // Listens on 127.0.0.1 with a port the OS picks.
    bool listen();
    quint16 port() const { return server.serverPort(); }

    // Sends `count` reports to the newest connection, as fast as it drains.
    void flood(qint64 count);
    // Sends `count` reports, `perSecond` of them evenly spaced.
    void pace(qint64 count, double perSecond);

    // Handshakes answered so far; readable from any thread.
    std::atomic<qint64> handshakes { 0 };

signals:
    void handshakeDone();
    void allSent();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void sendOne();
    void floodMore();
    void paceTick();

    QTcpServer server { this };
    QPointer<QTcpSocket> client;
    QByteArray request;
    StatusReport report;
    std::uint64_t sequence = 0;
    qint64 remaining = 0;
    bool flooding = false;

    QTimer pacer { this };
    QElapsedTimer paceClock;
    double periodNs = 0;
    qint64 pacedSent = 0;
};

// A LoopbackPeer running in its own thread, listening once constructed.
class PeerThread
{
public:
    PeerThread();
    ~PeerThread();

    LoopbackPeer *peer() const { return receiver; }
    QString url() const;
    // Runs `work` in the peer's thread.
    template <typename Work> void post(Work work)
    {
        QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
    }

private:
    QThread thread;
    LoopbackPeer *receiver = nullptr;
    quint16 listening = 0;
};
