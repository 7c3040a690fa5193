#include "raw_peer.h"

#include "websocket_wire.h"

#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits for `fd` to become readable, giving up now and then to see whether
// the peer is asked to stop.
bool waitReadable(int fd, const std::atomic<bool> &stopping)
{
    while (!stopping) {
        pollfd entry { fd, POLLIN, 0 };
        const int ready = ::poll(&entry, 1, 50);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

} // namespace

RawPeer::RawPeer(Script script)
    : script(std::move(script))
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    listeningPort = ntohs(address.sin_port);
    thread = std::thread([this] { serve(); });
}

RawPeer::~RawPeer()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (listener >= 0)
        ::close(listener);
}

QString RawPeer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(listeningPort);
}

void RawPeer::serve()
{
    while (waitReadable(listener, stopping)) {
        connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        ++accepted;
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n") && waitReadable(connection, stopping)) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, got);
        }
        if (request.contains("\r\n\r\n")
            && send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Protocol: monitor\r\nSec-WebSocket-Accept: "
                + wire::acceptKey(wire::headerValue(request, "sec-websocket-key")) + "\r\n\r\n"))
            script(*this);
        if (connection >= 0)
            ::close(connection);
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
        pollfd entry { connection, POLLOUT, 0 };
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        const ssize_t written = ::send(
            connection, bytes.constData() + offset, size_t(bytes.size() - offset), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR)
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
    const linger immediate { 1, 0 };
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    ::close(connection);
    connection = -1;
}

QByteArray RawPeer::frameHeader(quint8 opcode, quint64 length, bool fin)
{
    return wire::frameHeader(opcode, length, fin);
}
