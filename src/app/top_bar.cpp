#include "top_bar.h"

#include "elided_label.h"
#include "gear_icon.h"
#include "monitor_session.h"
#include "save_result_notice.h"
#include "tone_player.h"
#include "top_bar_icons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

namespace {

constexpr int titlePx = 22;
constexpr int noticePx = 15;
constexpr int iconPx = 28;
// Around a button's icon, inside the veil it shows when hovered or on.
constexpr int buttonPadding = 6;
constexpr int buttonRadius = 4;

const QString noSoundOutput = QStringLiteral("No sound output found");
// Said instead when the tone's own plugin would not load: no speaker would
// help then.
const QString toneNotLoaded = QStringLiteral("Tone could not be loaded");

// Why the tone cannot sound, in full: the plugin's failure with its reason,
// or no sound output.
QString toneUnavailableText(const monitor::TonePlayer &tone)
{
    if (tone.loadError().isEmpty())
        return noSoundOutput;
    return QStringLiteral("%1: %2").arg(toneNotLoaded, tone.loadError());
}

// A button of the bar: its icon on the bar's own colour, under a veil of the
// bar's text colour while hovered, a stronger one while pressed or on. The
// style's own hover panel is as light as the icons and would hide them.
// Painted here rather than by a style sheet, which would set up Qt's style
// sheet machinery for the whole bar before its first frame.
class BarButton : public QToolButton
{
public:
    explicit BarButton(QWidget *parent)
        : QToolButton(parent)
    {
        setAutoRaise(true);
        setIconSize(QSize(iconPx, iconPx));
    }

    // As the bar's buttons have always been: 3 pixels more than the icon, as
    // Qt gives a tool button whose look a style sheet sets, and the padding.
    QSize sizeHint() const override
    {
        const int around = 3 + 2 * buttonPadding;
        return iconSize() + QSize(around, around);
    }

    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        const bool on = option.state & (QStyle::State_Sunken | QStyle::State_On);
        if (on || option.state & QStyle::State_MouseOver) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            // 38 % and 22 % of the bar's text colour (white), as 8-bit alphas.
            QColor veil = palette().color(QPalette::WindowText);
            veil.setAlpha(on ? 96 : 56);
            painter.setBrush(veil);
            painter.drawRoundedRect(QRectF(rect()), buttonRadius, buttonRadius);
            painter.setRenderHint(QPainter::Antialiasing, false);
        }
        option.rect = rect().marginsRemoved(QMargins(buttonPadding, buttonPadding, buttonPadding, buttonPadding));
        style()->drawControl(QStyle::CE_ToolButtonLabel, &option, &painter, this);
    }
};

} // namespace

TopBar::TopBar(const QString &title, const PageActions &actions, QWidget *parent)
    : QWidget(parent)
    , actions(actions)
{
    setObjectName(QStringLiteral("topBar"));
    setFixedHeight(barHeight);
    // The bar's colour, and its text's, for every part that does not set its
    // own, in every state (the page is disabled under a sheet).
    QPalette look = palette();
    look.setColor(QPalette::Window, look.color(QPalette::Active, QPalette::Highlight));
    look.setColor(QPalette::WindowText, look.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(look);
    auto *bar = new QHBoxLayout(this);
    bar->setContentsMargins(16, 0, 8, 0);
    line = bar;

    auto *titleLine = new ElidedLabel(Qt::ElideRight, this);
    titleLine->setText(title);
    titleText = titleLine;
    QFont titleFont = titleText->font();
    titleFont.setPixelSize(titlePx);
    titleText->setFont(titleFont);
    bar->addWidget(titleText, 1);
    letTitleYield(false);

    // Where T on a disabled tone button says why, for a few seconds.
    toneNotice = new QLabel(this);
    toneNotice->setObjectName(QStringLiteral("toneNotice"));
    QFont noticeFont = toneNotice->font();
    noticeFont.setPixelSize(noticePx);
    toneNotice->setFont(noticeFont);
    toneNotice->hide();
    bar->addWidget(toneNotice);
    toneNoticeTimer = new QTimer(this);
    toneNoticeTimer->setSingleShot(true);
    toneNoticeTimer->setInterval(toneNoticeMs);
    connect(toneNoticeTimer, &QTimer::timeout, toneNotice, &QWidget::hide);

    // The outcome of a save comes here, after the tone's notice, with the
    // first save (saveResultNotice).

    // While sharing, how many phones watch; a click shows the address again.
    shareState = new QToolButton(this);
    shareState->setObjectName(QStringLiteral("shareState"));
    shareState->setToolButtonStyle(Qt::ToolButtonTextOnly);
    shareState->setAutoRaise(true);
    QFont shareFont = shareState->font();
    shareFont.setPixelSize(noticePx);
    shareState->setFont(shareFont);
    shareState->hide();
    bar->addWidget(shareState);
    connect(shareState, &QToolButton::clicked, this, [this] {
        if (sharingShown)
            emit shareSheetWanted();
        else
            shareState->hide();
    });

    const QColor ink = palette().color(QPalette::HighlightedText);
    // Leftmost: a record is taken away once the work is done.
    QToolButton *save = addButton(PageAction::SaveReadings, saveReadingsIcon(ink));
    save->setAccessibleDescription(tr("Saves the readings since the start as a CSV file"));
    bar->addWidget(save);

    // Left of the gear, off at every start: the helpers are for the session
    // at the dish, never stored.
    QToolButton *peak = addButton(PageAction::PeakHold, peakHoldIcon(ink));
    peak->setAccessibleDescription(tr("Shows the highest current MER since it was turned on"));
    bar->addWidget(peak);

    QToolButton *reconnect = addButton(PageAction::AutoReconnect, autoReconnectIcon(ink));
    reconnect->setAccessibleDescription(tr("Connects again after a failure, a close, or %1 s without a message")
                                            .arg(monitor::MonitorSession::silenceBeforeReconnect.count()));
    bar->addWidget(reconnect);

    QToolButton *share = addButton(PageAction::ShareToPhone, shareToPhoneIcon(ink));
    share->setAccessibleDescription(tr("Lets a phone's browser on this network show the dish view"));
    bar->addWidget(share);

    // Not the action's own button: it is greyed out where no sound can be
    // played, while the action, and so T, stays enabled to say why.
    QAction *toneAction = actions.action(PageAction::AlignmentTone);
    auto *tone = new BarButton(this);
    tone->setIcon(speakerIcon(ink));
    tone->setCheckable(toneAction->isCheckable());
    tone->setChecked(toneAction->isChecked());
    tone->setToolTip(toneAction->toolTip());
    tone->setAccessibleName(toneAction->text());
    connect(tone, &QToolButton::clicked, toneAction, &QAction::trigger);
    connect(toneAction, &QAction::toggled, tone, &QToolButton::setChecked);
    buttons.emplace(PageAction::AlignmentTone, tone);
    bar->addWidget(tone);

    QAction *settings = actions.action(PageAction::Settings);
    settings->setToolTip(tr("%1\nReconnect without the settings: %2")
                             .arg(settings->toolTip(), keyText(actions.action(PageAction::Reconnect)->shortcut())));
    QToolButton *gear = addButton(PageAction::Settings, gearIcon(ink));
    gear->setAccessibleDescription(tr("Opens the receiver address and reconnects"));
    bar->addWidget(gear);
}

QToolButton *TopBar::addButton(PageAction name, const QIcon &icon)
{
    // The icon is the action's: the button takes everything it shows from
    // its action, again whenever the action changes.
    QAction *action = actions.action(name);
    action->setIcon(icon);
    auto *button = new BarButton(this);
    button->setDefaultAction(action);
    button->setAccessibleName(action->text());
    buttons.emplace(name, button);
    return button;
}

void TopBar::paintEvent(QPaintEvent *)
{
    // The bar's colour, painted as the styled background it replaces was:
    // not an opaque widget to Qt, which goes on painting the window under it.
    QPainter(this).fillRect(rect(), palette().color(QPalette::Window));
}

SaveResultNotice *TopBar::saveResultNotice()
{
    if (!saveResult) {
        saveResult = new SaveResultNotice(this);
        saveResult->setObjectName(QStringLiteral("saveResult"));
        // Beside the button it answers, after the tone's notice.
        line->insertWidget(line->indexOf(toneNotice) + 1, saveResult);
        connect(saveResult, &SaveResultNotice::dismissed, this, [this] { letTitleYield(false); });
    }
    return saveResult;
}

QToolButton *TopBar::button(PageAction name) const
{
    const auto found = buttons.find(name);
    return found == buttons.end() ? nullptr : found->second;
}

void TopBar::showToneState(const monitor::TonePlayer &tone)
{
    // Until the tone is first switched on nobody has asked the sound system,
    // so the button offers the tone.
    QToolButton *toneButton = button(PageAction::AlignmentTone);
    const bool available = !tone.outputKnown() || tone.outputAvailable();
    toneButton->setEnabled(available);
    const QString tip = available ? actions.action(PageAction::AlignmentTone)->toolTip() : toneUnavailableText(tone);
    toneButton->setToolTip(tip);
    toneButton->setAccessibleDescription(available ? tr("Beeps whose pitch rises with the current MER") : tip);
    if (available)
        toneNotice->hide();
}

void TopBar::explainToneUnavailable(const monitor::TonePlayer &tone)
{
    // The bar has room for the gist; the tooltip under the button says why
    // in full.
    QToolButton *toneButton = button(PageAction::AlignmentTone);
    const QString why = toneUnavailableText(tone);
    toneNotice->setText(tone.loadError().isEmpty() ? noSoundOutput : toneNotLoaded);
    toneNotice->setToolTip(why);
    toneNotice->show();
    toneNoticeTimer->start();
    QToolTip::showText(
        toneButton->mapToGlobal(QPoint(0, toneButton->height())), why, toneButton, QRect(), toneNoticeMs);
}

void TopBar::showSaveResult(bool failed, const QString &text)
{
    letTitleYield(true);
    saveResultNotice()->showResult(failed ? SaveResultNotice::Outcome::Failed : SaveResultNotice::Outcome::Saved, text);
}

void TopBar::letTitleYield(bool yield)
{
    // Yielding, the title takes only what the result leaves, down to nothing,
    // and the window may go as narrow as the result allows. Otherwise it asks
    // for its whole width, and gives it up, elided, only to a window too
    // narrow for it and the buttons (a small screen): the buttons never go.
    QSizePolicy policy = titleText->sizePolicy();
    policy.setHorizontalPolicy(yield ? QSizePolicy::Ignored : QSizePolicy::Preferred);
    titleText->setSizePolicy(policy);
}

void TopBar::revealShareState()
{
    // Styled when first shown: a style sheet on it from the start would set
    // up Qt's style sheet machinery before the first frame, for a line that
    // only sharing shows.
    if (shareState->styleSheet().isEmpty()) {
        shareState->setStyleSheet(QStringLiteral("QToolButton { color: palette(highlighted-text); border: none;"
                                                 " border-radius: 4px; padding: 4px; }"
                                                 "QToolButton:hover { background: rgba(255, 255, 255, 0.22); }"));
    }
    shareState->show();
}

QString TopBar::shareStateText(int viewers)
{
    if (viewers <= 0)
        return tr("Sharing: waiting for a phone");
    return viewers == 1 ? tr("Shared with 1 phone") : tr("Shared with %1 phones").arg(viewers);
}

void TopBar::showShareState(bool sharing, int viewers)
{
    // A failure to start stays until sharing is next switched on.
    const bool wasSharing = sharingShown;
    sharingShown = sharing;
    if (sharing) {
        shareState->setText(shareStateText(viewers));
        shareState->setToolTip(tr("Shows the address to open on the phone"));
        revealShareState();
    } else if (wasSharing) {
        shareState->hide();
    }
}

void TopBar::showShareFailure(const QString &why)
{
    sharingShown = false;
    shareState->setText(tr("Not shared: %1").arg(why.isEmpty() ? tr("no free port") : why));
    shareState->setToolTip(tr("Click to dismiss"));
    revealShareState();
}
