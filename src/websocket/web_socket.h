// A WebSocket connection over QTcpSocket or, for wss://, QSslSocket (TLS
// through the platform's Qt TLS backend): the client side, which opens a
// URL, and the server side, which WebSocketServer hands out. One code path
// on every platform.
//
// Failures are told the way QAbstractSocket tells them: errorOccurred() with
// a socket error (a refused handshake is ConnectionRefusedError, with the
// HTTP status in handshakeStatus()), then disconnected(). A protocol fault
// closes the connection with its code, which closeCode() then holds.
#pragma once

#include "protocol.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#ifndef QT_NO_SSL
#include <QSslConfiguration>
#include <QSslError>
#endif

#include <functional>
#include <optional>

namespace ws {

class WebSocket : public QObject
{
    Q_OBJECT

public:
    // Largest message taken unless set otherwise, as a browser allows.
    static constexpr qint64 defaultMaxMessageSize = 64 * 1024 * 1024;

    // A client, not yet connected.
    explicit WebSocket(QObject *parent = nullptr);
    // Server side: the accepted transport, whose handshake the server has
    // already answered (WebSocketServer, or a server that also answers other
    // requests); it becomes the connection's child. `pending` holds what the
    // client sent after the handshake.
    WebSocket(QAbstractSocket *accepted, const QUrl &url, const QString &subprotocol, const QByteArray &pending,
        qint64 maxMessageSize, QObject *parent);
    ~WebSocket() override;

    // Client side: connects to a ws:// or wss:// URL and offers
    // `subprotocols`. A server that chooses one not offered is refused; one
    // that chooses none is taken, as the protocol allows. Every failure, even
    // one met at once, is told later, on the event loop.
    void open(const QUrl &url, const QStringList &subprotocols = {});

    // Before open(): the largest message (all its fragments) taken; a larger
    // one closes the connection with TooBig.
    void setMaxIncomingMessageSize(qint64 bytes) { maxMessageSize = bytes; }
    // Before open(): the most bytes taken from the network per turn of the
    // event loop (0: no limit). What is not taken waits in the kernel.
    void setReadBufferSize(qint64 bytes) { readLimit = bytes; }
    // Where a client's masking keys come from, one per frame it sends; by
    // default the system's cryptographic generator, since a peer or a proxy
    // must not be able to foresee them.
    using MaskSource = std::function<quint32()>;
    void setMaskSource(MaskSource source);
#ifndef QT_NO_SSL
    // Before open(): the TLS configuration for wss:// (else the default).
    void setSslConfiguration(const QSslConfiguration &configuration)
    {
        tls = configuration;
    }
#endif

    // ConnectingState from open() until the handshake is done, ClosingState
    // once a close frame was sent, UnconnectedState once it ended.
    QAbstractSocket::SocketState state() const
    {
        return socketState;
    }
    QUrl requestUrl() const
    {
        return url;
    }
    QString subprotocol() const
    {
        return chosenSubprotocol;
    }
    // How the connection was closed: the peer's code or the one sent on a
    // fault; AbnormalDisconnection when it ended without a close frame.
    CloseCode closeCode() const
    {
        return CloseCode(code);
    }
    quint16 closeCodeValue() const
    {
        return code;
    }
    QString closeReason() const
    {
        return reason;
    }
    QAbstractSocket::SocketError error() const
    {
        return lastError;
    }
    QString errorString() const
    {
        return lastErrorString;
    }
    // The HTTP status of a handshake answer that was not a switch to the
    // WebSocket protocol; 0 otherwise.
    int handshakeStatus() const
    {
        return httpStatus;
    }
    // Whether the peer answered the opening handshake but not as a WebSocket
    // server this client accepts; handshakeError() says how.
    bool handshakeRefused() const
    {
        return !refusal.isEmpty();
    }
    QString handshakeError() const
    {
        return refusal;
    }

    QHostAddress peerAddress() const
    {
        return transport ? transport->peerAddress() : QHostAddress();
    }
    quint16 peerPort() const
    {
        return transport ? transport->peerPort() : 0;
    }
    // What was written but has not yet gone to the network: a peer that
    // does not read lets it grow.
    qint64 bytesToWrite() const
    {
        return transport ? transport->bytesToWrite() : 0;
    }
    // The native socket, for options Qt has no call for; -1 when none.
    qintptr socketDescriptor() const
    {
        return transport ? transport->socketDescriptor() : -1;
    }

    qint64 sendTextMessage(const QString &message);
    // A text message that is UTF-8 already, sent as it is: for a sender that
    // has the bytes, and would otherwise decode them only to have them
    // encoded again. Bytes that are not UTF-8 are refused (-1).
    qint64 sendTextMessageBytes(const QByteArray &utf8);
    qint64 sendBinaryMessage(const QByteArray &message);
    bool ping(const QByteArray &payload = {});
    // The closing handshake: sends a close frame and ends once the peer
    // answers (or after a grace period).
    void close(CloseCode closeCode = CloseCode::Normal, const QString &closeReason = {});
    // Drops the connection at once, without a close frame.
    void abort();

signals:
    void connected();
    void disconnected();
    void textMessageReceived(const QString &message);
    // The same message as the UTF-8 it came in (already checked), for
    // whoever reads it as bytes and needs no QString of it.
    void textMessageBytesReceived(const QByteArray &utf8);
    void binaryMessageReceived(const QByteArray &message);
    void pong(const QByteArray &payload);
    void errorOccurred(QAbstractSocket::SocketError error);
#ifndef QT_NO_SSL
    void sslErrors(const QList<QSslError> &errors);
#endif

private:
    void attach(QAbstractSocket *transport);
    void onTransportConnected();
    void onTransportError(QAbstractSocket::SocketError socketError);
    void onTransportDisconnected();
    void readFromTransport();
    // Reads and handles at most a turn's worth; false when nothing more is to
    // be read here (the connection finished, or this socket is gone).
    bool readTurn();
    void readHandshakeAnswer();
    void processFrames();
    void failHandshake(const QString &why, int status);
    void failLater(QAbstractSocket::SocketError socketError, const QString &text);
    void failConnection(CloseCode closeCode, const QString &closeReason);
    void sendFrame(Opcode opcode, QByteArrayView payload);
    void setError(QAbstractSocket::SocketError socketError, const QString &text);
    void finish();

    Role role = Role::Client;
    MaskSource maskSource;
    QPointer<QAbstractSocket> transport;
    QAbstractSocket::SocketState socketState = QAbstractSocket::UnconnectedState;
    QUrl url;
    QStringList offeredSubprotocols;
    QString chosenSubprotocol;
    QByteArray key;
    QByteArray handshakeBuffer;
    std::optional<FrameParser> parser;
    qint64 maxMessageSize = defaultMaxMessageSize;
    qint64 readLimit = 0;
#ifndef QT_NO_SSL
    std::optional<QSslConfiguration> tls;
#endif
    bool closeSent = false;
    bool closeReceived = false;
    bool finished = false;
    // The rest of what the transport holds waits for the loop's other work:
    // see readFromTransport().
    static constexpr qint64 bytesPerTurn = 64 * 1024;
    bool readDeferred = false;
    quint16 code = quint16(CloseCode::AbnormalDisconnection);
    QString reason;
    QAbstractSocket::SocketError lastError = QAbstractSocket::UnknownSocketError;
    QString lastErrorString;
    int httpStatus = 0;
    QString refusal;
    QTimer closeTimer;
};

} // namespace ws
