// Sharing what the dish view shows with a phone's browser on the same
// network: a small, read-only HTTP listener that serves the page compiled in
// under a random token and streams each published snapshot to the page over
// the project's own WebSocket server side. Qt Core and Network only.
#pragma once

#include "monitor_snapshot.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace share {

struct ShareOptions
{
    QHostAddress address = QHostAddress::AnyIPv4; // tests pass QHostAddress::LocalHost
    quint16 firstPort = 8081; // 8081 or the next free one
    int portsTried = 100;
    int maxViewers = 8; // the next one gets 503
    std::chrono::milliseconds headTimeout { 10000 }; // a whole request head within this, or closed
    qsizetype maxHeadSize = 8 * 1024; // 431 beyond
    qint64 maxUnsentBytes = 256 * 1024; // a viewer not reading is dropped beyond
    std::chrono::milliseconds keepAlive { 1000 }; // the last snapshot again after this quiet
};

class PhoneShare : public QObject
{
    Q_OBJECT

public:
    explicit PhoneShare(QObject *parent = nullptr, ShareOptions options = {});
    ~PhoneShare() override;

    // A new token (128 bits from the system's generator), then listens.
    bool start();
    // Closes the listener and every viewer at once.
    void stop();
    bool isSharing() const;
    quint16 port() const;
    // 32 lower-case hex digits; empty while not sharing.
    QString token() const;
    // http://<address>:<port>/<token>/, one per usable IPv4 address of this
    // computer (loopback and link-local 169.254/16 left out). With
    // ShareOptions::address set to a specific address, that address alone.
    QStringList pageAddresses() const;
    int viewerCount() const;
    QString errorString() const;
    // To every viewer, and kept for the ones that come later. What is
    // published in one pass of the event loop goes out once it is over, as
    // the last of it.
    void publish(const monitor::MonitorSnapshot &snapshot);

signals:
    void sharingChanged(bool sharing);
    void viewerCountChanged(int viewers);

private:
    class Private;
    std::unique_ptr<Private> d;
};

// The stream's message for one snapshot (UTF-8 JSON, one text frame).
QByteArray phoneMessage(const monitor::MonitorSnapshot &snapshot);

} // namespace share
