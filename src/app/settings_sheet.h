// The settings, shown as a sheet inside the main window: one field for the
// receiver address over the dimmed, disabled page.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

QT_BEGIN_NAMESPACE
class QBoxLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
QT_END_NAMESPACE

class SettingsSheet : public QWidget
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
    // The card in the middle; everything around it is the dimmed page.
    QFrame *panel() const { return card; }

    // Shows the sheet over the page, with the keyboard in the field.
    void open();
    bool isOpen() const { return opened; }

    // The card's type, buttons and room times `scale`, for a window read
    // from further away; its width then up to widestShare of the window.
    // At 1, the default, the sheet is drawn as it always was.
    void setScale(double scale);
    double scale() const { return scaleFactor; }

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
    void fitCardWidth();

    QWidget *page = nullptr;
    QFrame *card = nullptr;
    QLabel *heading = nullptr;
    QLabel *label = nullptr;
    QLineEdit *field = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *save = nullptr;

    bool opened = false;
    // A press that began on the dimmed page; its release there dismisses.
    bool pressedOutside = false;
    std::optional<QString> lastOutcome;
    // Where the keyboard was on the page, given back on closing.
    QPointer<QWidget> focusBefore;

    double scaleFactor = 1;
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
    QBoxLayout *cardLayout = nullptr;
    QBoxLayout *boxLayout = nullptr;
    QBoxLayout *buttonLayout = nullptr;
};
