// The bar across the top of the main page: the title, the tone's notice, the
// outcome of the last save, and a button for each of the page's actions that
// has one, from the left: save, peak hold, reconnect by itself, share to a
// phone, the tone and the gear; while the dish view is shared, whether a
// phone watches. Each button shows its action: its name, its tooltip with the key
// ("Peak hold (P)"), whether it is on.
#pragma once

#include "page_actions.h"

#include <QString>
#include <QWidget>

#include <map>

QT_BEGIN_NAMESPACE
class QHBoxLayout;
class QLabel;
class QTimer;
class QToolButton;
QT_END_NAMESPACE

namespace monitor {
class TonePlayer;
} // namespace monitor
class SaveResultNotice;

class TopBar : public QWidget
{
    Q_OBJECT

public:
    // Fixed, so that a notice coming or going moves nothing under the bar.
    static constexpr int barHeight = 56;
    // How long the tone's notice says why T did nothing.
    static constexpr int toneNoticeMs = 4000;

    TopBar(const QString &title, const PageActions &actions, QWidget *parent);

    QLabel *titleLabel() const { return titleText; }
    // The button that shows `name`; nothing for an action without one.
    QToolButton *button(PageAction name) const;
    // The line that says why T did nothing; hidden otherwise.
    QLabel *toneNoticeLabel() const { return toneNotice; }
    // The outcome of the last save; made, hidden, when first asked for (by
    // the first save), so that a start that saves nothing never builds it.
    SaveResultNotice *saveResultNotice();

    // The tone's button as the player has it: greyed out, with the reason in
    // its tooltip, where it cannot sound. The action says whether it is on.
    void showToneState(const monitor::TonePlayer &tone);
    // Says for a few seconds, in the bar and under the button, why the tone
    // did not come on.
    void explainToneUnavailable(const monitor::TonePlayer &tone);
    // The outcome of a save, in place of the last one.
    void showSaveResult(bool failed, const QString &text);

    // What the bar says while the dish view is shared: "Shared with 2
    // phones", or that no phone watches yet.
    static QString shareStateText(int viewers);
    // The share's state, hidden while not sharing; a click on it while
    // sharing opens the sheet again.
    QToolButton *shareStateButton() const { return shareState; }
    void showShareState(bool sharing, int viewers);
    // Why sharing did not start, until sharing is next switched on or the
    // line is clicked away.
    void showShareFailure(const QString &why);

signals:
    // The share's state was clicked while sharing.
    void shareSheetWanted();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *addButton(PageAction name, const QIcon &icon);
    // The title gives up its room to a save result while one is shown.
    void letTitleYield(bool yield);
    // Shows the share's state, in its look.
    void revealShareState();

    const PageActions &actions;
    QHBoxLayout *line = nullptr;
    QLabel *titleText = nullptr;
    QLabel *toneNotice = nullptr;
    QTimer *toneNoticeTimer = nullptr;
    SaveResultNotice *saveResult = nullptr;
    QToolButton *shareState = nullptr;
    bool sharingShown = false;
    std::map<PageAction, QToolButton *> buttons;
};
