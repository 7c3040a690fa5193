#include "readings_record.h"

#include <QDate>
#include <QIODevice>
#include <QPromise>
#include <QSaveFile>
#include <QThread>

namespace monitor {

namespace {

const QString dbUnit = QStringLiteral(" dB");
const QString hzUnit = QStringLiteral(" Hz");

// The figure of a row text, its unit left to the column's name.
QString withoutUnit(const QString &text, const QString &unit)
{
    return text.endsWith(unit) ? text.chopped(unit.size()) : text;
}

// RFC 4180 asks for quotes around a comma, a quote or a line break; blanks
// at either end are quoted too, so that no reader trims "Lock DVB-S2 ".
bool needsQuotes(const QString &field)
{
    for (QChar c : field) {
        if (c == u',' || c == u'"' || c == u'\n' || c == u'\r')
            return true;
    }
    return !field.isEmpty() && (field.front().isSpace() || field.back().isSpace());
}

void appendField(QByteArray &line, const QString &field)
{
    if (!needsQuotes(field)) {
        line += field.toUtf8();
        return;
    }
    line += '"';
    line += field.toUtf8().replace('"', "\"\"");
    line += '"';
}

// ISO 8601 in UTC with milliseconds, "2026-12-15T16:07:54.123Z". Made by
// hand: QDateTime::toString() would take most of a save's time.
class TimeText
{
public:
    void append(QByteArray &line, qint64 atMs)
    {
        constexpr qint64 msPerDay = 86'400'000;
        qint64 day = atMs / msPerDay;
        qint64 ofDay = atMs % msPerDay;
        if (ofDay < 0) {
            --day;
            ofDay += msPerDay;
        }
        if (day != currentDay || datePart.isEmpty()) {
            currentDay = day;
            datePart = QDate(1970, 1, 1).addDays(day).toString(Qt::ISODate).toLatin1() + 'T';
        }
        line += datePart;
        const int ms = int(ofDay);
        char clock[] = "00:00:00.000Z";
        const auto put = [&clock](int at, int value, int digits) {
            for (int i = digits - 1; i >= 0; --i, value /= 10)
                clock[at + i] = char('0' + value % 10);
        };
        put(0, ms / 3'600'000, 2);
        put(3, ms / 60'000 % 60, 2);
        put(6, ms / 1000 % 60, 2);
        put(9, ms % 1000, 3);
        line += clock;
    }

private:
    qint64 currentDay = 0;
    QByteArray datePart;
};

// A figure kept in the row itself rather than as a text: the flag, whether it
// has two decimals, and its value in units or hundredths in 30 bits.
constexpr quint32 inlineFigure = 0x8000'0000u;
constexpr quint32 twoDecimals = 0x4000'0000u;
constexpr quint32 valueBits = 0x3FFF'FFFFu;
constexpr qint32 valueLimit = 1 << 29;

// "12", "12.30", "-1.50" as a figure, if it reads back the same.
std::optional<quint32> figureOf(const QString &text)
{
    qsizetype at = 0;
    const bool negative = text.startsWith(u'-');
    if (negative)
        ++at;
    const qsizetype digitsStart = at;
    qint64 value = 0;
    while (at < text.size() && text[at].isDigit() && text[at].unicode() < 128 && at - digitsStart < 8)
        value = value * 10 + (text[at++].unicode() - '0');
    const qsizetype digits = at - digitsStart;
    // A leading zero, or a minus zero, would not read back the same.
    if (digits == 0 || (digits > 1 && text[digitsStart] == u'0'))
        return std::nullopt;
    bool decimals = false;
    if (at < text.size()) {
        if (at + 3 != text.size() || text[at] != u'.' || !text[at + 1].isDigit() || !text[at + 2].isDigit()
            || text[at + 1].unicode() >= 128 || text[at + 2].unicode() >= 128)
            return std::nullopt;
        value = value * 100 + (text[at + 1].unicode() - '0') * 10 + (text[at + 2].unicode() - '0');
        decimals = true;
    }
    if (value >= valueLimit || (negative && value == 0))
        return std::nullopt;
    const qint32 signedValue = negative ? -qint32(value) : qint32(value);
    return inlineFigure | (decimals ? twoDecimals : 0u) | (quint32(signedValue) & valueBits);
}

QString figureText(quint32 figure)
{
    // Back from 30 bits to a signed number.
    qint32 value = qint32(figure & valueBits);
    if (value & valueLimit)
        value -= 2 * valueLimit;
    if (!(figure & twoDecimals))
        return QString::number(value);
    const qint32 magnitude = value < 0 ? -value : value;
    return (value < 0 ? QStringLiteral("-") : QString()) + QString::number(magnitude / 100) + u'.'
        + QString::number(magnitude % 100).rightJustified(2, u'0');
}

} // namespace

QString recordEventName(RecordEvent event)
{
    switch (event) {
    case RecordEvent::Reading:
        return QStringLiteral("reading");
    case RecordEvent::Connected:
        return QStringLiteral("connected");
    case RecordEvent::ReceiverClosed:
        return QStringLiteral("receiver closed the connection");
    case RecordEvent::NoData:
        return QStringLiteral("no data");
    case RecordEvent::AddressChanged:
        return QStringLiteral("address changed");
    case RecordEvent::Unusable:
        return QStringLiteral("unusable message");
    }
    return {};
}

ReadingsRecord::ReadingsRecord(qsizetype rowLimit, std::size_t byteLimit)
    : rowLimit(std::max<qsizetype>(rowLimit, 1))
    , byteLimit(byteLimit)
{
    texts.append(QString());
    uses.append(0);
}

ReadingsRecord::~ReadingsRecord() = default;

void ReadingsRecord::take(const MonitorSnapshot &snapshot)
{
    Row row;
    row.atMs = snapshot.at.toMSecsSinceEpoch();
    switch (snapshot.event) {
    case SessionEvent::Message:
        row.event = RecordEvent::Reading;
        row.mer = figure(withoutUnit(snapshot.mer, dbUnit));
        row.average = figure(withoutUnit(snapshot.average, dbUnit));
        row.settled = snapshot.windowFull;
        row.state = intern(snapshot.state);
        row.frequency = intern(withoutUnit(snapshot.frequency, hzUnit));
        break;
    case SessionEvent::Connected:
        row.event = RecordEvent::Connected;
        break;
    case SessionEvent::Ended:
        row.event = RecordEvent::ReceiverClosed;
        break;
    case SessionEvent::Broken:
        row.event = RecordEvent::NoData;
        break;
    case SessionEvent::Unusable:
        row.event = RecordEvent::Unusable;
        break;
    case SessionEvent::AddressChanged:
    case SessionEvent::Configured:
        // A reconnection to the same address changes nothing in the record;
        // a record that starts late still learns where its rows come from.
        if (addressKnown && snapshot.address == lastAddress)
            return;
        row.event = RecordEvent::AddressChanged;
        break;
    case SessionEvent::PeakChanged:
        return;
    }
    addressKnown = true;
    lastAddress = snapshot.address;
    row.address = intern(snapshot.address);
    append(row);
}

void ReadingsRecord::append(const Row &row)
{
    rows.push_back(row);
    while (qsizetype(rows.size()) > rowLimit || (rows.size() > 1 && memoryBytes() > byteLimit))
        dropOldest();
}

void ReadingsRecord::dropOldest()
{
    const Row &oldest = rows.front();
    for (quint32 id : { oldest.address, oldest.mer, oldest.average, oldest.state, oldest.frequency })
        release(id);
    rows.pop_front();
    ++droppedRows;
}

quint32 ReadingsRecord::figure(const QString &text)
{
    // Nearly every MER and average is a short number: kept in the row, it
    // costs nothing beyond it.
    if (const std::optional<quint32> inlined = figureOf(text))
        return *inlined;
    return intern(text);
}

QString ReadingsRecord::textOf(const QList<QString> &texts, quint32 id)
{
    return id & inlineFigure ? figureText(id) : texts.at(id);
}

quint32 ReadingsRecord::intern(const QString &given)
{
    if (given.isEmpty())
        return 0;
    const QString text = given.size() > maxFieldLength ? given.left(maxFieldLength - 1) + u'…' : given;
    auto found = ids.constFind(text);
    if (found != ids.constEnd()) {
        ++uses[*found];
        return *found;
    }
    quint32 id;
    if (!freeIds.isEmpty()) {
        id = freeIds.takeLast();
        texts[id] = text;
        uses[id] = 1;
    } else {
        id = quint32(texts.size());
        texts.append(text);
        uses.append(1);
    }
    ids.insert(text, id);
    textBytes += textCost(text);
    return id;
}

void ReadingsRecord::release(quint32 id)
{
    if (id == 0 || (id & inlineFigure) || --uses[id] > 0)
        return;
    textBytes -= textCost(texts[id]);
    ids.remove(texts[id]);
    texts[id] = QString();
    freeIds.append(id);
}

std::size_t ReadingsRecord::textCost(const QString &text) const
{
    // The characters with their header and the allocator's own, rounded as
    // it rounds; then the text's share of the hash (its node and the spans'
    // spare room) and of the lists, as measured with glibc's allocator.
    const std::size_t characters = (sizeof(char16_t) * (text.size() + 1) + 24 + 16 + 15) / 16 * 16;
    return characters + 192;
}

std::size_t ReadingsRecord::memoryBytes() const
{
    // The deque's blocks hold the rows back to back; a slot of the tables
    // is kept for every text, live or freed.
    const std::size_t tableSlots = std::size_t(texts.capacity()) * sizeof(QString)
        + std::size_t(uses.capacity()) * sizeof(quint32) + std::size_t(freeIds.capacity()) * sizeof(quint32)
        + std::size_t(ids.capacity()) * 2; // the hash's span offsets
    return rows.size() * sizeof(Row) + tableSlots + textBytes;
}

RecordRow ReadingsRecord::row(qsizetype index) const
{
    const Row &kept = rows.at(std::size_t(index));
    return RecordRow { kept.event, kept.atMs, textOf(texts, kept.mer), textOf(texts, kept.average), kept.settled,
        texts.at(kept.state), texts.at(kept.frequency), texts.at(kept.address) };
}

std::shared_ptr<const ReadingsRecord::Copy> ReadingsRecord::copy() const
{
    auto frozen = std::make_shared<Copy>();
    frozen->rows.assign(rows.begin(), rows.end());
    // The texts are shared with the record, not copied.
    frozen->texts = texts;
    return frozen;
}

RecordRow ReadingsRecord::Copy::row(qsizetype index) const
{
    const Row &kept = rows.at(std::size_t(index));
    return RecordRow { kept.event, kept.atMs, textOf(texts, kept.mer), textOf(texts, kept.average), kept.settled,
        texts.at(kept.state), texts.at(kept.frequency), texts.at(kept.address) };
}

QByteArray readingsCsvHeader()
{
    return QByteArrayLiteral("time_utc,event,mer_db,average_db,settled,state,frequency_hz,address");
}

bool writeReadingsCsv(const ReadingsRecord::Copy &rows, QIODevice &device, const std::function<bool()> &stop)
{
    // Written in large pieces: one write per row would cost more than the
    // formatting.
    constexpr qsizetype chunk = 256 * 1024;
    QByteArray buffer;
    buffer.reserve(chunk + 4096);
    TimeText time;
    buffer += readingsCsvHeader();
    buffer += "\r\n";
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const RecordRow row = rows.row(i);
        time.append(buffer, row.atMs);
        buffer += ',';
        appendField(buffer, recordEventName(row.event));
        buffer += ',';
        appendField(buffer, row.mer);
        buffer += ',';
        appendField(buffer, row.average);
        buffer += ',';
        if (row.event == RecordEvent::Reading)
            buffer += row.settled ? "yes" : "no";
        buffer += ',';
        appendField(buffer, row.state);
        buffer += ',';
        appendField(buffer, row.frequency);
        buffer += ',';
        appendField(buffer, row.address);
        buffer += "\r\n";
        if (buffer.size() >= chunk) {
            if ((stop && stop()) || device.write(buffer) != buffer.size())
                return false;
            buffer.clear();
        }
    }
    return !(stop && stop()) && device.write(buffer) == buffer.size();
}

namespace {

// A save on a thread of its own, not yet started; its future is cancelled to
// stop it.
QThread *writerThread(
    std::shared_ptr<const ReadingsRecord::Copy> rows, const QString &path, QFuture<ReadingsSaveResult> *future)
{
    auto promise = std::make_shared<QPromise<ReadingsSaveResult>>();
    *future = promise->future();
    promise->start();
    // Formatting a full record takes longer than the UI loop may stall.
    return QThread::create([promise, rows = std::move(rows), path] {
        ReadingsSaveResult result { path, QString(), rows->size() };
        QSaveFile file(path);
        const auto cancelled = [&promise] { return promise->isCanceled(); };
        if (!file.open(QIODevice::WriteOnly)) {
            result.error = file.errorString();
        } else if (!writeReadingsCsv(*rows, file, cancelled) || cancelled() || !file.commit()) {
            // The first failed write is the reason, unless the save was called
            // off; either way the file's destruction removes what was written
            // so far.
            result.error = cancelled() ? QStringLiteral("cancelled") : file.errorString();
        }
        promise->addResult(result);
        promise->finish();
    });
}

} // namespace

QFuture<ReadingsSaveResult> saveReadings(std::shared_ptr<const ReadingsRecord::Copy> rows, const QString &path)
{
    QFuture<ReadingsSaveResult> future;
    QThread *writer = writerThread(std::move(rows), path, &future);
    QObject::connect(writer, &QThread::finished, writer, &QObject::deleteLater);
    // Where the system honours it, the window comes first.
    writer->start(QThread::LowPriority);
    return future;
}

ReadingsSaver::ReadingsSaver(QObject *parent)
    : QObject(parent)
{ }

ReadingsSaver::~ReadingsSaver()
{
    for (Writer &writer : writers)
        writer.result.cancel();
    // The threads are children, destroyed after this: each must have ended.
    for (const Writer &writer : std::as_const(writers))
        writer.thread->wait();
}

QFuture<ReadingsSaveResult> ReadingsSaver::save(std::shared_ptr<const ReadingsRecord::Copy> rows, const QString &path)
{
    QFuture<ReadingsSaveResult> future;
    QThread *thread = writerThread(std::move(rows), path, &future);
    thread->setParent(this);
    writers.append(Writer { thread, future });
    connect(thread, &QThread::finished, this, [this, thread] {
        writers.removeIf([thread](const Writer &writer) { return writer.thread == thread; });
        thread->deleteLater();
    });
    thread->start(QThread::LowPriority);
    return future;
}

} // namespace monitor
