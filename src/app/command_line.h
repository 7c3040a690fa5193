// The meter's command line, read in two steps around the toolkit's start.
// Before anything of the GUI exists: asking for help or the version must never
// open a window or a connection, and a start without a display must end with a
// plain line instead of the toolkit's abort. Everything else waits for
// QApplication, which takes its own options (-style, -platform, -reverse and
// the rest, which differ between platforms and Qt versions) out of the list;
// what it leaves must be the meter's, and only then can a mistake be told
// from an option of the toolkit's.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct StartDecision
{
    // Set when the program ends here, with what to print first.
    std::optional<int> exitCode;
    QString standardOutput;
    QString standardError;
};

// Before QApplication: what the arguments as given (the program name first)
// ask for. `environmentSet` tells whether a variable is set and not empty; the
// display check only applies where the toolkit would look for an X11 or
// Wayland display.
StartDecision decideStart(const QStringList &arguments, bool (*environmentSet)(const char *name));

// After QApplication: what it left of the arguments
// (QCoreApplication::arguments()), which must hold nothing the meter does not
// know.
StartDecision decideRemainingArguments(const QStringList &remaining);
