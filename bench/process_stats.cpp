/*
 * Reads figures out of the text files Linux keeps under /proc and reduces lists of measurements to
 * a percentile. Memory and switch counts go through the same line reader, whose -1 is handed on
 * for memory but drops a thread from the list. Nothing is cached, so each call sees the current
 * state.
 */
#include "process_stats.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace procstats {

namespace {

qint64 statusField(const QString &path, const QByteArray &field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // Matching at the line start keeps "voluntary_ctxt_switches:" from hitting the
        // "nonvoluntary_ctxt_switches:" line.
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

qint64 residentKib(pid_t pid)
{
    return statusField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
}

QList<ThreadSwitches> threadSwitches(pid_t pid)
{
    QList<ThreadSwitches> threads;
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tids = QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tids) {
        const QString status = taskDir + u'/' + tid + QStringLiteral("/status");
        const qint64 voluntary = statusField(status, "voluntary_ctxt_switches:");
        const qint64 involuntary = statusField(status, "nonvoluntary_ctxt_switches:");
        // A thread can exit between the listing and the read; skipping it keeps -1 out of the
        // sums.
        if (voluntary < 0 || involuntary < 0)
            continue;
        QFile comm(taskDir + u'/' + tid + QStringLiteral("/comm"));
        QString name = tid;
        if (comm.open(QIODevice::ReadOnly))
            name = QString::fromLocal8Bit(comm.readAll().trimmed()) + u'/' + tid;
        threads.append({ name, voluntary + involuntary });
    }
    return threads;
}

qint64 contextSwitches(pid_t pid)
{
    qint64 sum = 0;
    for (const ThreadSwitches &thread : threadSwitches(pid))
        sum += thread.switches;
    return sum;
}

double percentile(QList<double> &values, double fraction)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = qsizetype(std::ceil(fraction * double(values.size())));
    // For 10 values and 0.95, rank is ceil(9.5) = 10, so index 9; the clamp turns rank 0 into
    // index 0.
    return values[std::clamp<qsizetype>(rank - 1, 0, values.size() - 1)];
}

double median(QList<double> values)
{
    return percentile(values, 0.5);
}

} // namespace procstats
