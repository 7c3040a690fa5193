#include "settings_dialog.h"

#include <QFrame>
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
    // A popup is Qt's own way to close on a click outside it: the click on the
    // window behind reaches the dialog, which rejects, instead of being
    // swallowed by the window modality. The click then does nothing more.
    setWindowFlags(Qt::Popup);
    setAttribute(Qt::WA_NoMouseReplay);

    // Without a window frame, a border tells the dialog from the window behind.
    auto *frameLayout = new QVBoxLayout(this);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("settingsFrame"));
    frame->setStyleSheet(QStringLiteral("QFrame#settingsFrame { border: 1px solid palette(highlight); }"));
    frameLayout->addWidget(frame);
    auto *layout = new QVBoxLayout(frame);

    auto *heading = new QLabel(QStringLiteral("Settings"), frame);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(headingPx);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    heading->setStyleSheet(QStringLiteral("color: black"));
    layout->addWidget(heading);

    auto *box = new QWidget(frame);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(QStringLiteral("Quarnel host:"), box);
    field = new QLineEdit(box);
    label->setBuddy(field);
    boxLayout->addWidget(label);
    boxLayout->addWidget(field);
    layout->addWidget(box);

    cancel = new QPushButton(QStringLiteral("Cancel"), frame);
    save = new QPushButton(QStringLiteral("Save"), frame);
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

    connect(cancel, &QPushButton::clicked, this, [this] { done(cancelResult); });
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A popup is never activated, so nothing would give the field the focus
    // and typing would go nowhere.
    field->setFocus(Qt::PopupFocusReason);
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

QString redactedAddress(const QString &address)
{
    const qsizetype schemeEnd = address.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return address;
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = address.size();
    for (QChar stop : { u'/', u'?', u'#' }) {
        const qsizetype at = address.indexOf(stop, authorityStart);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    const qsizetype userInfoEnd = address.lastIndexOf(u'@', authorityEnd - 1);
    if (userInfoEnd < authorityStart)
        return address;
    const qsizetype passwordStart = address.indexOf(u':', authorityStart);
    if (passwordStart < 0 || passwordStart > userInfoEnd)
        return address;
    return address.left(passwordStart + 1) + QStringLiteral("***") + address.mid(userInfoEnd);
}
