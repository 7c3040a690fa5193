// Quarnel Dish Calibration: a live MER meter for aligning a satellite dish.
#include "my_app.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quarnel"));
    QApplication::setApplicationName(QStringLiteral("DishCalibration"));

    MyApp app;
    app.show();
    return QApplication::exec();
}
