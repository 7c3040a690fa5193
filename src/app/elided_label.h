// A one-line label that gives up width by eliding its text instead of holding
// its row wider: text() and screen readers keep the whole text, and a tooltip
// shows it while it is cut.
#pragma once

#include <QLabel>

class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    // Plain text only: a path or an error may hold anything, "<" included.
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget *parent = nullptr);

    // Whether the text is cut at the label's present width.
    bool isElided() const;

    // Room for a letter and the ellipsis: the row decides how much more it
    // gets. The size hint stays the whole text's.
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode mode;
};
