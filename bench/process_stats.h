// Readings of a Linux process from /proc: resident memory and how often its
// threads have been switched out (each wake-up costs at least one switch).
#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

namespace procstats {

// VmRSS in KiB, or -1.
qint64 residentKib(pid_t pid);

struct ThreadSwitches
{
    QString name;
    qint64 switches = 0; // voluntary + non-voluntary
};

// Per thread, and the sum over all of them.
QList<ThreadSwitches> threadSwitches(pid_t pid);
qint64 contextSwitches(pid_t pid);

// Percentile by nearest rank of an unsorted list (sorted in place).
double percentile(QList<double> &values, double fraction);
double median(QList<double> values);

} // namespace procstats
