// What the reliability tests measure of their own process: resident memory
// and open file descriptors, read from /proc; on Windows the working set and
// the handle count.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <windows.h>
// After windows.h.
#include <psapi.h>
#else
#include <time.h>
#endif

namespace reliability {

#ifdef Q_OS_WIN
inline qint64 residentKiB()
{
    PROCESS_MEMORY_COUNTERS counters {};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return qint64(counters.WorkingSetSize / 1024);
}

// Windows keeps one peak working set for the process's whole life, which
// cannot be reset; so a thread samples the working set every 2 ms from the
// first reset on (what the tests measure, a buffer filling up, lasts far
// longer).
class PeakWatch
{
public:
    PeakWatch()
        : thread([this] {
            while (!stopping) {
                qint64 seen = peak;
                const qint64 now = residentKiB();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    { }
    ~PeakWatch()
    {
        stopping = true;
        thread.join();
    }
    std::atomic<qint64> peak { 0 };

private:
    std::atomic<bool> stopping { false };
    std::thread thread;
};

inline PeakWatch &peakWatch()
{
    static PeakWatch watch;
    return watch;
}

inline qint64 peakResidentKiB()
{
    return std::max(peakWatch().peak.load(), residentKiB());
}

inline bool resetPeakResident()
{
    peakWatch().peak = residentKiB();
    return true;
}

// Handles, sockets among them, stand in for descriptors. Every Windows
// process holds some; Wine 8 answers 0, which is taken as "not counted" (-1).
inline int openDescriptors()
{
    DWORD handles = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &handles) && handles > 0 ? int(handles) : -1;
}
#else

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
#endif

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

// The CPU time the calling thread has used, in nanoseconds: unlike a clock on
// the wall, what another program on a busy machine takes does not count. On
// Windows it advances in steps of the scheduler's tick (about 16 ms).
inline qint64 threadCpuNs()
{
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user))
        return -1;
    const auto hundreds
        = [](const FILETIME &time) { return (qint64(time.dwHighDateTime) << 32) | qint64(time.dwLowDateTime); };
    return (hundreds(kernel) + hundreds(user)) * 100;
#else
    timespec now {};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return -1;
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
}

} // namespace reliability
