// Quarnel Dish Calibration: a live MER meter for aligning a satellite dish.
#include "command_line.h"
#include "my_app.h"

#include <QApplication>

#include <cstdio>

namespace {

bool environmentSet(const char *name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

QStringList argumentList(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Prints what the decision says; true when the program ends with it.
bool endsHere(const StartDecision &decision)
{
    if (!decision.exitCode)
        return false;
    std::fputs(qPrintable(decision.standardOutput), stdout);
    std::fputs(qPrintable(decision.standardError), stderr);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before the application object: help, the version and a missing display
    // end here, with no window, platform or connection.
    const StartDecision start = decideStart(argumentList(argc, argv), environmentSet);
    if (endsHere(start))
        return *start.exitCode;

    // The toolkit takes its own options out of argv; a mistake among the rest
    // still ends the meter before a window or a connection.
    QApplication application(argc, argv);
    const StartDecision rest = decideRemainingArguments(QCoreApplication::arguments());
    if (endsHere(rest))
        return *rest.exitCode;
    QApplication::setOrganizationName(QStringLiteral("Quarnel"));
    QApplication::setApplicationName(QStringLiteral("DishCalibration"));

    MyApp app;
    app.show();
    return QApplication::exec();
}
