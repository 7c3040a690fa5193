#include "settings_sheet.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int headingPx = 20;
const QColor scrim(0, 0, 0, 128);

} // namespace

SettingsSheet::SettingsSheet(QWidget *page, QWidget *parent)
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
    card->setAccessibleName(QStringLiteral("Settings"));

    // In the middle however large the window is, full screen included: the
    // card's cell spans the width, and a card held to its usual width is
    // centred in it.
    auto *around = new QGridLayout(this);
    around->setRowStretch(0, 1);
    around->setRowStretch(2, 1);
    around->addWidget(card, 1, 0);

    auto *layout = new QVBoxLayout(card);

    auto *heading = new QLabel(QStringLiteral("Settings"), card);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(headingPx);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    heading->setStyleSheet(QStringLiteral("color: black"));
    layout->addWidget(heading);

    auto *box = new QWidget(card);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(QStringLiteral("Quarnel host:"), box);
    field = new QLineEdit(box);
    label->setBuddy(field);
    boxLayout->addWidget(label);
    boxLayout->addWidget(field);
    layout->addWidget(box);

    cancel = new QPushButton(QStringLiteral("Cancel"), card);
    save = new QPushButton(QStringLiteral("Save"), card);
    // Enter on a focused button presses that button; Enter in the field
    // saves, as users expect of the button drawn as the default.
    cancel->setAutoDefault(true);
    save->setAutoDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    // With the page disabled, Tab goes round these three alone.
    setTabOrder(field, cancel);
    setTabOrder(cancel, save);

    connect(field, &QLineEdit::returnPressed, save, &QPushButton::click);
    connect(cancel, &QPushButton::clicked, this, [this] { closeWith(cancelOutcome); });
    connect(save, &QPushButton::clicked, this, [this] { closeWith(field->text()); });
}

void SettingsSheet::open()
{
    if (opened)
        return;
    opened = true;
    lastOutcome.reset();
    pressedOutside = false;
    // A button that had the keyboard lost its default look on leaving.
    save->setDefault(true);

    QWidget *focused = window()->focusWidget();
    focusBefore = page->isAncestorOf(focused) ? focused : nullptr;
    setGeometry(parentWidget()->rect());
    raise();
    show();
    // Into the field before the page is disabled, so that Qt does not move
    // the keyboard along the page's tab chain on the way.
    field->setFocus(Qt::OtherFocusReason);
    // Disabled, nothing behind the sheet can be pressed by any means: mouse,
    // keys and shortcuts, or an assistive technology's actions; and screen
    // readers are told that it is unavailable.
    page->setEnabled(false);
}

void SettingsSheet::closeWith(const std::optional<QString> &outcome)
{
    if (!opened)
        return;
    lastOutcome = outcome;
    hide();
}

void SettingsSheet::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only a hide of the sheet itself ends it; the whole window being
    // minimised or hidden does not.
    if (!opened || !isHidden())
        return;
    opened = false;
    page->setEnabled(true);
    // Before the sheet is gone, so that Qt does not hand the keyboard on along
    // the tab chain from the field.
    if (focusBefore)
        focusBefore->setFocus(Qt::OtherFocusReason);
    else if (QWidget *focused = window()->focusWidget(); isAncestorOf(focused))
        focused->clearFocus();
    focusBefore.clear();
    emit finished();
}

bool SettingsSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void SettingsSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), scrim);
}

void SettingsSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        closeWith(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsSheet::mousePressEvent(QMouseEvent *event)
{
    // Taken here, including those the card's own widgets pass on, so that
    // nothing reaches the window behind.
    event->accept();
    pressedOutside = !card->geometry().contains(event->position().toPoint());
}

void SettingsSheet::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // On the release, as a button is clicked: pressing on the page and letting
    // go on the card (or off the window) changes nothing.
    const QPoint at = event->position().toPoint();
    if (pressedOutside && rect().contains(at) && !card->geometry().contains(at))
        closeWith(std::nullopt);
    pressedOutside = false;
}

void SettingsSheet::wheelEvent(QWheelEvent *event)
{
    event->accept();
}
