/*
 * Turns one receiver status message into display texts and the figures behind them.
 * takeStatusMessage() decodes the bytes, passes the MER through the caller's statistics, then
 * builds the row texts from the decoded message and the result of that step. The formatters come
 * in pairs, where the one with the unit appends it to the bare figure, so both show the same
 * digits. Nothing here keeps state between calls; what lasts lives in the MerStatistics passed in.
 */
#include "readouts.h"

#include "status_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <array>
#include <cmath>

namespace monitor {

namespace {

// Demodulator-state codes as the receiver reports them. The blank at the end
// of the DVB-S2 name is the receiver's own.
constexpr std::array<const char *, 5> demodStateNames = {
    "Initializing",
    "Hunting",
    "Header",
    "Lock DVB-S",
    "Lock DVB-S2 ",
};

// Doubles at or beyond this magnitude no longer print as plain digits in the
// shortest round-trip form either, so integers are written out only below it.
constexpr double plainDigitsLimit = 1e21;

} // namespace

QString formatFixed(double value, int decimals)
{
    // Handled before QString::number(), which would write these values in lower case as "nan" and
    // "inf".
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return QString::number(value, 'f', decimals);
}

QString merFigure(double rawMer)
{
    return formatFixed(rawMer / 10, 2);
}

QString formatMer(double rawMer)
{
    return merFigure(rawMer) + QStringLiteral(" dB");
}

std::optional<int> demodStateCode(const QJsonValue &code)
{
    if (!code.isDouble())
        return std::nullopt;
    const double value = code.toDouble();
    // NaN fails the first test because it equals nothing, itself included. The range is checked
    // before the cast, since converting a double outside int's range is undefined. With five names
    // 4 passes, while 5, -1 and 2.5 give nothing, so callers may index the table with the result
    // unchecked.
    if (value != std::trunc(value) || value < 0 || value >= double(demodStateNames.size()))
        return std::nullopt;
    return int(value);
}

QString demodStateName(const QJsonValue &code)
{
    const std::optional<int> known = demodStateCode(code);
    return known ? QString::fromLatin1(demodStateNames[std::size_t(*known)]) : QStringLiteral("null");
}

Lock lockOf(const QJsonValue &code)
{
    const std::optional<int> known = demodStateCode(code);
    if (!known)
        return Lock::Unknown;
    // The names say it: the last two are the locks.
    return QLatin1String(demodStateNames[std::size_t(*known)]).startsWith(QLatin1String("Lock")) ? Lock::Locked
                                                                                                 : Lock::NotLocked;
}

QString formatFrequency(const QJsonValue &frequency)
{
    return frequencyFigure(frequency) + QStringLiteral(" Hz");
}

QString frequencyFigure(const QJsonValue &frequency)
{
    QString text;
    switch (frequency.type()) {
    case QJsonValue::Double: {
        const double value = frequency.toDouble();
        // Whole numbers take the 'f' form because the shortest 'g' form can switch to an exponent:
        // 1000000000 would read "1e+09". A fraction such as 0.5 goes to the 'g' branch and keeps
        // just the digits it needs.
        if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < plainDigitsLimit)
            text = QString::number(value, 'f', 0);
        else
            text = QString::number(value, 'g', QLocale::FloatingPointShortest);
        break;
    }
    case QJsonValue::String:
        text = frequency.toString();
        break;
    case QJsonValue::Bool:
        text = frequency.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        break;
    case QJsonValue::Array:
        text = QString::fromUtf8(QJsonDocument(frequency.toArray()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Object:
        text = QString::fromUtf8(QJsonDocument(frequency.toObject()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        text = QStringLiteral("null");
        break;
    }
    return text;
}

QString averageFigure(double average)
{
    // Tested on the value before rounding: 12 reads "12", but 11.999 is not whole and reads
    // "12.00".
    const bool whole = !std::isnan(average) && average == std::trunc(average);
    return formatFixed(average, whole ? 0 : 2);
}

QString formatAverage(double average)
{
    return averageFigure(average) + QStringLiteral(" dB");
}

std::optional<TakenMessage> takeStatusMessage(MerStatistics &statistics, QByteArrayView utf8)
{
    const std::optional<StatusMessage> decoded = decodeStatusMessage(utf8);
    if (!decoded)
        return std::nullopt;

    // Counted here, once per arriving message; showing it again never counts.
    const MerStatistics::StepResult step = statistics.step(decoded->mer);
    // Filled by position, so the order must follow the members of Readouts. The window's state is
    // read after the step, so that it matches the average shown beside it.
    return TakenMessage {
        Readouts {
            decoded->mer,
            formatMer(decoded->mer),
            formatAverage(step.average),
            statistics.windowFull(),
            statistics.merSamples.size(),
            demodStateName(decoded->demodState),
            formatFrequency(decoded->frequency),
            step.average,
            decoded->demodState,
            decoded->frequency,
        },
        step.trendChanged,
    };
}

} // namespace monitor
