// Feeds arbitrary bytes to the phone share's reading of a request, as a
// client's bytes arrive: in pieces, the first input byte choosing where the
// cuts fall and the second how long a head may be, so that a finding replays
// exactly. Besides crashes and undefined behaviour it traps on what the
// listener relies on: an answer once the head is whole or too long and never
// before, the same answer however the bytes were cut, the common fields on
// every response, the page and the stream only under the token, and nothing
// taken beyond the head.
#include "share_request.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using share::RequestAnswer;

namespace {

constexpr QByteArrayView token = "0123456789abcdef0123456789abcdef";

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool sameAnswer(const RequestAnswer &a, const RequestAnswer &b)
{
    return a.kind == b.kind && a.status == b.status && a.response == b.response && a.headLength == b.headLength;
}

void check(const QByteArray &received, const RequestAnswer &answer, qsizetype maxHeadSize)
{
    if (answer.kind == RequestAnswer::Kind::Incomplete) {
        require(received.size() <= maxHeadSize);
        require(!received.contains("\r\n\r\n"));
        return;
    }
    require(answer.response.startsWith("HTTP/1.1 " + QByteArray::number(answer.status) + ' '));
    const qsizetype headEnd = answer.response.indexOf("\r\n\r\n");
    require(headEnd > 0);
    const QByteArray head = answer.response.left(headEnd + 2);
    require(head.contains("\r\nCache-Control: no-store\r\n"));
    require(head.contains("\r\nX-Content-Type-Options: nosniff\r\n"));
    require(answer.headLength >= 0 && answer.headLength <= received.size() && answer.headLength <= maxHeadSize);
    const QByteArray prefix = "GET /" + token.toByteArray() + '/';
    if (answer.status == 200) {
        require(answer.kind == RequestAnswer::Kind::Response);
        require(received.startsWith(prefix));
    }
    if (answer.kind == RequestAnswer::Kind::Upgrade) {
        require(answer.status == 101);
        require(received.startsWith(prefix + "live HTTP/1."));
    }
    if (answer.status == 431)
        require(answer.headLength == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int piece = 1 + data[0] % 64;
    // From a few bytes to past the listener's 8 KiB.
    const qsizetype maxHeadSize = 16 + qsizetype(data[1]) * 40;
    const QByteArray input(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    QByteArray received;
    RequestAnswer answer;
    for (qsizetype at = 0; at < input.size() && answer.kind == RequestAnswer::Kind::Incomplete; at += piece) {
        received += input.mid(at, piece);
        answer = share::answerRequest(received, token, maxHeadSize);
        check(received, answer, maxHeadSize);
    }
    // What came all at once is answered as what came in pieces, unless the
    // pieces were answered as too long before the head's end arrived.
    const RequestAnswer whole = share::answerRequest(input, token, maxHeadSize);
    check(input, whole, maxHeadSize);
    if (answer.kind != RequestAnswer::Kind::Incomplete && answer.status != 431)
        require(sameAnswer(answer, whole));
    return 0;
}
