#include "save_result_notice.h"

#include "elided_label.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>

namespace {

// As the top bar's other notice.
constexpr int textPx = 15;
constexpr int markPx = 18;
constexpr int dismissIconPx = 14;
const QString dismissName = QStringLiteral("Dismiss");

// A tick for a success, a cross in a ring for a failure, in the text's colour
// so that the outcome is told by its shape as well as by the colours.
class OutcomeMark : public QWidget
{
public:
    explicit OutcomeMark(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(markPx, markPx);
    }

    void setFailed(bool on)
    {
        failed = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(width() / 24.0, height() / 24.0);
        painter.setPen(QPen(palette().color(QPalette::WindowText), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (failed) {
            painter.drawEllipse(QRectF(2, 2, 20, 20));
            painter.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
            painter.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
        } else {
            const QPointF tick[] = { { 4, 12.5 }, { 9.5, 18 }, { 20, 6 } };
            painter.drawPolyline(tick, int(std::size(tick)));
        }
    }

private:
    bool failed = false;
};

QIcon crossIcon(const QColor &color)
{
    QIcon icon;
    for (int size : { 16, 24, 32, 48 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 24.0, size / 24.0);
        painter.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(6, 6), QPointF(18, 18));
        painter.drawLine(QPointF(18, 6), QPointF(6, 18));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

SaveResultNotice::SaveResultNotice(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 4, 4);
    layout->setSpacing(6);
    mark = new OutcomeMark(this);
    layout->addWidget(mark);
    // The middle goes first: the start says what happened, the end holds the
    // file's name and the count of rows or the reason.
    textShown = new ElidedLabel(Qt::ElideMiddle, this);
    // On the label itself: its size is the text's alone.
    QFont textFont = textShown->font();
    textFont.setPixelSize(textPx);
    textShown->setFont(textFont);
    layout->addWidget(textShown, 1);
    dismissal = new QToolButton(this);
    dismissal->setAutoRaise(true);
    dismissal->setIconSize(QSize(dismissIconPx, dismissIconPx));
    dismissal->setToolTip(dismissName);
    dismissal->setAccessibleName(dismissName);
    dismissal->setAccessibleDescription(tr("Hides the outcome of the last save"));
    layout->addWidget(dismissal);
    connect(dismissal, &QToolButton::clicked, this, &SaveResultNotice::dismiss);

    timeout = new QTimer(this);
    timeout->setSingleShot(true);
    timeout->setInterval(savedShownMs);
    connect(timeout, &QTimer::timeout, this, &SaveResultNotice::dismiss);

    drawAs(Outcome::Saved);
    hide();
}

QColor SaveResultNotice::failureColor()
{
    // A dark red: white on it reads at more than 6:1, and it stands apart
    // from the top bar's blue.
    return QColor(0xb7, 0x1c, 0x1c);
}

void SaveResultNotice::showResult(Outcome outcome, const QString &text)
{
    shownOutcome = outcome;
    drawAs(outcome);
    textShown->setText(text);
    // The whole text wherever the top bar cuts it.
    setToolTip(text);
    setAccessibleName(outcome == Outcome::Failed ? tr("Readings not saved") : tr("Readings saved"));
    setAccessibleDescription(text);
    if (outcome == Outcome::Failed)
        timeout->stop();
    else
        timeout->start();
    show();
}

void SaveResultNotice::dismiss()
{
    timeout->stop();
    if (isHidden())
        return;
    hide();
    emit dismissed();
}

QString SaveResultNotice::text() const
{
    return textShown->text();
}

bool SaveResultNotice::hidesByItself() const
{
    return timeout->isActive();
}

int SaveResultNotice::savedShownFor() const
{
    return timeout->interval();
}

void SaveResultNotice::setSavedShownFor(int ms)
{
    timeout->setInterval(ms);
}

void SaveResultNotice::drawAs(Outcome outcome)
{
    const bool failed = outcome == Outcome::Failed;
    // Only the roles set here; the rest follows the window's palette.
    QPalette look;
    const QColor ink = failed ? QColor(Qt::white) : look.color(QPalette::HighlightedText);
    if (failed)
        look.setColor(QPalette::Window, failureColor());
    look.setColor(QPalette::WindowText, ink);
    look.setColor(QPalette::ButtonText, ink);
    // Given to each part, whatever it would take from the bar.
    for (QWidget *part :
        { static_cast<QWidget *>(this), mark, static_cast<QWidget *>(textShown), static_cast<QWidget *>(dismissal) })
        part->setPalette(look);
    // A success is text on the top bar like the title; a failure a red chip.
    setAutoFillBackground(failed);
    static_cast<OutcomeMark *>(mark)->setFailed(failed);
    dismissal->setIcon(crossIcon(ink));
}
