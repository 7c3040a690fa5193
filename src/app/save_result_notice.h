// The outcome of the last save of the readings, in the top bar: where the
// file went, or why it was not written. A success goes by itself after a
// while; a failure stays, drawn as an error, until it is dismissed or the
// next save replaces it, so that a user who looked away still learns that
// the record is not on the disk.
#pragma once

#include <QString>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QTimer;
class QToolButton;
QT_END_NAMESPACE

class ElidedLabel;

class SaveResultNotice : public QWidget
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Saved,
        Failed
    };

    // How long a success stays: long enough to read a path, short enough
    // not to stand for the present.
    static constexpr int savedShownMs = 10000;

    // Hidden until the first result. Drawn for the top bar, whose background
    // is the palette's highlight.
    explicit SaveResultNotice(QWidget *parent = nullptr);

    // Shows `text` in place of whatever was shown before.
    void showResult(Outcome outcome, const QString &text);
    // Hides the result, as the dismiss button does.
    void dismiss();

    Outcome outcome() const { return shownOutcome; }
    // The whole text, however much of it the top bar has room for.
    QString text() const;
    ElidedLabel *textLabel() const { return textShown; }
    QToolButton *dismissButton() const { return dismissal; }
    // Whether the result goes by itself; a failure never does.
    bool hidesByItself() const;
    // How long a success stays; savedShownMs unless changed.
    int savedShownFor() const;
    void setSavedShownFor(int ms);

    // The failure's background; its text is white.
    static QColor failureColor();

signals:
    // The result went, by the timer or by the dismiss button.
    void dismissed();

private:
    void drawAs(Outcome outcome);

    Outcome shownOutcome = Outcome::Saved;
    QWidget *mark = nullptr;
    ElidedLabel *textShown = nullptr;
    QToolButton *dismissal = nullptr;
    QTimer *timeout = nullptr;
};
