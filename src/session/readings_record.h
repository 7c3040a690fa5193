// The record of an alignment: what the calibration view showed, one row per
// usable message and one per connection event, copied from the session's
// snapshots. Kept in memory only, bounded, and written out as CSV when the
// user asks for it.
#pragma once

#include "monitor_snapshot.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

QT_BEGIN_NAMESPACE
class QIODevice;
class QThread;
QT_END_NAMESPACE

namespace monitor {

// What a row of the record stands for.
enum class RecordEvent : quint8
{
    Reading, // a usable message, with its figures
    Connected,
    ReceiverClosed, // the receiver ended the connection in order
    NoData, // the connection failed or broke
    AddressChanged,
    Unusable, // a message that could not be read
    Silent, // no message for a while, the connection open
    Resumed, // messages again after a silence
};

// One row as it is written: the figures without their units, empty for an
// event.
struct RecordRow
{
    RecordEvent event = RecordEvent::Reading;
    qint64 atMs = 0; // UTC, milliseconds since the Unix epoch
    // For a silence: after how many whole seconds without a message.
    int silentSeconds = 0;
    QString mer;
    QString average;
    bool settled = false;
    QString state;
    QString frequency;
    QString address;

    bool operator==(const RecordRow &) const = default;
};

// The text of the event column ("reading", "connected", ...); a silence
// says after how many whole seconds it was declared.
QString recordEventName(RecordEvent event, int silentSeconds = 0);

class ReadingsRecord
{
public:
    // About three hours at ten messages a second.
    static constexpr qsizetype defaultRowLimit = 100000;
    static constexpr std::size_t defaultByteLimit = 8 * 1024 * 1024;
    // Longer texts (only a receiver sending nonsense has them) are cut, so
    // that one row cannot take the room of thousands.
    static constexpr qsizetype maxFieldLength = 256;

    explicit ReadingsRecord(qsizetype rowLimit = defaultRowLimit, std::size_t byteLimit = defaultByteLimit);
    ~ReadingsRecord();
    ReadingsRecord(const ReadingsRecord &) = delete;
    ReadingsRecord &operator=(const ReadingsRecord &) = delete;

    // Adds what the snapshot's event means to the record, if anything.
    void take(const MonitorSnapshot &snapshot);

    qsizetype size() const { return qsizetype(rows.size()); }
    bool isEmpty() const { return rows.empty(); }
    RecordRow row(qsizetype index) const;
    // Rows dropped so far to keep within the bounds.
    quint64 dropped() const { return droppedRows; }

    // What the record counts against its byte bound: its rows, its tables'
    // slots and the characters of the texts it holds.
    std::size_t memoryBytes() const;

    // The rows as they are now, for writing on another thread while the
    // record goes on growing.
    class Copy;
    std::shared_ptr<const Copy> copy() const;

private:
    // A row as numbers, formatted only when it is read or written; the
    // address and a frequency that is not a number are ids of texts.
    struct Row
    {
        qint64 atMs = 0;
        double merTenths = 0;
        double averageDb = 0;
        double frequencyHz = 0;
        quint32 address = 0;
        quint32 frequencyText = 0;
        RecordEvent event = RecordEvent::Reading;
        qint8 state = -1; // demodStateCode(), -1 for a code without a name
        quint8 figures = 0; // which of the figures the row has
        bool settled = false;
        quint16 silentSeconds = 0;
    };
    friend class Copy;

    void append(const Row &row);
    void dropOldest();
    static RecordRow rowOf(const Row &row, const QList<QString> &texts);
    quint32 intern(const QString &text);
    void release(quint32 id);
    static std::size_t textCost(const QString &text);

    qsizetype rowLimit;
    std::size_t byteLimit;
    std::deque<Row> rows;
    // The texts of the rows, each kept once however many rows show it; id 0
    // is the empty text. A text no row uses any more is freed.
    QList<QString> texts;
    QList<quint32> uses;
    QHash<QString, quint32> ids;
    QList<quint32> freeIds;
    std::size_t textBytes = 0;
    QString lastAddress;
    bool addressKnown = false;
    quint64 droppedRows = 0;
};

class ReadingsRecord::Copy
{
public:
    qsizetype size() const { return qsizetype(rows.size()); }
    RecordRow row(qsizetype index) const;

private:
    friend class ReadingsRecord;
    std::vector<ReadingsRecord::Row> rows;
    QList<QString> texts;
};

// RFC 4180 CSV in UTF-8 with a header line; returns false when the device
// refused a write, which it then reports itself, or when `stop`, asked before
// each piece is written, says so.
bool writeReadingsCsv(
    const ReadingsRecord::Copy &rows, QIODevice &device, const std::function<bool()> &stop = std::function<bool()>());

// The header line without its line end.
QByteArray readingsCsvHeader();

struct ReadingsSaveResult
{
    QString path;
    QString error; // empty when the file was written
    qsizetype rows = 0;
};

// Owns the threads of its saves, so that none outlives it. A save still
// running when the saver goes is cancelled: it stops at its next piece (a
// quarter of a megabyte of CSV), and QSaveFile removes its temporary file.
// The destructor waits for that, as QThread must have ended before it is
// destroyed; it is never longer than writing one piece.
class ReadingsSaver : public QObject
{
    Q_OBJECT

public:
    explicit ReadingsSaver(QObject *parent = nullptr);
    ~ReadingsSaver() override;

    // Writes the rows to `path` on a thread this saver owns, all or
    // nothing; the result can be taken up on the UI loop with
    // QFuture::then(context, ...). Cancelling the future stops the save at
    // its next piece, without the file.
    QFuture<ReadingsSaveResult> save(std::shared_ptr<const ReadingsRecord::Copy> rows, const QString &path);

private:
    // The saves started and not yet ended.
    struct Writer
    {
        QThread *thread;
        QFuture<ReadingsSaveResult> result;
    };
    QList<Writer> writers;
};

} // namespace monitor
