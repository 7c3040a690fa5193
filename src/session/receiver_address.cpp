#include "receiver_address.h"

namespace monitor {

QString redactedAddress(const QString &address)
{
    // Read from the text rather than through QUrl, which would reject or
    // rewrite the malformed addresses a user can save.
    const qsizetype schemeEnd = address.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return address;
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = address.size();
    for (QChar stop : { u'/', u'?', u'#' }) {
        const qsizetype at = address.indexOf(stop, authorityStart);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    const qsizetype userInfoEnd = address.lastIndexOf(u'@', authorityEnd - 1);
    if (userInfoEnd < authorityStart)
        return address;
    const qsizetype passwordStart = address.indexOf(u':', authorityStart);
    if (passwordStart < 0 || passwordStart > userInfoEnd)
        return address;
    return address.left(passwordStart + 1) + QStringLiteral("***") + address.mid(userInfoEnd);
}

} // namespace monitor
