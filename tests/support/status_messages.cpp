/*
 * Builds the compact JSON of one status message, with the readings nested under packet.rx.
 * statusMessage(142) gives mer 142, demod_state 4 and frequency 1296000000.
 */
#include "status_messages.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace testsupport {

QByteArray statusMessage(const QJsonValue &mer, const QJsonValue &demodState, const QJsonValue &frequency)
{
    QJsonObject rx;
    // Undefined differs from null: a null value is still inserted, as JSON null.
    if (!mer.isUndefined())
        rx.insert(QStringLiteral("mer"), mer);
    if (!demodState.isUndefined())
        rx.insert(QStringLiteral("demod_state"), demodState);
    if (!frequency.isUndefined())
        rx.insert(QStringLiteral("frequency"), frequency);
    rx.insert(QStringLiteral("symbolrate"), 27500000);
    QJsonObject packet { { QStringLiteral("rx"), rx }, { QStringLiteral("type"), QStringLiteral("status") } };
    return QJsonDocument(QJsonObject { { QStringLiteral("packet"), packet } }).toJson(QJsonDocument::Compact);
}

} // namespace testsupport
