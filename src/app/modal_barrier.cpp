#include "modal_barrier.h"

#include <QDialog>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QColor scrim(0, 0, 0, 128);

} // namespace

ModalBarrier::ModalBarrier(QDialog *dialog, QWidget *covered)
    : QWidget(covered)
    , dialog(dialog)
    , dialogObject(dialog)
{
    hide();
    covered->installEventFilter(this);
    dialog->installEventFilter(this);
}

bool ModalBarrier::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    } else if (watched == dialogObject && !event->spontaneous()) {
        // Spontaneous ones only tell that the window system minimised or
        // restored the dialog; it is still open.
        if (event->type() == QEvent::Show)
            cover();
        else if (event->type() == QEvent::Hide)
            uncover();
    }
    return false;
}

void ModalBarrier::cover()
{
    setGeometry(parentWidget()->rect());
    raise();
    show();
    // Keys that reach the covered window, before the dialog is brought back to
    // the front, come here and go no further.
    QWidget *focused = window()->focusWidget();
    if (focused != this)
        focusBefore = focused;
    setFocus(Qt::OtherFocusReason);
}

void ModalBarrier::uncover()
{
    // Before hiding, so that the keyboard is not moved on along the tab chain.
    if (focusBefore)
        focusBefore->setFocus(Qt::OtherFocusReason);
    else
        clearFocus();
    focusBefore.clear();
    hide();
}

bool ModalBarrier::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        // The covered window was brought forward (its title bar, the task
        // bar): the keyboard belongs to the dialog all the same.
        if (isVisible() && dialog)
            dialog->activateWindow();
        break;
    case QEvent::ShortcutOverride:
        // Taken as a plain key press, so that no shortcut of the covered
        // window fires.
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        event->accept();
        return true;
    default:
        break;
    }
    return QWidget::event(event);
}

void ModalBarrier::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), scrim);
}

void ModalBarrier::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void ModalBarrier::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // On the release, as a button is clicked: pressing and then leaving the
    // window before letting go changes nothing.
    if (rect().contains(event->position().toPoint()) && dialog)
        dialog->reject();
}

void ModalBarrier::keyPressEvent(QKeyEvent *event)
{
    event->accept();
}

void ModalBarrier::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
}

bool ModalBarrier::focusNextPrevChild(bool next)
{
    // Tab must not walk the keyboard out onto the covered controls.
    return isVisible() || QWidget::focusNextPrevChild(next);
}
