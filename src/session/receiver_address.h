// The receiver address as it may be shown or logged.
#pragma once

#include <QString>

namespace monitor {

// The address with a password in its user-info part replaced by "***"; any
// other text is returned unchanged, so that even a malformed address reads
// as the user typed it.
QString redactedAddress(const QString &address);

} // namespace monitor
