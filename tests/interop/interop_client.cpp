// The project's WebSocket client as a small program, for test_websockets.py
// to put in front of servers not written here: it opens the address given,
// offering the "monitor" subprotocol as the meter does, answers pings as the
// client always does, and prints each thing it hears as one JSON line.
//
//   interop_client URL [--max BYTES] [--close-after TEXTS]
//
// --max sets the largest message taken; --close-after closes the connection
// (code 1000, reason "bye") once that many text messages arrived. It exits 0
// once the connection has ended, 2 on a bad command line, and 3 if nothing
// ended it within a minute.
#include "web_socket.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

void print(const QJsonObject &event)
{
    std::fputs(QJsonDocument(event).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    const QUrl url(arguments.value(0));
    qint64 maxMessageSize = 0;
    int closeAfter = 0;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        bool ok = false;
        if (arguments.at(i) == QLatin1String("--max"))
            maxMessageSize = arguments.at(i + 1).toLongLong(&ok);
        else if (arguments.at(i) == QLatin1String("--close-after"))
            closeAfter = arguments.at(i + 1).toInt(&ok);
        if (!ok) {
            std::fputs("usage: interop_client URL [--max BYTES] [--close-after TEXTS]\n", stderr);
            return 2;
        }
    }
    if (!url.isValid() || arguments.size() % 2 == 0) {
        std::fputs("usage: interop_client URL [--max BYTES] [--close-after TEXTS]\n", stderr);
        return 2;
    }

    ws::WebSocket socket;
    if (maxMessageSize > 0)
        socket.setMaxIncomingMessageSize(maxMessageSize);
    int texts = 0;
    QObject::connect(&socket, &ws::WebSocket::connected, [&socket] {
        print({ { "event", "connected" }, { "subprotocol", socket.subprotocol() } });
    });
    QObject::connect(&socket, &ws::WebSocket::textMessageReceived, [&](const QString &text) {
        print({ { "event", "text" }, { "data", text } });
        if (++texts == closeAfter)
            socket.close(ws::CloseCode::Normal, QStringLiteral("bye"));
    });
    QObject::connect(&socket, &ws::WebSocket::binaryMessageReceived, [](const QByteArray &data) {
        print({ { "event", "binary" }, { "hex", QString::fromLatin1(data.toHex()) } });
    });
    QObject::connect(&socket, &ws::WebSocket::pong, [](const QByteArray &data) {
        print({ { "event", "pong" }, { "hex", QString::fromLatin1(data.toHex()) } });
    });
    QObject::connect(&socket, &ws::WebSocket::errorOccurred, [&socket](QAbstractSocket::SocketError error) {
        print({ { "event", "error" },
            { "error", QString::fromLatin1(QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error)) },
            { "status", socket.handshakeStatus() } });
    });
    QObject::connect(&socket, &ws::WebSocket::disconnected, &application, [&socket] {
        print({ { "event", "disconnected" }, { "code", int(socket.closeCodeValue()) },
            { "reason", socket.closeReason() } });
        QCoreApplication::exit(0);
    });
    // A peer that never ends the conversation fails the test, not the run.
    QTimer::singleShot(60000, &application, [] { QCoreApplication::exit(3); });
    socket.open(url, { QStringLiteral("monitor") });
    return application.exec();
}
