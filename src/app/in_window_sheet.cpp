#include "in_window_sheet.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int headingPx = 20;
const QColor scrim(0, 0, 0, 128);

} // namespace

InWindowSheet::InWindowSheet(QWidget *page, QWidget *parent, const QString &title, int panelWidth)
    : QWidget(parent)
    , page(page)
{
    Q_ASSERT(page && page->parentWidget() == parent);
    hide();
    parent->installEventFilter(this);

    card = new QFrame(this);
    card->setFrameShape(QFrame::StyledPanel);
    card->setFrameShadow(QFrame::Raised);
    card->setAutoFillBackground(true);
    // Its usual width where the window has room, narrower with a narrower
    // window: a minimum here would run the card off the window's edges.
    card->setMaximumWidth(panelWidth);
    card->setAccessibleName(title);

    // In the middle however large the window is, full screen included: the
    // card's cell spans the width, and a card held to its usual width is
    // centred in it.
    auto *around = new QGridLayout(this);
    around->setRowStretch(0, 1);
    around->setRowStretch(2, 1);
    around->addWidget(card, 1, 0);

    cardBox = new QVBoxLayout(card);
    heading = new QLabel(title, card);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(headingPx);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    cardBox->addWidget(heading);
}

void InWindowSheet::cover(QWidget *keyboardTo)
{
    opened = true;
    pressedOutside = false;
    QWidget *focused = window()->focusWidget();
    focusBefore = page->isAncestorOf(focused) ? focused : nullptr;
    setGeometry(parentWidget()->rect());
    raise();
    show();
    // Into the card before the page is disabled, so that Qt does not move
    // the keyboard along the page's tab chain on the way.
    keyboardTo->setFocus(Qt::OtherFocusReason);
    // Disabled, nothing behind the sheet can be pressed by any means: mouse,
    // keys and shortcuts, or an assistive technology's actions; and screen
    // readers are told that it is unavailable.
    page->setEnabled(false);
}

void InWindowSheet::dismiss()
{
    if (opened)
        hide();
}

void InWindowSheet::setScale(double scale)
{
    if (!(scale > 0) || scale == scaleFactor)
        return;
    scaleFactor = scale;
    QFont headingFont = heading->font();
    headingFont.setPixelSize(qRound(headingPx * scale));
    heading->setFont(headingFont);
    applyScale();
}

void InWindowSheet::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only a hide of the sheet itself ends it; the whole window being
    // minimised or hidden does not.
    if (!opened || !isHidden())
        return;
    opened = false;
    page->setEnabled(true);
    // Before the sheet is gone, so that Qt does not hand the keyboard on along
    // the tab chain from the card.
    if (focusBefore)
        focusBefore->setFocus(Qt::OtherFocusReason);
    else if (QWidget *focused = window()->focusWidget(); isAncestorOf(focused))
        focused->clearFocus();
    focusBefore.clear();
    emit finished();
}

bool InWindowSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The card first, so that the new geometry lays it out once.
        fitToWindow();
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void InWindowSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), scrim);
}

void InWindowSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void InWindowSheet::mousePressEvent(QMouseEvent *event)
{
    // Taken here, including those the card's own widgets pass on, so that
    // nothing reaches the window behind.
    event->accept();
    pressedOutside = !card->geometry().contains(event->position().toPoint());
}

void InWindowSheet::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // On the release, as a button is clicked: pressing on the page and letting
    // go on the card (or off the window) changes nothing.
    const QPoint at = event->position().toPoint();
    if (pressedOutside && rect().contains(at) && !card->geometry().contains(at))
        dismiss();
    pressedOutside = false;
}

void InWindowSheet::wheelEvent(QWheelEvent *event)
{
    event->accept();
}
