/*
 * Draws a label's text cut to the width it has now. Painting and the tooltip each measure the text
 * afresh against the contents rectangle, so no cut text is stored that a resize or new text could
 * leave stale.
 */
#include "elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget *parent)
    : QLabel(parent)
    , mode(mode)
{
    setTextFormat(Qt::PlainText);
}

bool ElidedLabel::isElided() const
{
    // Strictly wider: text exactly as wide as the rectangle counts as whole.
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")) + margins.left() + margins.right(),
        QLabel::minimumSizeHint().height());
}

bool ElidedLabel::event(QEvent *event)
{
    // Otherwise the label's own tooltip, or its parent's.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), mode, area.width());
    // visualAlignment swaps left and right in a right-to-left layout, which drawItemText would not
    // do itself.
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
        isEnabled(), shown, foregroundRole());
}
