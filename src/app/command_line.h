// The meter's command line, read before anything of the GUI starts: asking
// for help or the version, or giving an option it does not know, must never
// open a window or a connection, and a start without a display must end with
// a plain line instead of the toolkit's abort.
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

// What the arguments (the program name first) ask for. `environment` tells
// whether a variable is set and not empty; the display check only applies
// where the toolkit would look for an X11 or Wayland display.
StartDecision decideStart(const QStringList &arguments, bool (*environmentSet)(const char *name));
