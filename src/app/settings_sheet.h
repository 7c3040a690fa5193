// The settings, shown as a sheet inside the main window: one field for the
// receiver address over the dimmed, disabled page.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

QT_BEGIN_NAMESPACE
class QFrame;
class QLineEdit;
class QPushButton;
QT_END_NAMESPACE

class SettingsSheet : public QWidget
{
    Q_OBJECT

public:
    // The outcome text that stands for the Cancel button.
    static inline const QString cancelOutcome = QStringLiteral("Cancel");
    // The card's width where the window has room for it.
    static constexpr int panelWidth = 420;

    // Covers all of `parent` while open and disables `page`, which must be a
    // child of `parent` other than the sheet. Starts closed.
    SettingsSheet(QWidget *page, QWidget *parent);

    QLineEdit *hostField() const { return field; }
    QPushButton *cancelButton() const { return cancel; }
    QPushButton *saveButton() const { return save; }
    // The card in the middle; everything around it is the dimmed page.
    QFrame *panel() const { return card; }

    // Shows the sheet over the page, with the keyboard in the field.
    void open();
    bool isOpen() const { return opened; }

    // How the sheet was last closed: the field's text for "Save", "Cancel"
    // for the Cancel button, nothing when it was dismissed (Escape, a click
    // on the dimmed page, close() or hide()).
    std::optional<QString> outcome() const { return lastOutcome; }

signals:
    // Once per opening, after the sheet is gone and the page usable again.
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void closeWith(const std::optional<QString> &outcome);

    QWidget *page = nullptr;
    QFrame *card = nullptr;
    QLineEdit *field = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *save = nullptr;

    bool opened = false;
    // A press that began on the dimmed page; its release there dismisses.
    bool pressedOutside = false;
    std::optional<QString> lastOutcome;
    // Where the keyboard was on the page, given back on closing.
    QPointer<QWidget> focusBefore;
};
