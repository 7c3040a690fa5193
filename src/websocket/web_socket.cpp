/*
 * Runs one WebSocket connection on top of a Qt socket, from the opening handshake to the closing
 * one. Incoming bytes pass from readFromTransport() through readTurn() to the handshake buffer
 * while connecting, later to the parser, whose messages processFrames() turns into signals or
 * answers. Outgoing frames leave through sendFrame(), which masks them on the client side.
 * Failures, aborts and orderly closes meet in finish(), which emits disconnected() once. A slot on
 * any signal may delete this object, so code that continues after an emit checks a QPointer to
 * itself first.
 */
#include "web_socket.h"

#include "handshake.h"

#include <QMetaMethod>
#include <QRandomGenerator>
#include <QTcpSocket>

#ifndef QT_NO_SSL
#include <QSslSocket>
#endif

namespace ws {

namespace {

// How long a closing handshake may wait for the peer's answer.
constexpr int closeGraceMs = 2000;

} // namespace

WebSocket::WebSocket(QObject *parent)
    : QObject(parent)
{
    // Started whenever a close frame was sent or answered. When it runs out, abort() still leads
    // to disconnected(), so a peer that stays silent cannot hold the connection in ClosingState.
    closeTimer.setSingleShot(true);
    closeTimer.setInterval(closeGraceMs);
    connect(&closeTimer, &QTimer::timeout, this, &WebSocket::abort);
}

WebSocket::WebSocket(QAbstractSocket *accepted, const QUrl &url, const QString &subprotocol, const QByteArray &pending,
    qint64 maxMessageSize, QObject *parent)
    : WebSocket(parent)
{
    // The handshake is already done on this side, so the parser exists from the start and
    // connected() is not emitted. The role makes the parser expect masked frames and sendFrame()
    // send unmasked ones.
    role = Role::Server;
    this->url = url;
    this->maxMessageSize = maxMessageSize;
    chosenSubprotocol = subprotocol;
    parser.emplace(Role::Server, maxMessageSize);
    accepted->setParent(this);
    attach(accepted);
    socketState = QAbstractSocket::ConnectedState;
    if (!pending.isEmpty()) {
        parser->append(pending);
        // Once whoever takes the connection has connected to its signals.
        QMetaObject::invokeMethod(this, &WebSocket::processFrames, Qt::QueuedConnection);
    }
}

WebSocket::~WebSocket()
{
    // The transport is a child, deleted by the QObject base only after this class's members are
    // gone. A signal from it at that point would reach a slot of a half-destroyed object.
    if (transport)
        transport->disconnect(this);
}

void WebSocket::attach(QAbstractSocket *socket)
{
    transport = socket;
    connect(socket, &QAbstractSocket::readyRead, this, &WebSocket::readFromTransport);
    connect(socket, &QAbstractSocket::errorOccurred, this, &WebSocket::onTransportError);
    connect(socket, &QAbstractSocket::disconnected, this, &WebSocket::onTransportDisconnected);
}

void WebSocket::open(const QUrl &address, const QStringList &subprotocols)
{
    // `finished` is never set back, so an object serves one connection; another one needs a new
    // WebSocket.
    Q_ASSERT(role == Role::Client && !transport && !finished);
    url = address;
    offeredSubprotocols = subprotocols;
    socketState = QAbstractSocket::ConnectingState;

    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("wss");
    if ((!secure && scheme != QLatin1String("ws")) || url.host().isEmpty()) {
        failLater(QAbstractSocket::UnsupportedSocketOperationError,
            QStringLiteral("not a ws:// or wss:// address: %1").arg(url.toDisplayString(QUrl::RemoveUserInfo)));
        return;
    }
    const quint16 port = quint16(url.port(secure ? 443 : 80));

    if (!secure) {
        auto *socket = new QTcpSocket(this);
        socket->setReadBufferSize(readLimit);
        attach(socket);
        connect(socket, &QTcpSocket::connected, this, &WebSocket::onTransportConnected);
        socket->connectToHost(url.host(), port);
        return;
    }
#ifndef QT_NO_SSL
    if (QSslSocket::supportsSsl()) {
        auto *socket = new QSslSocket(this);
        socket->setReadBufferSize(readLimit);
        if (tls)
            socket->setSslConfiguration(*tls);
        attach(socket);
        // Waits for encrypted() rather than connected(), so that the request is written only once
        // TLS is established.
        connect(socket, &QSslSocket::encrypted, this, &WebSocket::onTransportConnected);
        connect(socket, &QSslSocket::sslErrors, this, &WebSocket::sslErrors);
        socket->connectToHostEncrypted(url.host(), port);
        return;
    }
#endif
    failLater(QAbstractSocket::SslInternalError, QStringLiteral("TLS is not available"));
}

void WebSocket::failLater(QAbstractSocket::SocketError socketError, const QString &text)
{
    // Queued so that open() returns before any signal. The state stays ConnectingState until then,
    // so a close() or abort() in between may already have ended the connection, and the error is
    // then dropped.
    QMetaObject::invokeMethod(
        this,
        [this, socketError, text] {
            if (finished)
                return;
            setError(socketError, text);
            QPointer<WebSocket> self(this);
            emit errorOccurred(socketError);
            if (self)
                finish();
        },
        Qt::QueuedConnection);
}

void WebSocket::onTransportConnected()
{
    // Kept until the answer arrives, since checkServerAnswer() needs the key this request was sent
    // with.
    key = newKey();
    transport->write(clientRequest(url, key, offeredSubprotocols));
}

void WebSocket::readFromTransport()
{
    // While a deferred read is posted, readyRead is ignored, because that read picks up the new
    // bytes too. The chain of posted reads ends when one finds nothing available; the next
    // readyRead starts it again.
    if (readDeferred || !transport || transport->bytesAvailable() <= 0)
        return;
    QPointer<WebSocket> self(this);
    if (!readTurn() || !self)
        return;
    // What comes next is read after the events posted meanwhile, the
    // screen's among them; the socket stops reading once its buffer is full.
    // Windows delivers a socket's next read before any timer or posted event
    // while it has data, so without this nothing else would run there while
    // a peer sends faster than this side reads.
    readDeferred = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the call, which would otherwise return at its first check.
            readDeferred = false;
            readFromTransport();
        },
        Qt::QueuedConnection);
}

bool WebSocket::readTurn()
{
    if (finished || !transport)
        return false;
    // A turn's worth at a time, so that a peer sending faster than this side
    // reads does not keep the loop to this connection alone.
    const QByteArray bytes = transport->read(bytesPerTurn);
    QPointer<WebSocket> self(this);
    // Once failConnection() has dropped the parser, neither branch applies and the bytes just read
    // are discarded.
    if (socketState == QAbstractSocket::ConnectingState) {
        handshakeBuffer += bytes;
        readHandshakeAnswer();
    } else if (parser) {
        parser->append(bytes);
        processFrames();
    }
    return self && !finished && transport;
}

void WebSocket::readHandshakeAnswer()
{
    // The whole buffer is parsed again after each read. No error and no head means the answer is
    // still incomplete, so this waits for more bytes.
    const HeadResult result = parseHead(handshakeBuffer);
    if (!result.error.isEmpty()) {
        failHandshake(result.error, 0);
        return;
    }
    if (!result.head)
        return;
    const ServerAnswer answer = checkServerAnswer(*result.head, key, offeredSubprotocols);
    if (!answer.accepted) {
        failHandshake(answer.error, answer.status);
        return;
    }
    chosenSubprotocol = answer.subprotocol;
    parser.emplace(Role::Client, maxMessageSize);
    // Frames may follow the answer in the same read.
    parser->append(QByteArrayView(handshakeBuffer).sliced(result.headLength));
    handshakeBuffer.clear();
    // Set before connected() is emitted, so that a slot on it can send at once; the send methods
    // return -1 in any other state.
    socketState = QAbstractSocket::ConnectedState;
    QPointer<WebSocket> self(this);
    emit connected();
    if (self && !finished)
        processFrames();
}

void WebSocket::failHandshake(const QString &why, int status)
{
    // A refused answer with status 404 is kept as 404, but a 101 that failed another check becomes
    // 0, as it was a switch of protocol.
    httpStatus = status == 101 ? 0 : status;
    refusal = why;
    setError(QAbstractSocket::ConnectionRefusedError, QStringLiteral("handshake refused: %1").arg(why));
    // The error is told before the end, as for any other failure.
    transport->disconnect(this);
    transport->abort();
    QPointer<WebSocket> self(this);
    emit errorOccurred(lastError);
    if (self)
        finish();
}

void WebSocket::processFrames()
{
    // A slot may end the connection in mid-loop, which resets the parser. The current message is a
    // local with its own payload, so it outlives that, and the loop condition stops before the
    // parser is used again.
    QPointer<WebSocket> self(this);
    while (self && !finished && parser) {
        std::optional<FrameParser::Message> message = parser->next();
        if (!message) {
            if (const auto &fault = parser->fault())
                failConnection(fault->code, fault->reason);
            return;
        }
        using Kind = FrameParser::Message::Kind;
        switch (message->kind) {
        case Kind::Text:
            emit textMessageBytesReceived(message->payload);
            // A QString only for whoever asked for one.
            if (self && isSignalConnected(QMetaMethod::fromSignal(&WebSocket::textMessageReceived)))
                emit textMessageReceived(QString::fromUtf8(message->payload));
            break;
        case Kind::Binary:
            emit binaryMessageReceived(message->payload);
            break;
        case Kind::Ping:
            if (!closeSent)
                sendFrame(Opcode::Pong, message->payload);
            break;
        case Kind::Pong:
            emit pong(message->payload);
            break;
        case Kind::Close:
            closeReceived = true;
            // Replaces what close() stored: after close(Normal), a peer answering 1001 leaves
            // closeCode() at 1001.
            code = message->closeCode;
            reason = message->closeReason;
            if (!closeSent) {
                // The peer's code is echoed; a close without one is answered
                // without one.
                sendFrame(Opcode::Close,
                    code == quint16(CloseCode::NoStatus) ? QByteArray() : closePayload(CloseCode(code), QString()));
                closeSent = true;
            }
            socketState = QAbstractSocket::ClosingState;
            // Started first, since disconnectFromHost() can end the connection within the call,
            // and finish() then stops the timer.
            closeTimer.start();
            transport->disconnectFromHost();
            return;
        }
    }
}

void WebSocket::failConnection(CloseCode closeCode, const QString &closeReason)
{
    // `closeReason` may refer to the fault held inside the parser, so it is copied and sent before
    // the parser is reset below.
    code = quint16(closeCode);
    reason = closeReason;
    if (!closeSent && transport && transport->state() == QAbstractSocket::ConnectedState) {
        sendFrame(Opcode::Close, closePayload(closeCode, closeReason));
        closeSent = true;
    }
    socketState = QAbstractSocket::ClosingState;
    // Nothing more is read from a connection that failed.
    parser.reset();
    closeTimer.start();
    if (transport)
        transport->disconnectFromHost();
}

void WebSocket::setMaskSource(MaskSource source)
{
    maskSource = std::move(source);
}

void WebSocket::sendFrame(Opcode opcode, QByteArrayView payload)
{
    // Frames for a transport that is no longer connected are dropped silently, such as the pong to
    // a ping read after the peer hung up.
    if (!transport || transport->state() != QAbstractSocket::ConnectedState)
        return;
    std::optional<quint32> mask;
    if (role == Role::Client)
        mask = maskSource ? maskSource() : QRandomGenerator::system()->generate();
    transport->write(encodeFrame(opcode, payload, true, mask));
}

// Returns the size in UTF-8 bytes, not characters: "é" gives 2. An empty message gives 0, which is
// distinct from -1 for a connection that is not open.
qint64 WebSocket::sendTextMessage(const QString &message)
{
    if (socketState != QAbstractSocket::ConnectedState)
        return -1;
    const QByteArray utf8 = message.toUtf8();
    sendFrame(Opcode::Text, utf8);
    return utf8.size();
}

qint64 WebSocket::sendTextMessageBytes(const QByteArray &utf8)
{
    if (socketState != QAbstractSocket::ConnectedState || !isValidUtf8(utf8))
        return -1;
    sendFrame(Opcode::Text, utf8);
    return utf8.size();
}

qint64 WebSocket::sendBinaryMessage(const QByteArray &message)
{
    if (socketState != QAbstractSocket::ConnectedState)
        return -1;
    sendFrame(Opcode::Binary, message);
    return message.size();
}

bool WebSocket::ping(const QByteArray &payload)
{
    // A payload of 125 bytes is sent, one of 126 refused, since a control frame cannot carry more.
    if (socketState != QAbstractSocket::ConnectedState || payload.size() > maxControlPayload)
        return false;
    sendFrame(Opcode::Ping, payload);
    return true;
}

void WebSocket::close(CloseCode closeCode, const QString &closeReason)
{
    if (finished)
        return;
    if (socketState != QAbstractSocket::ConnectedState) {
        // Nothing to close in order before the handshake is done.
        if (socketState == QAbstractSocket::ConnectingState) {
            // Stored before abort(), which emits disconnected() before it returns; a slot there
            // can already read them. No errorOccurred() comes with this ending.
            code = quint16(closeCode);
            reason = closeReason;
            abort();
        }
        return;
    }
    code = quint16(closeCode);
    reason = closeReason;
    sendFrame(Opcode::Close, closePayload(closeCode, closeReason));
    closeSent = true;
    // From here sends return -1 and a second close() does nothing, but reading goes on, as the
    // peer's close frame is what ends the wait.
    socketState = QAbstractSocket::ClosingState;
    closeTimer.start();
}

void WebSocket::abort()
{
    if (finished)
        return;
    if (transport) {
        transport->disconnect(this);
        transport->abort();
    }
    finish();
}

void WebSocket::onTransportError(QAbstractSocket::SocketError socketError)
{
    if (finished)
        return;
    // The peer hanging up after a close frame is the end of an orderly close.
    if (socketError == QAbstractSocket::RemoteHostClosedError && (closeSent || closeReceived))
        return;
    // If the transport is not yet unconnected after this error, finishing is left to
    // onTransportDisconnected(), which first reads what is still buffered.
    setError(socketError, transport ? transport->errorString() : QString());
    QPointer<WebSocket> self(this);
    emit errorOccurred(socketError);
    // A connection that never opened has no disconnected() of its own.
    if (self && !finished && (!transport || transport->state() == QAbstractSocket::UnconnectedState))
        finish();
}

void WebSocket::onTransportDisconnected()
{
    if (finished)
        return;
    // Whatever arrived with the hang-up is still read, all of it now.
    if (transport && socketState != QAbstractSocket::ConnectingState) {
        QPointer<WebSocket> self(this);
        // Does not wait for the deferred read: 150 KiB left over are taken in turns of 64, 64 and
        // 22 KiB. A close frame among them still sets the close code.
        while (transport->bytesAvailable() > 0) {
            if (!readTurn())
                break;
        }
        if (!self || finished)
            return;
    }
    finish();
}

void WebSocket::setError(QAbstractSocket::SocketError socketError, const QString &text)
{
    lastError = socketError;
    lastErrorString = text;
}

void WebSocket::finish()
{
    if (finished)
        return;
    // Set before anything else, so that a nested call returns at once. The emit comes last because
    // a slot may delete this object; nothing may touch a member after it.
    finished = true;
    closeTimer.stop();
    parser.reset();
    socketState = QAbstractSocket::UnconnectedState;
    if (transport && transport->state() != QAbstractSocket::UnconnectedState) {
        transport->disconnect(this);
        transport->abort();
    }
    emit disconnected();
}

} // namespace ws
