#include "command_line.h"

#include "my_app.h"
#include "page_actions.h"

#include <QCommandLineParser>

namespace {

const QString programName = QStringLiteral("quarnel-dish-calibration");

const QStringList helpNames { QStringLiteral("h"), QStringLiteral("help") };
const QStringList versionNames { QStringLiteral("v"), QStringLiteral("version") };

QCommandLineOption helpOption()
{
    return QCommandLineOption(helpNames, QStringLiteral("Shows this help."));
}

QCommandLineOption versionOption()
{
    return QCommandLineOption(versionNames, QStringLiteral("Shows the version."));
}

// Whether the arguments name one of these options, as "-name" or "--name".
// Read by hand: until the toolkit has taken its own options out, a parser
// would take "-reverse" for a run of single-letter options, "v" among them.
bool asksFor(const QStringList &arguments, const QStringList &names)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            return false;
        for (const QString &name : names) {
            if (argument == u'-' + name || argument == QLatin1String("--") + name)
                return true;
        }
    }
    return false;
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
// Whether the command line chooses the platform ("-platform offscreen"), the
// way QGuiApplication reads it: then the toolkit is not left to look for a
// display.
bool choosesPlatform(const QStringList &arguments)
{
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if ((argument == QLatin1String("-platform") || argument == QLatin1String("--platform"))
            && !arguments.at(i + 1).isEmpty())
            return true;
    }
    return false;
}
#endif

StartDecision mistake(const QString &what)
{
    StartDecision decision;
    decision.exitCode = 2;
    decision.standardError = QStringLiteral("%1: %2 Try '%1 --help'.\n").arg(programName, what);
    return decision;
}

} // namespace

StartDecision decideStart(const QStringList &arguments, bool (*environmentSet)(const char *name))
{
    StartDecision decision;
    if (asksFor(arguments, helpNames)) {
        decision.exitCode = 0;
        decision.standardOutput
            = QStringLiteral("Usage: %1 [options]\n"
                             "%2: a live MER meter for aligning a satellite dish.\n"
                             "It shows the receiver whose address is saved in its settings (the gear).\n"
                             "\n"
                             "Options:\n"
                             "  -h, --help     %3\n"
                             "  -v, --version  %4\n"
                             "The toolkit's own options (-platform, -style, -reverse, ...) are taken too.\n"
                             "\n")
                  .arg(programName, MyApp::title, helpOption().description(), versionOption().description())
            + keysHelp();
        return decision;
    }
    if (asksFor(arguments, versionNames)) {
        decision.exitCode = 0;
        decision.standardOutput = QStringLiteral("%1 %2\n").arg(MyApp::title, QStringLiteral(QUARNEL_VERSION));
        return decision;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    // Asked for a platform with no display, the toolkit aborts with a long
    // message about reinstalling; the plain reason is shorter and true.
    if (!environmentSet("DISPLAY") && !environmentSet("WAYLAND_DISPLAY") && !environmentSet("QT_QPA_PLATFORM")
        && !choosesPlatform(arguments)) {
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

StartDecision decideRemainingArguments(const QStringList &remaining)
{
    QCommandLineParser parser;
    // "-x" is one option named x, as the toolkit's own are single-dash words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({ helpOption(), versionOption() });
    if (!parser.parse(remaining))
        return mistake(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return mistake(QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    return {};
}
