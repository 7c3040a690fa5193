#include "command_line.h"

#include "my_app.h"

#include <QCommandLineParser>

namespace {

const QString programName = QStringLiteral("quarnel-dish-calibration");

} // namespace

StartDecision decideStart(const QStringList &arguments, bool (*environmentSet)(const char *name))
{
    QCommandLineParser parser;
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Shows this help."));
    const QCommandLineOption version(
        { QStringLiteral("v"), QStringLiteral("version") }, QStringLiteral("Shows the version."));
    parser.addOptions({ help, version });

    StartDecision decision;
    if (!parser.parse(arguments)) {
        decision.exitCode = 2;
        decision.standardError = QStringLiteral("%1: %2 Try '%1 --help'.\n").arg(programName, parser.errorText());
        return decision;
    }
    if (parser.isSet(help)) {
        decision.exitCode = 0;
        decision.standardOutput
            = QStringLiteral("Usage: %1 [options]\n"
                             "%2: a live MER meter for aligning a satellite dish.\n"
                             "It shows the receiver whose address is saved in its settings (the gear).\n"
                             "\n"
                             "Options:\n"
                             "  -h, --help     %3\n"
                             "  -v, --version  %4\n"
                             "\n"
                             "Keys in the window: T alignment tone, P peak hold, R restart the peak,\n"
                             "F5 reconnect, F11 full screen, Ctrl+, settings, Ctrl+Q quit.\n")
                  .arg(programName, MyApp::title, help.description(), version.description());
        return decision;
    }
    if (parser.isSet(version)) {
        decision.exitCode = 0;
        decision.standardOutput = QStringLiteral("%1 %2\n").arg(MyApp::title, QStringLiteral(QUARNEL_VERSION));
        return decision;
    }
    if (!parser.positionalArguments().isEmpty()) {
        decision.exitCode = 2;
        decision.standardError = QStringLiteral("%1: unexpected argument '%2'. Try '%1 --help'.\n")
                                     .arg(programName, parser.positionalArguments().constFirst());
        return decision;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    // Asked for a platform with no display, the toolkit aborts with a long
    // message about reinstalling; the plain reason is shorter and true.
    if (!environmentSet("DISPLAY") && !environmentSet("WAYLAND_DISPLAY") && !environmentSet("QT_QPA_PLATFORM")) {
        decision.exitCode = 1;
        decision.standardError
            = QStringLiteral("%1: no display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n").arg(programName);
        return decision;
    }
#else
    Q_UNUSED(environmentSet);
#endif
    return decision;
}
