#include "readings_record.h"

#include "readouts.h"

#include <QDate>
#include <QIODevice>
#include <QPromise>
#include <QSaveFile>
#include <QThread>

#include <algorithm>

namespace monitor {

namespace {

// Which figures a row has: a reading made by hand may lack some.
constexpr quint8 hasMer = 1;
constexpr quint8 hasAverage = 2;
constexpr quint8 hasFrequencyNumber = 4;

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

} // namespace

QString recordEventName(RecordEvent event, int silentSeconds)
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
    case RecordEvent::Silent:
        return QStringLiteral("no message for %1 s").arg(silentSeconds);
    case RecordEvent::Resumed:
        return QStringLiteral("messages again");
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
        // The figures, not the row texts: those are for the screen, and the
        // file formats the figures itself as the screen does.
        row.event = RecordEvent::Reading;
        if (snapshot.merTenths) {
            row.merTenths = *snapshot.merTenths;
            row.figures |= hasMer;
        }
        if (snapshot.averageDb) {
            row.averageDb = *snapshot.averageDb;
            row.figures |= hasAverage;
        }
        row.settled = snapshot.windowFull;
        row.state = qint8(demodStateCode(snapshot.demodState).value_or(-1));
        if (snapshot.frequencyHz.isDouble()) {
            row.frequencyHz = snapshot.frequencyHz.toDouble();
            row.figures |= hasFrequencyNumber;
        } else {
            row.frequencyText = intern(frequencyFigure(snapshot.frequencyHz));
        }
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
    case SessionEvent::Silent:
        row.event = RecordEvent::Silent;
        row.silentSeconds = quint16(std::clamp<qint64>(snapshot.silentAfterMs / 1000, 0, 0xffff));
        break;
    case SessionEvent::Resumed:
        row.event = RecordEvent::Resumed;
        break;
    case SessionEvent::PeakChanged:
    case SessionEvent::TimePassed:
    case SessionEvent::ReconnectChanged:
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
    release(oldest.address);
    release(oldest.frequencyText);
    rows.pop_front();
    ++droppedRows;
}

quint32 ReadingsRecord::intern(const QString &given)
{
    if (given.isEmpty())
        return 0;
    QString text = given;
    if (text.size() > maxFieldLength) {
        text.truncate(maxFieldLength - 1);
        text.append(u'…');
    }
    // Kept for as long as a row shows it: no spare room beyond its characters.
    text.squeeze();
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
    if (id == 0 || --uses[id] > 0)
        return;
    textBytes -= textCost(texts[id]);
    ids.remove(texts[id]);
    texts[id] = QString();
    freeIds.append(id);
}

std::size_t ReadingsRecord::textCost(const QString &text)
{
    // Its characters (shared by the table and the index) and its entry in
    // the index; its slot in the table is counted with the table.
    return sizeof(char16_t) * std::size_t(text.capacity() + 1) + sizeof(QString) + sizeof(quint32);
}

std::size_t ReadingsRecord::memoryBytes() const
{
    const std::size_t tableSlots = std::size_t(texts.capacity()) * sizeof(QString)
        + std::size_t(uses.capacity()) * sizeof(quint32) + std::size_t(freeIds.capacity()) * sizeof(quint32);
    return rows.size() * sizeof(Row) + tableSlots + textBytes;
}

RecordRow ReadingsRecord::rowOf(const Row &kept, const QList<QString> &texts)
{
    RecordRow row { kept.event, kept.atMs, kept.silentSeconds, QString(), QString(), kept.settled, QString(), QString(),
        texts.at(kept.address) };
    if (kept.event != RecordEvent::Reading)
        return row;
    // Formatted as the screen formats them, so that the file shows what the
    // screen showed.
    if (kept.figures & hasMer)
        row.mer = merFigure(kept.merTenths);
    if (kept.figures & hasAverage)
        row.average = averageFigure(kept.averageDb);
    row.state = demodStateName(kept.state >= 0 ? QJsonValue(kept.state) : QJsonValue());
    row.frequency = kept.figures & hasFrequencyNumber ? frequencyFigure(QJsonValue(kept.frequencyHz))
                                                      : texts.at(kept.frequencyText);
    return row;
}

RecordRow ReadingsRecord::row(qsizetype index) const
{
    return rowOf(rows.at(std::size_t(index)), texts);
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
    return ReadingsRecord::rowOf(rows.at(std::size_t(index)), texts);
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
        appendField(buffer, recordEventName(row.event, row.silentSeconds));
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
