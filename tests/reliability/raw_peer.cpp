/*
 * Runs a small WebSocket server on its own thread, waiting on its sockets in steps of 50 ms. The
 * constructor opens a loopback listener and starts serve(), which takes one connection after
 * another, answers its handshake and calls the script; the script drives the connection through
 * send(), waitForHangUp() and reset(). `connection` is a plain field, so those three belong on the
 * peer's thread, while the stop flag and the counters are atomics that the test's thread may use
 * too. Raising the flag ends the waits, which lets the destructor join.
 */
#include "raw_peer.h"

#include "websocket_wire.h"

#include <QList>

#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// The few calls that differ between POSIX sockets and Winsock.
#ifdef Q_OS_WIN
constexpr int sendFlags = 0;
int pollSockets(pollfd *entry, int timeoutMs)
{
    return ::WSAPoll(entry, 1, timeoutMs);
}
void closeSocket(qintptr socket)
{
    ::closesocket(SOCKET(socket));
}
// Winsock has no per-call MSG_DONTWAIT: the connection is made
// non-blocking instead, so that a meter that stops reading cannot wedge the
// peer's send.
qintptr acceptConnection(qintptr listener)
{
    const SOCKET connection = ::accept(SOCKET(listener), nullptr, nullptr);
    if (connection == INVALID_SOCKET)
        return -1;
    u_long nonBlocking = 1;
    ::ioctlsocket(connection, FIONBIO, &nonBlocking);
    return qintptr(connection);
}
bool transientError()
{
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}
#else
// MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising SIGPIPE,
// which would by default end the whole test process. MSG_DONTWAIT keeps a full socket buffer from
// blocking the thread.
constexpr int sendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
int pollSockets(pollfd *entry, int timeoutMs)
{
    return ::poll(entry, 1, timeoutMs);
}
void closeSocket(qintptr socket)
{
    ::close(int(socket));
}
qintptr acceptConnection(qintptr listener)
{
    return ::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC);
}
bool transientError()
{
    return errno == EAGAIN || errno == EINTR;
}
#endif

// Waits for `socket` to become readable, giving up now and then to see
// whether the peer is asked to stop.
bool waitReadable(qintptr socket, const std::atomic<bool> &stopping)
{
    while (!stopping) {
        pollfd entry {};
        entry.fd = decltype(entry.fd)(socket);
        entry.events = POLLIN;
        const int ready = pollSockets(&entry, 50);
        if (ready > 0)
            return true;
        // A timeout gives 0 and an interrupted poll a transient error; both go round again and
        // look at the stop flag.
        if (ready < 0 && !transientError())
            return false;
    }
    return false;
}

} // namespace

RawPeer::RawPeer(Script script)
    : script(std::move(script))
{
#ifdef Q_OS_WIN
    WSADATA data;
    winsockStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    const SOCKET made = ::socket(AF_INET, SOCK_STREAM, 0);
    listener = made == INVALID_SOCKET ? -1 : qintptr(made);
    using Length = int;
#else
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    using Length = socklen_t;
#endif
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Length length = sizeof address;
    // The port in `address` is still 0, so bind() lets the system choose a free one and
    // getsockname() reads it back. If a step fails, port() stays 0 and no thread is started, which
    // a test can check.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    listeningPort = ntohs(address.sin_port);
    thread = std::thread([this] { serve(); });
}

RawPeer::~RawPeer()
{
    // The thread must have ended before the listener is closed, because serve() polls that
    // descriptor until it sees the flag. After a failed constructor there is no thread to join.
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (listener >= 0)
        closeSocket(listener);
#ifdef Q_OS_WIN
    if (winsockStarted)
        ::WSACleanup();
#endif
}

QString RawPeer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(listeningPort);
}

void RawPeer::serve()
{
    while (waitReadable(listener, stopping)) {
        connection = acceptConnection(listener);
        if (connection < 0)
            continue;
        ++accepted;
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n") && waitReadable(connection, stopping)) {
            const auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, got);
        }
        if (request.contains("\r\n\r\n")
            && send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Protocol: monitor\r\nSec-WebSocket-Accept: "
                + wire::acceptKey(wire::headerValue(request, "sec-websocket-key")) + "\r\n\r\n"))
            script(*this);
        // A script that called reset() has closed the descriptor already and left -1 here; closing
        // the old number again could hit a descriptor opened since.
        if (connection >= 0)
            closeSocket(connection);
        connection = -1;
        ++finished;
    }
}

bool RawPeer::send(const QByteArray &bytes)
{
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        if (connection < 0 || stopping)
            return false;
        // Short waits, so that a meter that stops reading cannot wedge the
        // peer when the test wants to end.
        pollfd entry {};
        entry.fd = decltype(entry.fd)(connection);
        entry.events = POLLOUT;
        // A timeout or a poll error leads back to the stop check at the top of the loop, not to a
        // failure.
        if (pollSockets(&entry, 50) <= 0)
            continue;
        // At most 1 MiB a call: Winsock takes an int.
        const auto written = ::send(connection, bytes.constData() + offset,
            int(std::min<qsizetype>(bytes.size() - offset, 1 << 20)), sendFlags);
        if (written < 0) {
            if (transientError())
                continue;
            return false;
        }
        offset += written;
        sent += written;
    }
    return true;
}

void RawPeer::waitForHangUp()
{
    char buffer[4096];
    while (connection >= 0 && waitReadable(connection, stopping)) {
        if (::recv(connection, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

void RawPeer::reset()
{
    if (connection < 0)
        return;
    // With lingering on and a time of zero, closing discards unsent data and sends a reset instead
    // of the normal FIN.
    linger immediate {};
    immediate.l_onoff = 1;
    immediate.l_linger = 0;
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&immediate), sizeof immediate);
    closeSocket(connection);
    connection = -1;
}

QByteArray RawPeer::frameHeader(quint8 opcode, quint64 length, bool fin)
{
    return wire::frameHeader(opcode, length, fin);
}
