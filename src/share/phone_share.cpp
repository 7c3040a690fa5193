#include "phone_share.h"

namespace share {

class PhoneShare::Private
{
public:
    ShareOptions options;
};

PhoneShare::PhoneShare(QObject *parent, ShareOptions options)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->options = options;
}

PhoneShare::~PhoneShare() = default;

bool PhoneShare::start()
{
    return false;
}

void PhoneShare::stop() { }

bool PhoneShare::isSharing() const
{
    return false;
}

quint16 PhoneShare::port() const
{
    return 0;
}

QString PhoneShare::token() const
{
    return {};
}

QStringList PhoneShare::pageAddresses() const
{
    return {};
}

int PhoneShare::viewerCount() const
{
    return 0;
}

QString PhoneShare::errorString() const
{
    return {};
}

void PhoneShare::publish(const monitor::MonitorSnapshot &) { }

} // namespace share
