// quarnel-receiver-sim: a stand-in for a satellite receiver's monitoring
// service, so the meter can be shown and tested without a receiver or a dish.
#include "receiver_service.h"
#include "status_generator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// Bounds --rate and is quoted in its help text. The service polls every int(500.0 / rate) ms, with
// a floor of 1 ms: 10 messages a second gives 50 ms, while 1000 gives 0, raised to 1.
constexpr double maxRate = 1000;

// The checked result of the command line. readOptions() overwrites the port, rate and scenario set
// here even when the options are absent, because the parser carries defaults of its own, so a
// changed default has to be changed there too.
struct Options
{
    QHostAddress address;
    quint16 port = 8080;
    double rate = 10;
    receiversim::Scenario scenario = receiversim::Scenario::Align;
    // Empty means the stream has no end. Otherwise it is at least 1 and counts text and binary
    // messages; the service's send() returns before counting a close or a reset.
    std::optional<qint64> count;
    bool linger = false;
    std::uint32_t seed = 0;
    QString logPath;
};

// Callers pass 1 for a log or an address that cannot be opened and 2 for a usage error. Because it
// does not return, code after a failed check may rely on the check, as the dereference of the
// chosen scenario does.
[[noreturn]] void fail(const QString &message, int status)
{
    std::fprintf(stderr, "quarnel-receiver-sim: %s\n", qUtf8Printable(message));
    std::exit(status);
}

// Every mistake on the command line ends the same way, so that scripts
// wrapping the receiver can pass its status on.
[[noreturn]] void usageError(const QString &message)
{
    fail(message + QStringLiteral(" (see --help)"), 2);
}

// Returns only when every value has passed its check; help, version and mistakes exit from inside.
// Needs the application's name and version to be set already, since --version prints them.
Options readOptions(const QCoreApplication &application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Streams status messages like a satellite receiver's monitoring service (WebSocket, subprotocol "
                       "\"monitor\"), for showing and testing the dish calibration meter without a receiver."));
    // Our own help and version options rather than Qt's, whose process()
    // ends unknown options with a status of its own and offers --help-all.
    const QCommandLineOption help(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(
        { QStringLiteral("v"), QStringLiteral("version") }, QStringLiteral("Show the version and exit."));
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("TCP port; 0 picks a free one (default: 8080)."), QStringLiteral("port"),
        QStringLiteral("8080"));
    const QCommandLineOption listen(QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default: 127.0.0.1)."), QStringLiteral("address"),
        QStringLiteral("127.0.0.1"));
    const QCommandLineOption rate(QStringLiteral("rate"),
        QStringLiteral("Messages per second, up to %1 (default: 10).").arg(maxRate), QStringLiteral("n"),
        QStringLiteral("10"));
    const QCommandLineOption scenario(QStringLiteral("scenario"),
        QStringLiteral("What the receiver sees, one of the scenarios below (default: align)."), QStringLiteral("name"),
        QStringLiteral("align"));
    const QCommandLineOption count(QStringLiteral("count"),
        QStringLiteral("Stop after n messages with a close handshake, then exit (default: never)."),
        QStringLiteral("n"));
    const QCommandLineOption linger(QStringLiteral("linger"),
        QStringLiteral("With --count: keep the connections open after the last message instead of closing them, "
                       "and exit once every client has left."));
    const QCommandLineOption seed(QStringLiteral("seed"),
        QStringLiteral("Seed of the message stream (0 to 4294967295); the same seed gives the same messages "
                       "(default: random)."),
        QStringLiteral("n"));
    const QCommandLineOption log(QStringLiteral("log"),
        QStringLiteral("Append each connection event and message sent to this file, one a line (default: none)."),
        QStringLiteral("file"));
    parser.addOptions({ help, version, port, listen, rate, scenario, count, linger, seed, log });
    // An unknown option or a missing value ends here, even when --help is also given.
    if (!parser.parse(application.arguments()))
        usageError(parser.errorText());

    // Handled before the values are checked, so --help together with --port abc still prints the
    // help and exits with 0.
    if (parser.isSet(help)) {
        QString text = parser.helpText() + QStringLiteral("\nScenarios:\n");
        const QStringList names = receiversim::scenarioNames();
        for (const QString &name : names) {
            // The lookup is dereferenced unchecked, so each listed name must map back to a
            // scenario. The width of -9 pads names on the right to nine characters, which lines up
            // the summaries.
            text += QStringLiteral("  %1  %2\n")
                        .arg(name, -9)
                        .arg(receiversim::scenarioSummary(*receiversim::scenarioFromName(name)));
        }
        std::fputs(qUtf8Printable(text), stdout);
        std::exit(0);
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qUtf8Printable(QCoreApplication::applicationName()),
            qUtf8Printable(QCoreApplication::applicationVersion()));
        std::exit(0);
    }

    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    Options options;
    bool ok = false;
    // Read into a type wider than the port, so that 65536 meets the range check instead of
    // wrapping to 0 in the cast below.
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue > 65535)
        usageError(QStringLiteral("--port must be a number from 0 to 65535, not \"%1\"").arg(parser.value(port)));
    options.port = quint16(portValue);

    // Takes literal addresses only; a host name is not looked up and ends as a usage error.
    if (!options.address.setAddress(parser.value(listen)))
        usageError(QStringLiteral("--listen must be an IP address, not \"%1\"").arg(parser.value(listen)));

    options.rate = parser.value(rate).toDouble(&ok);
    if (!ok || !(options.rate > 0) || options.rate > maxRate)
        usageError(QStringLiteral("--rate must be a number above 0 and at most %1, not \"%2\"")
                       .arg(maxRate)
                       .arg(parser.value(rate)));

    const std::optional<receiversim::Scenario> chosen = receiversim::scenarioFromName(parser.value(scenario));
    if (!chosen)
        usageError(QStringLiteral("unknown scenario \"%1\"; choose one of: %2")
                       .arg(parser.value(scenario), receiversim::scenarioNames().join(QStringLiteral(", "))));
    options.scenario = *chosen;

    // This option has no default value, so isSet() is what tells an endless run from a counted
    // one.
    if (parser.isSet(count)) {
        const qint64 value = parser.value(count).toLongLong(&ok);
        if (!ok || value < 1)
            usageError(QStringLiteral("--count must be a whole number above 0, not \"%1\"").arg(parser.value(count)));
        options.count = value;
    }
    // Lingering takes effect in the service's windDown(), which is reached through the message
    // count; without a count it would do nothing.
    if (parser.isSet(linger) && !options.count)
        usageError(QStringLiteral("--linger needs --count"));
    options.linger = parser.isSet(linger);

    if (parser.isSet(seed)) {
        // toUInt() itself refuses negative numbers and anything above 4294967295, so no separate
        // range check is needed.
        options.seed = parser.value(seed).toUInt(&ok);
        if (!ok)
            usageError(
                QStringLiteral("--seed must be a number from 0 to 4294967295, not \"%1\"").arg(parser.value(seed)));
    } else {
        // main() prints the seed drawn here, so a random run can be repeated by passing it to
        // --seed with the same scenario and rate.
        options.seed = std::random_device {}();
    }
    options.logPath = parser.value(log);
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarnel-receiver-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARNEL_VERSION));
    const Options options = readOptions(application);

    // Declared before the service, which keeps a pointer to it, so that it is destroyed after the
    // service.
    QFile logFile(options.logPath);
    // Append keeps the lines of earlier runs. An empty path leaves the file closed, and the
    // service then gets a null log.
    if (!options.logPath.isEmpty() && !logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        fail(QStringLiteral("cannot write the log %1: %2").arg(options.logPath, logFile.errorString()), 1);

    // The rate goes in twice: once to the generator and once to the service, which paces the
    // sending by it.
    ReceiverService service(receiversim::StatusGenerator(options.scenario, options.seed, options.rate), options.rate,
        options.count, options.linger, options.logPath.isEmpty() ? nullptr : &logFile);
    // Must succeed before url() is read below, since with port 0 the real port is known only once
    // the socket is bound.
    if (!service.listen(options.address, options.port))
        fail(QStringLiteral("cannot listen on %1 port %2: %3")
                 .arg(options.address.toString())
                 .arg(options.port)
                 .arg(service.errorString()),
            1);
    // The service emits this only after its message count is reached, so without --count the loop
    // is not ended from here.
    QObject::connect(&service, &ReceiverService::finished, &application, [] { QCoreApplication::exit(0); });

    // Goes to stderr so that the address is the only line on stdout.
    std::fprintf(stderr, "quarnel-receiver-sim: scenario %s, seed %u, %g messages/s\n",
        qUtf8Printable(receiversim::scenarioName(options.scenario)), options.seed, options.rate);
    // Scripts read the address, and with it a port the OS picked, from here.
    std::printf("%s\n", qUtf8Printable(service.url().toString()));
    // Stdout into a pipe is normally block buffered; without the flush a waiting script would not
    // see the address while the event loop runs.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
