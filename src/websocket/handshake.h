// The opening handshake of a WebSocket connection: the HTTP/1.1 upgrade a
// client asks for and a server answers. Qt Core only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace ws {

// Longest request or response head either side reads before giving up.
constexpr qsizetype maxHandshakeSize = 16 * 1024;

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
QByteArray acceptFor(const QByteArray &key);
// A fresh Sec-WebSocket-Key: 16 random bytes in base64.
QByteArray newKey();

// An HTTP head: the start line and the header fields, names folded to lower
// case, repeated fields joined with ", ".
struct HttpHead
{
    QByteArray startLine;
    QList<QPair<QByteArray, QByteArray>> fields;

    QByteArray field(QByteArrayView lowerCaseName) const;
    // Whether a comma-separated field holds `token`, in any case.
    bool fieldHasToken(QByteArrayView lowerCaseName, QByteArrayView token) const;
};

// The head at the start of `bytes`, once all of it (up to the empty line) is
// there: its length in `headLength`. Nothing while it is incomplete; an error
// text when it is malformed or longer than `maxSize`, and then `tooLong` says
// which.
struct HeadResult
{
    std::optional<HttpHead> head;
    qsizetype headLength = 0;
    QString error;
    bool tooLong = false;
};
HeadResult parseHead(const QByteArray &bytes, qsizetype maxSize = maxHandshakeSize);

// The client's request for `url`, offering `subprotocols`. User information
// in the URL becomes Basic authorization, as browsers do.
QByteArray clientRequest(const QUrl &url, const QByteArray &key, const QStringList &subprotocols);

// Checks a server's answer to clientRequest(). On success the subprotocol
// the server chose (possibly empty); otherwise why it is refused and the
// HTTP status, if the answer was HTTP at all.
struct ServerAnswer
{
    bool accepted = false;
    int status = 0;
    QString subprotocol;
    QString error;
};
ServerAnswer checkServerAnswer(const HttpHead &head, const QByteArray &key, const QStringList &offered);

// A server's reading of a client's request: the accepted answer to send, or
// an HTTP error to send before hanging up.
struct ClientRequest
{
    bool accepted = false;
    QByteArray answer; // the whole response head
    QString path; // the request target
    QString subprotocol; // the one chosen
};
ClientRequest answerClient(const HttpHead &head, const QStringList &supportedSubprotocols);

} // namespace ws
