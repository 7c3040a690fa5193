#include "settings_sheet.h"

#include <QEvent>
#include <QFontInfo>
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
    cardLayout = layout;

    heading = new QLabel(QStringLiteral("Settings"), card);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(headingPx);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    heading->setStyleSheet(QStringLiteral("color: black"));
    layout->addWidget(heading);

    auto *box = new QWidget(card);
    boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(QStringLiteral("Quarnel host:"), box);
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
    buttonLayout = new QHBoxLayout;
    buttonLayout->addStretch();
    buttonLayout->addWidget(cancel);
    buttonLayout->addWidget(save);
    layout->addLayout(buttonLayout);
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

void SettingsSheet::setScale(double scale)
{
    if (!(scale > 0) || scale == scaleFactor)
        return;
    if (!usual) {
        // Still at scale 1 here: the sheet as the style draws it.
        UsualSizes sizes;
        sizes.textPx = QFontInfo(card->font()).pixelSize();
        sizes.button = cancel->sizeHint().expandedTo(save->sizeHint());
        sizes.fieldHeight = field->sizeHint().height();
        sizes.cardMargins = cardLayout->contentsMargins();
        sizes.cardSpacing = cardLayout->spacing();
        sizes.boxSpacing = boxLayout->spacing();
        sizes.buttonSpacing = buttonLayout->spacing();
        usual = sizes;
    }
    scaleFactor = scale;

    QFont headingFont = heading->font();
    headingFont.setPixelSize(qRound(headingPx * scale));
    heading->setFont(headingFont);
    if (scale == 1) {
        // Back to what the style and the window give, as before any scale.
        card->setFont(QFont());
        cancel->setMinimumSize(0, 0);
        save->setMinimumSize(0, 0);
        field->setMinimumHeight(0);
        cardLayout->unsetContentsMargins();
        for (QBoxLayout *inner : { cardLayout, boxLayout, buttonLayout })
            inner->setSpacing(-1);
    } else {
        const auto scaled = [scale](int pixels) { return qRound(pixels * scale); };
        // Only the size: the family and the rest still come from the window.
        QFont text;
        text.setPixelSize(scaled(usual->textPx));
        card->setFont(text);
        // At least as large as the type makes them, and never smaller than
        // the usual ones scaled, whatever the font's own proportions.
        const QSize button(scaled(usual->button.width()), scaled(usual->button.height()));
        cancel->setMinimumSize(button);
        save->setMinimumSize(button);
        field->setMinimumHeight(scaled(usual->fieldHeight));
        const QMargins m = usual->cardMargins;
        cardLayout->setContentsMargins(scaled(m.left()), scaled(m.top()), scaled(m.right()), scaled(m.bottom()));
        cardLayout->setSpacing(scaled(usual->cardSpacing));
        boxLayout->setSpacing(scaled(usual->boxSpacing));
        buttonLayout->setSpacing(scaled(usual->buttonSpacing));
    }
    fitCardWidth();
    // At once rather than on the next turn of the loop, so that the sheet
    // never shows a card of one size at the place of another.
    cardLayout->activate();
    layout()->activate();
}

void SettingsSheet::fitCardWidth()
{
    // A scaled card may grow as wide as its share of the window allows,
    // still narrower with a narrower window.
    int widest = panelWidth;
    if (scaleFactor != 1 && parentWidget()) {
        widest = std::max(
            panelWidth, std::min(qRound(panelWidth * scaleFactor), int(parentWidget()->width() * widestShare)));
    }
    card->setMaximumWidth(widest);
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
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The card's width first, so that the new geometry lays it out once.
        fitCardWidth();
        setGeometry(parentWidget()->rect());
    }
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
