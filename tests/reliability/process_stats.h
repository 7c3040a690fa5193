// What the reliability tests measure of their own process: resident memory
// and open file descriptors, read from /proc.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>

namespace reliability {

// A "VmRSS:"-style line of /proc/self/status in KiB, or -1.
inline qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline qint64 residentKiB()
{
    return statusKiB("VmRSS:");
}

// The most resident memory since the last resetPeakResident().
inline qint64 peakResidentKiB()
{
    return statusKiB("VmHWM:");
}

// Lets the next peakResidentKiB() see only what happens from now on.
inline bool resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

inline int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

// AddressSanitizer keeps freed memory in quarantine and pads every block, so
// memory figures only mean something without it.
constexpr bool memoryFiguresMeaningful()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

} // namespace reliability
