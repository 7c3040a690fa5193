/*
 * Builds a small form with one text field and reports how it was closed. The buttons and Escape
 * end the dialog with different result codes, and outcome() turns the code back into the field's
 * text, the cancel text or nothing. No copy of the text is kept at closing, so outcome() gives
 * whatever the field holds when it is called.
 */
#include "settings_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int headingPx = 20;
constexpr int dialogMinimumWidth = 420;

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Settings"));
    setMinimumWidth(dialogMinimumWidth);

    auto *layout = new QVBoxLayout(this);

    auto *heading = new QLabel(QStringLiteral("Settings"), this);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(headingPx);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    heading->setStyleSheet(QStringLiteral("color: black"));
    layout->addWidget(heading);

    auto *box = new QWidget(this);
    auto *boxLayout = new QVBoxLayout(box);
    // The inner box adds no margins of its own, so the label and field line up with the heading
    // and buttons.
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(QStringLiteral("Quarnel host:"), box);
    field = new QLineEdit(box);
    label->setBuddy(field);
    boxLayout->addWidget(label);
    boxLayout->addWidget(field);
    layout->addWidget(box);

    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    save = new QPushButton(QStringLiteral("Save"), this);
    // Enter in the field confirms, as users expect; on a focused button, Enter
    // presses that button (both are auto-default).
    cancel->setAutoDefault(true);
    save->setAutoDefault(true);
    save->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);

    // A code of its own, 2, keeps the button apart from Escape, which rejects with 0. QDialog
    // emits finished() for it, but neither accepted() nor rejected().
    connect(cancel, &QPushButton::clicked, this, [this] { done(cancelResult); });
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Every opening starts in the field, wherever the keyboard was when the
    // dialog last closed.
    field->setFocus(Qt::OtherFocusReason);
}

std::optional<QString> SettingsDialog::outcome() const
{
    switch (result()) {
    case QDialog::Accepted:
        return field->text();
    case cancelResult:
        return cancelOutcome;
    default:
        return std::nullopt;
    }
}
