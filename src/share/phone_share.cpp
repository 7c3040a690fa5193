#include "phone_share.h"

#include "share_request.h"
#include "web_socket.h"

#include <QNetworkInterface>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

namespace share {

namespace {

// The largest message a viewer may send: the page sends none, and a browser's
// pings and closes are control frames, far smaller.
constexpr qint64 maxViewerMessage = 1024;
// What a viewer's connection takes from the network per turn, so that one
// sending without pause cannot fill the meter's memory.
constexpr qint64 viewerReadBuffer = 16 * 1024;

QString newToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

bool usableAddress(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback())
        return false;
    // Link-local addresses (169.254/16) come and go without a network.
    return !address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16);
}

QString pageAddress(const QHostAddress &address, quint16 port, const QString &token)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
        : address.toString();
    return QStringLiteral("http://%1:%2/%3/").arg(host).arg(port).arg(token);
}

} // namespace

class PhoneShare::Private
{
public:
    explicit Private(PhoneShare *owner)
        : q(owner)
    { }

    // A connection still sending its request, with what it has sent.
    struct Request
    {
        QPointer<QTcpSocket> socket;
        QTimer *deadline = nullptr; // the socket's child
        QByteArray received;
    };

    void takeConnections();
    void readRequest(Request *request);
    void dropRequest(Request *request);
    void closeRequests();
    void addViewer(QTcpSocket *socket, const QByteArray &rest);
    void sendToViewers();
    void sendTo(ws::WebSocket *viewer);
    const QByteArray &currentMessage();

    PhoneShare *q;
    ShareOptions options;
    QTcpServer listener;
    QString token;
    QString error;
    QList<Request *> requests;
    QList<ws::WebSocket *> viewers;
    std::optional<monitor::MonitorSnapshot> last;
    // The last snapshot's message, made once for every viewer.
    QByteArray message;
    bool messageCurrent = false;
    // Snapshots published in one pass of the event loop go out as the last
    // of them, once the pass is over: a receiver's flood does not become a
    // flood of every phone.
    QTimer pass;
    QTimer keepAlive;
};

PhoneShare::PhoneShare(QObject *parent, ShareOptions options)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    d->options = options;
    d->keepAlive.setSingleShot(true);
    d->keepAlive.setInterval(options.keepAlive);
    connect(&d->listener, &QTcpServer::newConnection, this, [this] { d->takeConnections(); });
    connect(&d->keepAlive, &QTimer::timeout, this, [this] { d->sendToViewers(); });
    d->pass.setSingleShot(true);
    d->pass.setInterval(0);
    connect(&d->pass, &QTimer::timeout, this, [this] { d->sendToViewers(); });
}

PhoneShare::~PhoneShare()
{
    d->listener.close();
    d->closeRequests();
    // The viewers, children of this object, go with it; their connections
    // are aborted.
    for (ws::WebSocket *viewer : std::as_const(d->viewers))
        viewer->disconnect(this);
}

bool PhoneShare::start()
{
    if (isSharing())
        return true;
    d->error.clear();
    const int tried = std::max(1, d->options.portsTried);
    for (int i = 0; i < tried && int(d->options.firstPort) + i <= 65535; ++i) {
        if (d->listener.listen(d->options.address, quint16(d->options.firstPort + i)))
            break;
        d->error = d->listener.errorString();
    }
    if (!d->listener.isListening())
        return false;
    d->error.clear();
    d->token = newToken();
    emit sharingChanged(true);
    return true;
}

void PhoneShare::stop()
{
    if (!isSharing())
        return;
    d->listener.close();
    d->token.clear();
    d->keepAlive.stop();
    d->pass.stop();
    d->closeRequests();
    const QList<ws::WebSocket *> viewers = std::exchange(d->viewers, {});
    for (ws::WebSocket *viewer : viewers) {
        viewer->disconnect(this);
        // The page learns at once that sharing ended; one that does not read
        // the close is cut off after the closing handshake's grace.
        connect(viewer, &ws::WebSocket::disconnected, viewer, &QObject::deleteLater);
        viewer->close(ws::CloseCode::GoingAway);
    }
    if (!viewers.isEmpty())
        emit viewerCountChanged(0);
    emit sharingChanged(false);
}

bool PhoneShare::isSharing() const
{
    return d->listener.isListening();
}

quint16 PhoneShare::port() const
{
    return isSharing() ? d->listener.serverPort() : 0;
}

QString PhoneShare::token() const
{
    return d->token;
}

QStringList PhoneShare::pageAddresses() const
{
    if (!isSharing())
        return {};
    const QHostAddress &bound = d->options.address;
    if (bound != QHostAddress(QHostAddress::AnyIPv4) && bound != QHostAddress(QHostAddress::Any))
        return { pageAddress(bound, port(), d->token) };
    QStringList addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (!usableAddress(entry.ip()))
                continue;
            const QString address = pageAddress(entry.ip(), port(), d->token);
            if (!addresses.contains(address))
                addresses.append(address);
        }
    }
    return addresses;
}

int PhoneShare::viewerCount() const
{
    return int(d->viewers.size());
}

QString PhoneShare::errorString() const
{
    return d->error;
}

void PhoneShare::publish(const monitor::MonitorSnapshot &snapshot)
{
    d->last = snapshot;
    d->messageCurrent = false;
    if (!d->viewers.isEmpty() && !d->pass.isActive())
        d->pass.start();
}

void PhoneShare::Private::takeConnections()
{
    while (QTcpSocket *socket = listener.nextPendingConnection()) {
        socket->setParent(q);
        // Never more than a head's worth waits in memory.
        socket->setReadBufferSize(options.maxHeadSize + 1);
        auto *request = new Request { socket, new QTimer(socket), {} };
        requests.append(request);
        request->deadline->setSingleShot(true);
        connect(request->deadline, &QTimer::timeout, q, [this, request] {
            QPointer<QTcpSocket> socket = request->socket;
            dropRequest(request);
            if (socket) {
                socket->disconnect(q);
                socket->abort();
            }
        });
        request->deadline->start(options.headTimeout);
        connect(socket, &QAbstractSocket::readyRead, q, [this, request] { readRequest(request); });
        connect(socket, &QAbstractSocket::disconnected, q, [this, request] { dropRequest(request); });
        if (socket->bytesAvailable() > 0)
            readRequest(request);
    }
}

void PhoneShare::Private::dropRequest(Request *request)
{
    if (!requests.removeOne(request))
        return;
    if (request->socket) {
        request->deadline->stop();
        request->socket->deleteLater();
    }
    delete request;
}

void PhoneShare::Private::closeRequests()
{
    for (Request *request : std::as_const(requests)) {
        if (request->socket) {
            request->socket->disconnect(q);
            request->socket->abort();
            request->socket->deleteLater();
        }
        delete request;
    }
    requests.clear();
}

void PhoneShare::Private::readRequest(Request *request)
{
    if (!requests.contains(request) || !request->socket)
        return;
    QTcpSocket *socket = request->socket;
    request->received += socket->read(options.maxHeadSize + 1 - request->received.size());
    RequestAnswer answer = answerRequest(request->received, token.toLatin1(), options.maxHeadSize);
    if (answer.kind == RequestAnswer::Kind::Incomplete)
        return;
    const QByteArray rest = request->received.mid(answer.headLength);
    QTimer *deadline = request->deadline;
    requests.removeOne(request);
    delete request;
    socket->disconnect(q);

    if (answer.kind == RequestAnswer::Kind::Upgrade && viewers.size() >= options.maxViewers) {
        answer.kind = RequestAnswer::Kind::Response;
        answer.response = unavailableResponse();
    }
    socket->write(answer.response);
    if (answer.kind == RequestAnswer::Kind::Response) {
        // Whatever else comes is dropped unread; the connection ends once the
        // answer is sent, or when the time a head had is up again.
        // What is left unread would make closing a reset, which may cost the
        // client the answer.
        socket->skip(socket->bytesAvailable());
        connect(socket, &QAbstractSocket::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        deadline->disconnect(q);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(options.headTimeout);
        socket->disconnectFromHost();
        return;
    }
    delete deadline;
    addViewer(socket, rest + socket->readAll());
}

void PhoneShare::Private::addViewer(QTcpSocket *socket, const QByteArray &rest)
{
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(socket->localAddress().toString());
    url.setPort(socket->localPort());
    url.setPath(QLatin1Char('/') + token + QStringLiteral("/live"));
    socket->setReadBufferSize(viewerReadBuffer);
    auto *viewer = new ws::WebSocket(socket, url, {}, rest, maxViewerMessage, q);
    viewers.append(viewer);
    // Text from a viewer changes nothing; data the page never sends ends it.
    connect(viewer, &ws::WebSocket::binaryMessageReceived, viewer,
        [viewer] { viewer->close(ws::CloseCode::UnsupportedData); });
    connect(viewer, &ws::WebSocket::disconnected, q, [this, viewer] {
        viewer->deleteLater();
        if (!viewers.removeOne(viewer))
            return;
        if (viewers.isEmpty()) {
            keepAlive.stop();
            pass.stop();
        }
        emit q->viewerCountChanged(q->viewerCount());
    });
    emit q->viewerCountChanged(q->viewerCount());
    if (last)
        sendTo(viewer);
    if (!keepAlive.isActive() && viewers.contains(viewer))
        keepAlive.start();
}

void PhoneShare::Private::sendToViewers()
{
    if (viewers.isEmpty() || !last)
        return;
    const QList<ws::WebSocket *> receiving = viewers;
    for (ws::WebSocket *viewer : receiving)
        sendTo(viewer);
    if (!viewers.isEmpty())
        keepAlive.start();
}

void PhoneShare::Private::sendTo(ws::WebSocket *viewer)
{
    if (viewer->state() != QAbstractSocket::ConnectedState)
        return;
    viewer->sendTextMessageBytes(currentMessage());
    // A viewer that does not read is let go rather than buffered for.
    if (viewer->bytesToWrite() > options.maxUnsentBytes)
        viewer->abort();
}

const QByteArray &PhoneShare::Private::currentMessage()
{
    if (!messageCurrent && last) {
        message = phoneMessage(*last);
        messageCurrent = true;
    }
    return message;
}

} // namespace share
