// The floor for the meter's start-up and memory figures: the least a Qt
// Widgets window costs, measured by bench_startup in the same run as the
// meter. Nothing of the meter's own is in it. With --text the window also
// paints one line of text in its default font, so that the font set-up every
// window with text pays is in the floor as well: that is the floor the
// targets are set against, the bare one is shown beside it.
#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <cstring>

namespace {

class FloorWindow : public QWidget
{
public:
    explicit FloorWindow(bool text)
        : text(text)
    { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!text)
            return;
        QPainter painter(this);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("MER 12.3 dB"));
    }

private:
    const bool text;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    FloorWindow window(text);
    window.resize(960, 700);
    window.show();
    return QApplication::exec();
}
