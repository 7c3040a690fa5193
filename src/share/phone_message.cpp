#include "phone_share.h"

namespace share {

QByteArray phoneMessage(const monitor::MonitorSnapshot &)
{
    return "{}";
}

} // namespace share
