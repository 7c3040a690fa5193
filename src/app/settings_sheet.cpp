#include "settings_sheet.h"

#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

SettingsSheet::SettingsSheet(QWidget *page, QWidget *parent)
    : InWindowSheet(page, parent, QStringLiteral("Settings"), panelWidth)
{
    QFrame *card = panel();
    QBoxLayout *layout = cardLayout();
    // Black whatever the scheme, on the card's own background.
    QPalette heading = headingLabel()->palette();
    heading.setColor(QPalette::WindowText, Qt::black);
    headingLabel()->setPalette(heading);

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
    if (isOpen())
        return;
    lastOutcome.reset();
    // A button that had the keyboard lost its default look on leaving.
    save->setDefault(true);
    cover(field);
}

void SettingsSheet::applyScale()
{
    QFrame *card = panel();
    if (!usual) {
        // Still at scale 1 here, but for the heading: the sheet as the style
        // draws it.
        UsualSizes sizes;
        sizes.textPx = QFontInfo(card->font()).pixelSize();
        sizes.button = cancel->sizeHint().expandedTo(save->sizeHint());
        sizes.fieldHeight = field->sizeHint().height();
        sizes.cardMargins = cardLayout()->contentsMargins();
        sizes.cardSpacing = cardLayout()->spacing();
        sizes.boxSpacing = boxLayout->spacing();
        sizes.buttonSpacing = buttonLayout->spacing();
        usual = sizes;
    }

    const double scale = this->scale();
    if (scale == 1) {
        // Back to what the style and the window give, as before any scale.
        card->setFont(QFont());
        cancel->setMinimumSize(0, 0);
        save->setMinimumSize(0, 0);
        field->setMinimumHeight(0);
        cardLayout()->unsetContentsMargins();
        for (QBoxLayout *inner : { cardLayout(), boxLayout, buttonLayout })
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
        cardLayout()->setContentsMargins(scaled(m.left()), scaled(m.top()), scaled(m.right()), scaled(m.bottom()));
        cardLayout()->setSpacing(scaled(usual->cardSpacing));
        boxLayout->setSpacing(scaled(usual->boxSpacing));
        buttonLayout->setSpacing(scaled(usual->buttonSpacing));
    }
    fitToWindow();
    // At once rather than on the next turn of the loop, so that the sheet
    // never shows a card of one size at the place of another.
    cardLayout()->activate();
    layout()->activate();
}

void SettingsSheet::fitToWindow()
{
    // A scaled card may grow as wide as its share of the window allows,
    // still narrower with a narrower window.
    int widest = panelWidth;
    if (scale() != 1 && parentWidget()) {
        widest
            = std::max(panelWidth, std::min(qRound(panelWidth * scale()), int(parentWidget()->width() * widestShare)));
    }
    panel()->setMaximumWidth(widest);
}

void SettingsSheet::closeWith(const std::optional<QString> &outcome)
{
    if (!isOpen())
        return;
    lastOutcome = outcome;
    hide();
}
