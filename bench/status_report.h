// A status report shaped like the ones a receiver streams, about 2 KB, with a
// sequence number, a send time and the MER patched in place so that a sender
// can stamp every message without building JSON.
#pragma once

#include <QByteArray>

#include <cstdint>

class StatusReport
{
public:
    StatusReport();

    // Writes the three stamps into the template. `mer` is in tenths of a dB
    // and must have three digits (100..999).
    void stamp(std::uint64_t sequence, std::uint64_t sentNs, int mer);
    const QByteArray &bytes() const { return text; }

    // The send time back from a received message, 0 when it has none. The
    // bench member comes first in the report, so only its head is read.
    static std::uint64_t sentNsOf(const QByteArray &text);

    // A MER for message `sequence` that differs from its neighbour's, so every
    // message changes the readout.
    static int merFor(std::uint64_t sequence) { return 100 + int((sequence * 7) % 250); }

private:
    QByteArray text;
    qsizetype sequenceAt = 0;
    qsizetype sentAt = 0;
    qsizetype merAt = 0;
};

// Monotonic nanoseconds, comparable across the threads of one process.
std::uint64_t nowNs();
