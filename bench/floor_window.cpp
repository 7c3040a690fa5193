// The floor for the meter's start-up and memory figures: the least a Qt
// Widgets window with a Qt Charts chart costs, measured by bench_startup in
// the same run as the meter. Nothing of the meter's own is in it.
#include <QApplication>
#include <QChartView>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QChartView view;
    view.resize(960, 700);
    view.show();
    return QApplication::exec();
}
