/*
 * Parses a status report and walks down packet.rx to the values the meter uses, giving up at the
 * first level that does not fit.
 */
#include "status_message.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace monitor {

std::optional<StatusMessage> decodeStatusMessage(QByteArrayView json)
{
    QJsonParseError error;
    // Parsed in place: the parser only reads, so copying the bytes is waste.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), json.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;

    // A missing key yields Undefined, so the type check covers absent and mistyped members alike.
    const QJsonValue packet = document.object().value(QLatin1String("packet"));
    if (!packet.isObject())
        return std::nullopt;
    const QJsonValue rx = packet.toObject().value(QLatin1String("rx"));
    if (!rx.isObject())
        return std::nullopt;
    const QJsonObject report = rx.toObject();
    const QJsonValue mer = report.value(QLatin1String("mer"));
    if (!mer.isDouble())
        return std::nullopt;

    // Only the MER is required; the other two pass on with whatever type they have, and the
    // readouts turn that into text.
    return StatusMessage {
        mer.toDouble(),
        report.value(QLatin1String("demod_state")),
        report.value(QLatin1String("frequency")),
    };
}

} // namespace monitor
