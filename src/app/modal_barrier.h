// A dimmed cover over a window's contents for as long as one of its dialogs is
// shown: the window stays in sight but takes no input, and a click on it
// dismisses the dialog.
#pragma once

#include <QPointer>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QDialog;
QT_END_NAMESPACE

class ModalBarrier : public QWidget
{
    Q_OBJECT

public:
    // Becomes a child of `covered` and covers it whenever `dialog` is shown.
    ModalBarrier(QDialog *dialog, QWidget *covered);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void cover();
    void uncover();

    QPointer<QDialog> dialog;
    // The same, for telling its events apart: compared as a plain object,
    // because the filter also sees the events of its destruction, when it is
    // no longer a dialog.
    const QObject *dialogObject = nullptr;
    // Where the keyboard was in the covered window, given back on uncovering.
    QPointer<QWidget> focusBefore;
};
