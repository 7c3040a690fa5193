#include "share_request.h"

#include "handshake.h"

#include <QFile>

namespace share {

namespace {

// What every response carries: nothing is kept by a cache, and nothing is
// taken for another type than it is sent as.
constexpr char commonFields[] = "Cache-Control: no-store\r\n"
                                "X-Content-Type-Options: nosniff\r\n";

// The page runs only its own script and style and talks only to its own
// stream; nothing else may load it or be loaded by it.
constexpr char pagePolicy[] = "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
                              "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; "
                              "frame-ancestors 'none'\r\n"
                              "Referrer-Policy: no-referrer\r\n";

struct PageFile
{
    QByteArrayView name; // after /<token>/
    const char *resource;
    QByteArrayView type;
    bool page;
};

constexpr PageFile pageFiles[] = {
    { "", ":/share/phone.html", "text/html; charset=utf-8", true },
    { "phone.css", ":/share/phone.css", "text/css; charset=utf-8", false },
    { "phone.js", ":/share/phone.js", "text/javascript; charset=utf-8", false },
};

constexpr QByteArrayView streamName = "live";

QByteArray statusLine(int status)
{
    switch (status) {
    case 200:
        return "200 OK";
    case 400:
        return "400 Bad Request";
    case 431:
        return "431 Request Header Fields Too Large";
    case 503:
        return "503 Service Unavailable";
    default:
        return "404 Not Found";
    }
}

QByteArray emptyResponse(int status)
{
    return "HTTP/1.1 " + statusLine(status) + "\r\n" + commonFields + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

RequestAnswer refused(int status, qsizetype headLength = 0)
{
    RequestAnswer answer;
    answer.kind = RequestAnswer::Kind::Response;
    answer.status = status;
    answer.response = emptyResponse(status);
    answer.headLength = headLength;
    return answer;
}

QByteArray fileContent(const char *resource)
{
    QFile file(QString::fromLatin1(resource));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Compares the whole of both, in a time that does not tell how much of a
// guess was right.
bool sameToken(QByteArrayView given, QByteArrayView token)
{
    if (given.size() != token.size() || token.isEmpty())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

// A browser's script on another site may open a WebSocket anywhere; one
// that says where it comes from must come from the page itself.
bool sameOrigin(const ws::HttpHead &head)
{
    const QByteArray origin = head.field("origin");
    return origin.isEmpty() || origin == "http://" + head.field("host");
}

} // namespace

RequestAnswer answerRequest(const QByteArray &received, QByteArrayView token, qsizetype maxHeadSize)
{
    const ws::HeadResult result = ws::parseHead(received, maxHeadSize);
    if (result.tooLong)
        return refused(431);
    if (!result.error.isEmpty())
        return refused(400);
    if (!result.head)
        return {};
    const ws::HttpHead &head = *result.head;
    const qsizetype headLength = result.headLength;

    const QByteArrayList parts = head.startLine.split(' ');
    if (parts.size() != 3 || parts.at(0) != "GET" || !parts.at(2).startsWith("HTTP/1."))
        return refused(404, headLength);
    // A GET has no body; one that announces one is not what the page sends.
    if (!head.field("content-length").isEmpty() || !head.field("transfer-encoding").isEmpty())
        return refused(404, headLength);

    const QByteArray &target = parts.at(1);
    const qsizetype prefixLength = 1 + token.size() + 1;
    if (target.size() < prefixLength || target.at(0) != '/' || target.at(prefixLength - 1) != '/'
        || !sameToken(QByteArrayView(target).sliced(1, token.size()), token))
        return refused(404, headLength);
    const QByteArrayView name = QByteArrayView(target).sliced(prefixLength);

    if (name == streamName) {
        if (!head.fieldHasToken("upgrade", "websocket") || !sameOrigin(head))
            return refused(404, headLength);
        ws::ClientRequest client = ws::answerClient(head, {});
        RequestAnswer answer;
        answer.headLength = headLength;
        if (!client.accepted) {
            answer.kind = RequestAnswer::Kind::Response;
            answer.status = client.answer.mid(9, 3).toInt();
            answer.response = client.answer;
        } else {
            answer.kind = RequestAnswer::Kind::Upgrade;
            answer.status = 101;
            answer.response = client.answer;
        }
        // The fields every response carries, before the head's end.
        answer.response.insert(answer.response.size() - 2, commonFields);
        return answer;
    }

    for (const PageFile &file : pageFiles) {
        if (name != file.name || head.fieldHasToken("upgrade", "websocket"))
            continue;
        static const QByteArray contents[] = { fileContent(pageFiles[0].resource), fileContent(pageFiles[1].resource),
            fileContent(pageFiles[2].resource) };
        const QByteArray &body = contents[&file - pageFiles];
        RequestAnswer answer;
        answer.kind = RequestAnswer::Kind::Response;
        answer.status = 200;
        answer.headLength = headLength;
        answer.response = "HTTP/1.1 200 OK\r\nContent-Type: " + file.type.toByteArray() + "\r\n" + commonFields
            + (file.page ? pagePolicy : "") + "Content-Length: " + QByteArray::number(body.size())
            + "\r\nConnection: close\r\n\r\n" + body;
        return answer;
    }
    return refused(404, headLength);
}

QByteArray unavailableResponse()
{
    return emptyResponse(503);
}

} // namespace share
