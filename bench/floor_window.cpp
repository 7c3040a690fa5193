// The floor for the meter's start-up and memory figures: the least a Qt
// Widgets window costs, measured by bench_startup in the same run as the
// meter. Nothing of the meter's own is in it.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(960, 700);
    window.show();
    return QApplication::exec();
}
