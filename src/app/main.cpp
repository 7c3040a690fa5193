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

} // namespace

int main(int argc, char *argv[])
{
    // Before the application object: help, the version, a wrong option and a
    // missing display end here, with no window, platform or connection.
    const StartDecision start = decideStart(argumentList(argc, argv), environmentSet);
    if (start.exitCode) {
        std::fputs(qPrintable(start.standardOutput), stdout);
        std::fputs(qPrintable(start.standardError), stderr);
        return *start.exitCode;
    }

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quarnel"));
    QApplication::setApplicationName(QStringLiteral("DishCalibration"));

    MyApp app;
    app.show();
    return QApplication::exec();
}
