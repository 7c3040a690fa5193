// How the phone share answers what a client sends before it is a viewer:
// the request head read with the WebSocket handshake's own parser, and the
// only routes there are, the page's three files and the upgrade of its live
// stream, under the current token. Plain code, without a socket, so that
// every byte a client may send is tried on it without a network.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace share {

struct RequestAnswer
{
    enum class Kind
    {
        Incomplete, // more bytes are needed
        Response, // send `response` and hang up
        Upgrade, // send `response` (the switch) and hand the rest to the stream
    };
    Kind kind = Kind::Incomplete;
    int status = 0;
    // The whole response (its head, and a file's body), ready to write.
    QByteArray response;
    // Bytes of what was received that the head took.
    qsizetype headLength = 0;
};

// What to answer `received` (everything the client has sent so far), with
// the page under `/<token>/` and heads bounded by `maxHeadSize` bytes.
// Anything but a GET of the page's files or of its stream's upgrade is 404,
// a wrong token like a wrong path, and a request that announces a body is
// refused without waiting for it.
RequestAnswer answerRequest(const QByteArray &received, QByteArrayView token, qsizetype maxHeadSize);

// The answer to an upgrade while every viewer place is taken.
QByteArray unavailableResponse();

} // namespace share
