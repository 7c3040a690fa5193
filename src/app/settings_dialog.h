// The settings dialog: one field for the receiver address.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

QT_BEGIN_NAMESPACE
class QLineEdit;
class QPushButton;
QT_END_NAMESPACE

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // The outcome text that stands for the Cancel button.
    static inline const QString cancelOutcome = QStringLiteral("Cancel");

    explicit SettingsDialog(QWidget *parent = nullptr);

    QLineEdit *hostField() const { return field; }
    QPushButton *cancelButton() const { return cancel; }
    QPushButton *saveButton() const { return save; }

    // How the dialog was last closed: the field's text for "Save", "Cancel"
    // for the Cancel button, nothing when it was dismissed (Escape, a click
    // on the window behind it, close()).
    std::optional<QString> outcome() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    static constexpr int cancelResult = QDialog::Accepted + 1;

    QLineEdit *field = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *save = nullptr;
};
