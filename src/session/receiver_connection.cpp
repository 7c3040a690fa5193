/*
 * Runs one WebSocket at a time and condenses its errors and closes into a single broken() or
 * ended(). open() wires up a fresh socket and makes it `current`; onError() and onDisconnected()
 * work out why it is ending and pass that to finish(), which lets the socket go before it reports.
 * Handlers act only for the socket that is still `current`, so a replaced one cannot speak for its
 * successor. An end met while open() is still running is parked in `endWhileOpening` and delivered
 * from the event loop.
 */
#include "receiver_connection.h"

#include "receiver_address.h"

#ifndef QT_NO_SSL
#include <QSslError>
#endif

namespace monitor {

Q_LOGGING_CATEGORY(lcConnection, "quarnel.connection", QtWarningMsg)

namespace {

// Closes that say the connection broke rather than ended: a protocol error,
// bad UTF-8, a message over the limit (whether the receiver or the meter sent
// the close frame), and an end without any close frame.
bool closeMeansBroken(ws::CloseCode code)
{
    switch (code) {
    case ws::CloseCode::ProtocolError:
    case ws::CloseCode::InvalidPayload:
    case ws::CloseCode::TooBig:
    case ws::CloseCode::AbnormalDisconnection:
        return true;
    default:
        return false;
    }
}

// Errors without a kind of their own become Other, which onDisconnected() treats as "cause not
// known yet" and may replace.
ConnectionFailure failureOf(QAbstractSocket::SocketError error)
{
    using Kind = ConnectionFailure::Kind;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return { Kind::Refused, {}, 0 };
    case QAbstractSocket::RemoteHostClosedError:
        return { Kind::Closed, {}, int(ws::CloseCode::AbnormalDisconnection) };
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
        return { Kind::Unreachable, {}, 0 };
    case QAbstractSocket::SocketTimeoutError:
        return { Kind::TimedOut, {}, 0 };
    case QAbstractSocket::SslHandshakeFailedError:
        return { Kind::Certificate, {}, 0 };
    default:
        return { Kind::Other, {}, 0 };
    }
}

ConnectionFailure failureOf(ws::CloseCode code)
{
    if (code == ws::CloseCode::TooBig)
        return { ConnectionFailure::Kind::TooLarge, {}, int(code) };
    return { ConnectionFailure::Kind::Closed, {}, int(code) };
}

} // namespace

ReceiverConnection::ReceiverConnection(QObject *parent)
    : QObject(parent)
{ }

ReceiverConnection::~ReceiverConnection()
{
    close();
}

std::optional<QUrl> ReceiverConnection::openableUrl(const QString &address)
{
    if (address.isEmpty())
        return std::nullopt;
    QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

void ReceiverConnection::open(const QUrl &url)
{
    close();

    auto *next = new ws::WebSocket(this);
    next->setMaxIncomingMessageSize(maxIncomingSize);
    // Without a limit the socket takes in all the kernel holds at once; the
    // rest waits in the kernel for the next turn of the loop.
    next->setReadBufferSize(readBufferSize);

    // Connected before next->open(), which can already fail inside the call. With `this` as the
    // context of each connection, close() can cut them all at once.
    connect(next, &ws::WebSocket::connected, this, [this, next] {
        qCDebug(lcConnection, "connected, subprotocol \"%s\"", qUtf8Printable(next->subprotocol()));
        if (next != current)
            return;
        handshakeDone = true;
        emit connected();
    });
    connect(next, &ws::WebSocket::textMessageBytesReceived, this, [this, next](const QByteArray &message) {
        if (next == current)
            emit textMessageReceived(message);
    });
    connect(next, &ws::WebSocket::binaryMessageReceived, this, [this, next] {
        if (next == current)
            emit unusableMessageReceived();
    });
    connect(next, &ws::WebSocket::errorOccurred, this,
        [this, next](QAbstractSocket::SocketError error) { onError(next, error); });
    connect(next, &ws::WebSocket::disconnected, this, [this, next] { onDisconnected(next); });
#ifndef QT_NO_SSL
    connect(next, &ws::WebSocket::sslErrors, this, [this, next](const QList<QSslError> &errors) {
        if (next == current && !errors.isEmpty())
            certificateProblem = errors.constFirst().errorString();
    });
#endif

    // Must precede next->open(): the handlers ignore a socket that is not `current`, and what the
    // previous connection left behind would be reported as this one's.
    current = next;
    handshakeDone = false;
    failure = {};
    certificateProblem.clear();
    qCDebug(lcConnection, "opening %s", qUtf8Printable(redactedAddress(url.toString())));
    opening = true;
    endWhileOpening.reset();
    next->open(url, { QStringLiteral("monitor") });
    opening = false;

    // The owner hears of it once this call is over, as of any other failure.
    if (endWhileOpening) {
        const End end = *endWhileOpening;
        QMetaObject::invokeMethod(
            this,
            [this, socket = QPointer<ws::WebSocket>(next), end] {
                // By the time this runs the owner may have closed or reopened. The null test
                // matters because a deleted socket and a closed connection are both null and would
                // compare equal.
                if (socket && socket == current)
                    finish(socket, end);
            },
            Qt::QueuedConnection);
    }
}

void ReceiverConnection::onError(ws::WebSocket *source, QAbstractSocket::SocketError error)
{
    qCDebug(lcConnection, "error: %s", qUtf8Printable(source->errorString()));
    if (source != current)
        return;
    failure = failureOf(error);
    // A refused handshake outranks the socket error. An answer of 404 gives NotWebSocket with
    // httpStatus 404 and no detail; the handshake's own error text is used only when the status is
    // 0.
    if (source->handshakeRefused()) {
        failure.kind = ConnectionFailure::Kind::NotWebSocket;
        failure.httpStatus = source->handshakeStatus();
        if (failure.httpStatus == 0)
            failure.detail = source->handshakeError();
    }
    if (failure.kind == ConnectionFailure::Kind::Certificate)
        failure.detail = certificateProblem;
    if (opening) {
        endWhileOpening = End::Broken;
        return;
    }
    finish(source, End::Broken);
}

void ReceiverConnection::onDisconnected(ws::WebSocket *source)
{
    qCDebug(lcConnection, "closed, code %d, reason \"%s\"", int(source->closeCodeValue()),
        qUtf8Printable(source->closeReason()));
    if (source != current)
        return;
    // Ending before the handshake is done is failing to connect, whatever
    // close code the socket reports for it.
    const End end = !handshakeDone || closeMeansBroken(source->closeCode()) ? End::Broken : End::Ended;
    // Fills in a cause only where none is known, so one recorded by onError() stays. After a
    // completed handshake, a TooBig close arrives here as Other and becomes TooLarge.
    if (end == End::Broken && failure.kind == ConnectionFailure::Kind::Other)
        failure = handshakeDone ? failureOf(source->closeCode()) : failureOf(source->error());
    if (opening) {
        // An error already noted during open() wins over the close that follows it.
        if (!endWhileOpening)
            endWhileOpening = end;
        return;
    }
    finish(source, end);
}

void ReceiverConnection::finish(ws::WebSocket *source, End end)
{
    Q_ASSERT(source == current);
    // Copied before close() and the signal, since a slot may call open(), which resets `failure`.
    const ConnectionFailure why = failure;
    const int closeCode = source->closeCodeValue();
    close();
    if (end == End::Broken)
        emit broken(why);
    else
        emit ended(closeCode);
}

void ReceiverConnection::close()
{
    if (!current)
        return;
    ws::WebSocket *old = current;
    current = nullptr;
    // Disconnected before abort(), so that whatever the abort emits is not reported. Deletion is
    // deferred because this can run inside one of the socket's own signals.
    old->disconnect(this);
    old->abort();
    old->deleteLater();
}

} // namespace monitor
