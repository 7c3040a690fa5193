// What the sheets shown inside the main window have in common: a card in the
// middle over the dimmed, disabled page, the keyboard taken while open and
// given back on closing, and Escape or a click on the dimmed page closing it.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QFrame;
class QLabel;
class QBoxLayout;
QT_END_NAMESPACE

class InWindowSheet : public QWidget
{
    Q_OBJECT

public:
    bool isOpen() const { return opened; }
    // Closes the sheet, as Escape and a click on the dimmed page do.
    void dismiss();

    // The card's type and room times `scale`, for a window read from further
    // away. At 1, the default, the sheet is drawn as it always was.
    void setScale(double scale);
    double scale() const { return scaleFactor; }

    // The card in the middle; everything around it is the dimmed page.
    QFrame *panel() const { return card; }

signals:
    // Once per opening, after the sheet is gone and the page usable again.
    void finished();

protected:
    // Covers all of `parent` while open and disables `page`, which must be a
    // child of `parent` other than the sheet. Starts closed, its card held to
    // `panelWidth` and headed by `title`.
    InWindowSheet(QWidget *page, QWidget *parent, const QString &title, int panelWidth);

    QLabel *headingLabel() const { return heading; }
    QBoxLayout *cardLayout() const { return cardBox; }

    // Shows the sheet over the page with the keyboard in `keyboardTo`, one
    // of the card's widgets.
    void cover(QWidget *keyboardTo);
    // The card fitted to the scale, the heading's type already scaled.
    virtual void applyScale() = 0;
    // The card fitted to the window, before the sheet takes its new size.
    virtual void fitToWindow() = 0;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    QWidget *page = nullptr;
    QFrame *card = nullptr;
    QLabel *heading = nullptr;
    QBoxLayout *cardBox = nullptr;

    bool opened = false;
    // A press that began on the dimmed page; its release there dismisses.
    bool pressedOutside = false;
    // Where the keyboard was on the page, given back on closing.
    QPointer<QWidget> focusBefore;
    double scaleFactor = 1;
};
