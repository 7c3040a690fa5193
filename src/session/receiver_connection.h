// The meter's read-only connection to a receiver's monitoring service. It
// opens an address with the "monitor" offer, bounds what one turn of the UI
// loop reads, and tells its owner what each connection delivers and how it
// ended, once, from public facts about the connection alone.
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>
#include <web_socket.h>

namespace monitor {

// Connection events for someone who cannot see why there is no data; off
// unless enabled with QT_LOGGING_RULES="quarnel.connection.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcConnection)

// Why a connection failed or broke, as far as the meter can tell.
struct ConnectionFailure
{
    enum class Kind
    {
        Refused, // nothing listens there
        NotWebSocket, // something answered, but not as the receiver's WebSocket service
        Unreachable, // no route, or the name does not resolve
        TimedOut,
        Certificate, // the TLS certificate was refused; `detail` says why
        Closed, // ended with a close code that means a failure
        TooLarge, // a message over maxIncomingSize
        Other,
    };
    Kind kind = Kind::Other;
    QString detail;
    int closeCode = 0;
    // For NotWebSocket: the HTTP status of the answer, 0 if it was not HTTP
    // or was a switch this meter cannot take (then `detail` says why).
    int httpStatus = 0;
};

class ReceiverConnection : public QObject
{
    Q_OBJECT

public:
    // Largest message the receiver may send. A status report is a few
    // kilobytes, so this leaves a margin of a hundred; a larger message ends
    // the connection as broken.
    static constexpr qint64 maxIncomingSize = 256 * 1024;
    // Most bytes taken from the network per turn of the UI loop, so that a
    // flood cannot hold the loop in one read while a repaint is still shared
    // by many messages. A frame is decoded only once all of it is buffered,
    // so one largest frame and its longest header must fit.
    static constexpr qint64 readBufferSize = maxIncomingSize + ws::maxFrameHeaderSize;

    explicit ReceiverConnection(QObject *parent = nullptr);
    ~ReceiverConnection() override;

    // The address as a URL worth opening: not empty, well-formed, scheme ws
    // or wss in any case, and a host. Decided from the text alone, so that a
    // receiver out of reach never makes a good address look unusable.
    static std::optional<QUrl> openableUrl(const QString &address);

    // Opens `url`, replacing the current connection if any; from then on only
    // the new one's events are reported. Every failure to reach the receiver,
    // even one met inside this call, is reported later as broken().
    void open(const QUrl &url);
    // Stops listening to the current connection and lets it go.
    void close();

    // The socket of the current connection, if any.
    ws::WebSocket *socket() const { return current; }

signals:
    // The receiver answered the handshake.
    void connected();
    // A text message as the UTF-8 it came in.
    void textMessageReceived(const QByteArray &utf8);
    // A message the meter cannot read whatever it holds (binary).
    void unusableMessageReceived();
    // The connection failed or broke; nothing more will come from it.
    void broken(const monitor::ConnectionFailure &why);
    // The receiver ended the connection in order, with `closeCode` (1005
    // when its close frame held none); nothing more will come.
    void ended(int closeCode);

private:
    enum class End
    {
        Broken,
        Ended,
    };

    void onError(ws::WebSocket *source, QAbstractSocket::SocketError error);
    void onDisconnected(ws::WebSocket *source);
    void finish(ws::WebSocket *source, End end);
    void fail(const ConnectionFailure &why);

    QPointer<ws::WebSocket> current;
    // The current connection's handshake has completed.
    bool handshakeDone = false;
    // Set while ws::WebSocket::open() runs: how the connection ended inside it.
    bool opening = false;
    std::optional<End> endWhileOpening;
    // Why the current connection is ending, once known.
    ConnectionFailure failure;
    // What was wrong with the current connection's certificate, if anything.
    QString certificateProblem;
};

} // namespace monitor
