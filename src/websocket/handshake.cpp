/*
 * Builds and checks the text of a WebSocket opening handshake; it works on byte arrays and leaves
 * reading and sending to its callers. On the client side the key from newKey() goes into
 * clientRequest() and has to be kept, since checkServerAnswer() recomputes the accept value from
 * it. On the server side answerClient() turns the request head into the response to send. Both
 * checks work on the HttpHead that parseHead() yields, with field names already in lower case. No
 * state is shared between calls.
 */
#include "handshake.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace ws {

namespace {

// The GUID every server appends to the client's key (RFC 6455, 1.3).
constexpr char acceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Empty items are dropped, so "a, ,b" yields "a" and "b", and an absent field yields an empty
// list.
QByteArrayList tokens(const QByteArray &field)
{
    QByteArrayList list;
    for (const QByteArray &token : field.split(',')) {
        const QByteArray trimmed = token.trimmed();
        if (!trimmed.isEmpty())
            list.append(trimmed);
    }
    return list;
}

// `extraFields` is pasted in as it stands, so each field in it must end with its own CR LF.
QByteArray statusHead(const QByteArray &statusLine, const QByteArray &extraFields = {})
{
    return "HTTP/1.1 " + statusLine + "\r\n" + extraFields + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace

// The key is hashed as the base64 text that was sent, not as the 16 bytes it decodes to, and the
// raw 20-byte digest is encoded, not its hex form.
QByteArray acceptFor(const QByteArray &key)
{
    return QCryptographicHash::hash(key + acceptGuid, QCryptographicHash::Sha1).toBase64();
}

QByteArray newKey()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toBase64();
}

// An absent field and one with an empty value both come back empty. Names are compared byte for
// byte, which relies on parseHead() having lowered them.
QByteArray HttpHead::field(QByteArrayView lowerCaseName) const
{
    QByteArray value;
    for (const auto &[name, fieldValue] : fields) {
        if (name != lowerCaseName)
            continue;
        if (!value.isEmpty())
            value += ", ";
        value += fieldValue;
    }
    return value;
}

// Whole items are compared: "keep-alive, Upgrade" holds "upgrade", while "upgrade2" does not.
bool HttpHead::fieldHasToken(QByteArrayView lowerCaseName, QByteArrayView token) const
{
    const QByteArrayList list = tokens(field(lowerCaseName));
    return std::any_of(list.cbegin(), list.cend(),
        [token](const QByteArray &item) { return item.compare(token, Qt::CaseInsensitive) == 0; });
}

HeadResult parseHead(const QByteArray &bytes, qsizetype maxSize)
{
    HeadResult result;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    // The limit applies to a head still without its end and to a complete one, whose length counts
    // the empty line. With a limit of 16384, an end found at 16380 just fits and one at 16381 does
    // not.
    if ((end < 0 && bytes.size() > maxSize) || end + 4 > maxSize) {
        result.error = QStringLiteral("handshake longer than %1 bytes").arg(maxSize);
        result.tooLong = true;
        return result;
    }
    // Neither a head nor an error tells the caller to read more and parse again from the start.
    if (end < 0)
        return result;
    const QByteArrayList lines = bytes.left(end).split('\n');
    HttpHead head;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        // Splitting at LF leaves the CR on each line. The last line is exempt because its CR LF
        // belongs to the terminator cut off above.
        if (!line.endsWith('\r') && i + 1 < lines.size()) {
            result.error = QStringLiteral("a header line without CR LF");
            return result;
        }
        line.chop(line.endsWith('\r') ? 1 : 0);
        if (i == 0) {
            head.startLine = line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Refuses a line with no colon (-1), one with an empty name (0), and one that starts with
        // a blank, the old way of continuing the previous field.
        if (colon <= 0 || line.at(0) == ' ' || line.at(0) == '\t') {
            result.error = QStringLiteral("malformed header line");
            return result;
        }
        // Only the first colon separates, so "Host: name:81" keeps "name:81" as its value.
        head.fields.append({ line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed() });
    }
    if (head.startLine.isEmpty()) {
        result.error = QStringLiteral("no start line");
        return result;
    }
    result.head = head;
    // Bytes from this offset on are no longer HTTP; they may already be the first frames.
    result.headLength = end + 4;
    return result;
}

QByteArray clientRequest(const QUrl &url, const QByteArray &key, const QStringList &subprotocols)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();

    const bool secure = url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0;
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 address without its brackets; without them its colons would run into the
    // port's.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = url.port(-1);
    // The port is left out when it is the scheme's default: 443 is dropped for wss but written for
    // ws.
    if (port != -1 && port != (secure ? 443 : 80))
        host += ':' + QByteArray::number(port);

    QByteArray request = "GET " + target + " HTTP/1.1\r\n" + "Host: " + host + "\r\n" + "Upgrade: websocket\r\n"
        + "Connection: Upgrade\r\n" + "Sec-WebSocket-Key: " + key + "\r\n" + "Sec-WebSocket-Version: 13\r\n";
    if (!subprotocols.isEmpty())
        request += "Sec-WebSocket-Protocol: " + subprotocols.join(QStringLiteral(", ")).toUtf8() + "\r\n";
    // A password without a user name sends no authorization.
    if (!url.userName().isEmpty()) {
        const QByteArray credentials = url.userName().toUtf8() + ':' + url.password().toUtf8();
        request += "Authorization: Basic " + credentials.toBase64() + "\r\n";
    }
    return request + "\r\n";
}

ServerAnswer checkServerAnswer(const HttpHead &head, const QByteArray &key, const QStringList &offered)
{
    ServerAnswer answer;
    const QByteArrayList parts = head.startLine.split(' ');
    bool numeric = false;
    // The reason phrase may contain spaces or be missing, so only the first two parts count.
    if (parts.size() >= 2 && parts.at(0).startsWith("HTTP/1."))
        answer.status = parts.at(1).toInt(&numeric);
    // The status goes back to 0 here, so a nonzero one means that the answer was HTTP, even when
    // it is refused below.
    if (!numeric || answer.status < 100 || answer.status > 999) {
        answer.status = 0;
        answer.error = QStringLiteral("the answer is not HTTP");
        return answer;
    }
    if (answer.status != 101) {
        answer.error = QStringLiteral("HTTP status %1 instead of a switch to WebSocket").arg(answer.status);
        return answer;
    }
    if (!head.fieldHasToken("upgrade", "websocket") || !head.fieldHasToken("connection", "upgrade")) {
        answer.error = QStringLiteral("the switch is not to WebSocket");
        return answer;
    }
    if (head.field("sec-websocket-accept") != acceptFor(key)) {
        answer.error = QStringLiteral("wrong Sec-WebSocket-Accept");
        return answer;
    }
    // clientRequest() offers no extensions, so a server that names one would send frames this side
    // did not agree to.
    if (!head.field("sec-websocket-extensions").isEmpty()) {
        answer.error = QStringLiteral("an extension that was not offered");
        return answer;
    }
    const QString chosen = QString::fromUtf8(head.field("sec-websocket-protocol"));
    // A server may choose none of the offered subprotocols (RFC 6455, 4.2.2);
    // one it chooses must be one of them.
    if (!chosen.isEmpty() && !offered.contains(chosen)) {
        answer.error = QStringLiteral("subprotocol \"%1\" was not offered").arg(chosen);
        return answer;
    }
    answer.subprotocol = chosen;
    answer.accepted = true;
    return answer;
}

ClientRequest answerClient(const HttpHead &head, const QStringList &supportedSubprotocols)
{
    ClientRequest request;
    const QByteArrayList parts = head.startLine.split(' ');
    if (parts.size() != 3 || parts.at(0) != "GET" || !parts.at(2).startsWith("HTTP/1.")) {
        request.answer = statusHead("400 Bad Request");
        return request;
    }
    const QByteArray key = head.field("sec-websocket-key");
    // The key is only measured once decoded; acceptFor() below still gets it in its base64 form.
    if (!head.fieldHasToken("upgrade", "websocket") || !head.fieldHasToken("connection", "upgrade")
        || QByteArray::fromBase64(key).size() != 16) {
        request.answer = statusHead("400 Bad Request");
        return request;
    }
    // The 426 answer names version 13 so that the client can tell which one to retry with.
    if (head.field("sec-websocket-version") != "13") {
        request.answer = statusHead("426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n");
        return request;
    }
    request.path = QString::fromLatin1(parts.at(1));
    // The client's order decides: an offer of "b, a" picks "b" even if the server lists "a" first.
    // With no match the connection is still accepted, and the answer names no subprotocol.
    for (const QByteArray &offered : tokens(head.field("sec-websocket-protocol"))) {
        const QString name = QString::fromUtf8(offered);
        if (supportedSubprotocols.contains(name)) {
            request.subprotocol = name;
            break;
        }
    }
    request.answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: "
        + acceptFor(key) + "\r\n";
    if (!request.subprotocol.isEmpty())
        request.answer += "Sec-WebSocket-Protocol: " + request.subprotocol.toUtf8() + "\r\n";
    request.answer += "\r\n";
    request.accepted = true;
    return request;
}

} // namespace ws
