// A WebSocket peer on its own thread with plain sockets (POSIX or Winsock), for the
// tests where the peer must keep sending however busy the meter's UI loop is:
// floods and gigabyte-sized streams. It accepts one connection at a time on
// 127.0.0.1, answers the handshake with the "monitor" subprotocol and then runs
// the script it was given.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

class RawPeer
{
public:
    // Runs on the peer's thread once per accepted connection.
    using Script = std::function<void(RawPeer &)>;

    explicit RawPeer(Script script);
    ~RawPeer();
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    quint16 port() const { return listeningPort; }
    QString url() const;

    // For scripts: writes all of `bytes`; false once the connection is gone.
    bool send(const QByteArray &bytes);
    // For scripts: false once the test wants the peer to stop.
    bool running() const { return !stopping; }
    // Shuts the current connection down with a reset instead of a FIN.
    void reset();
    // For scripts: reads and drops what the client sends until it hangs up
    // or the test wants the peer to stop.
    void waitForHangUp();

    int connectionsAccepted() const { return accepted; }
    int scriptsFinished() const { return finished; }
    qint64 bytesSent() const { return sent; }

    // A frame as a server sends it (unmasked) with whatever length field the
    // caller wants, whether or not the payload that follows matches it.
    static QByteArray frameHeader(quint8 opcode, quint64 length, bool fin = true);

private:
    void serve();

    Script script;
    // A POSIX descriptor or a Winsock SOCKET; -1 for none.
    qintptr listener = -1;
    qintptr connection = -1;
#ifdef Q_OS_WIN
    bool winsockStarted = false;
#endif
    quint16 listeningPort = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> accepted { 0 };
    std::atomic<int> finished { 0 };
    std::atomic<qint64> sent { 0 };
    std::thread thread;
};
