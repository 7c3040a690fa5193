// The settings, shown as a sheet inside the main window: one field for the
// receiver address over the dimmed, disabled page.
#pragma once

#include "in_window_sheet.h"

#include <QString>

#include <optional>

QT_BEGIN_NAMESPACE
class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
QT_END_NAMESPACE

class SettingsSheet : public InWindowSheet
{
    Q_OBJECT

public:
    // The outcome text that stands for the Cancel button.
    static inline const QString cancelOutcome = QStringLiteral("Cancel");
    // The card's width where the window has room for it, at scale 1.
    static constexpr int panelWidth = 420;
    // The most of the window's width a scaled card takes.
    static constexpr double widestShare = 0.8;

    // Covers all of `parent` while open and disables `page`, which must be a
    // child of `parent` other than the sheet. Starts closed.
    SettingsSheet(QWidget *page, QWidget *parent);

    QLineEdit *hostField() const { return field; }
    QLabel *hostLabel() const { return label; }
    QPushButton *cancelButton() const { return cancel; }
    QPushButton *saveButton() const { return save; }

    // Shows the sheet over the page, with the keyboard in the field.
    void open();

    // setScale() scales the card's type, buttons and room; its width then
    // grows up to widestShare of the window.

    // How the sheet was last closed: the field's text for "Save", "Cancel"
    // for the Cancel button, nothing when it was dismissed (Escape, a click
    // on the dimmed page, close() or hide()).
    std::optional<QString> outcome() const { return lastOutcome; }

protected:
    void applyScale() override;
    void fitToWindow() override;

private:
    void closeWith(const std::optional<QString> &outcome);

    QLabel *label = nullptr;
    QLineEdit *field = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *save = nullptr;

    std::optional<QString> lastOutcome;

    // The sizes at scale 1, taken from the style when the scale first
    // leaves 1, so that any scale is of the sheet as the style draws it.
    struct UsualSizes
    {
        int textPx = 0;
        QSize button;
        int fieldHeight = 0;
        QMargins cardMargins;
        int cardSpacing = 0;
        int boxSpacing = 0;
        int buttonSpacing = 0;
    };
    std::optional<UsualSizes> usual;
    QBoxLayout *boxLayout = nullptr;
    QBoxLayout *buttonLayout = nullptr;
};
