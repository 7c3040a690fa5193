#include "my_home_page.h"

#include "calibration_widget.h"
#include "dish_type.h"
#include "elided_label.h"
#include "gear_icon.h"
#include "monitor_session.h"
#include "readings_record.h"
#include "receiver_address.h"
#include "save_result_notice.h"
#include "settings_sheet.h"
#include "tone_player.h"
#include "top_bar_icons.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int topBarHeight = 56;
constexpr int titlePx = 22;
constexpr int gearPx = 28;

const QString toneName = QStringLiteral("Alignment tone");
const QString noSoundOutput = QStringLiteral("No sound output found");
// Said instead when the tone's own plugin would not load: no speaker would
// help then.
const QString toneNotLoaded = QStringLiteral("Tone could not be loaded");
// How long T on a disabled tone button shows why.
constexpr int toneNoticeMs = 4000;
const QString peakHoldName = QStringLiteral("Peak hold");
const QString autoReconnectName = QStringLiteral("Reconnect by itself");
const QString saveReadingsName = QStringLiteral("Save readings");
// The settings sheet in the dish view, at 1366x768: 2.75 times its size in a
// window, which puts its 12 px text at 33 px and its 22 px buttons at 61 px,
// large enough to read and hit from a step back; other screens scale it by
// their height, as the rest of the dish view.
constexpr double dishSheetScaleAt768 = 2.75;

// Why the tone cannot sound, in full: the plugin's failure with its reason,
// or no sound output.
QString toneUnavailableText(const monitor::TonePlayer &tone)
{
    if (tone.loadError().isEmpty())
        return noSoundOutput;
    return QStringLiteral("%1: %2").arg(toneNotLoaded, tone.loadError());
}

} // namespace

MyHomePage::MyHomePage(const QString &title, QWidget *parent)
    : QWidget(parent)
    , title(title)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content = new QWidget(this);
    outer->addWidget(content);
    pages = new QStackedLayout(content);

    waiting = new QLabel(QStringLiteral("Waiting"), this);
    waiting->setAlignment(Qt::AlignCenter);
    pages->addWidget(waiting);

    sheet = new SettingsSheet(content, this);
    hostController = sheet->hostField();

    watch(loadPreferences());
    render();
}

MyHomePage::~MyHomePage() = default;

bool MyHomePage::isWaiting() const
{
    return pages->currentWidget() == waiting;
}

QFuture<QString> MyHomePage::loadPreferences()
{
    qDebug("Load Preferences Start");
    return store.getString(hostKey, defaultReceiverAddress).then(this, [this](const QString &address) {
        quarnelHost = address;
        hostKnown = true;
        return address;
    });
}

QFuture<bool> MyHomePage::savePreferences(const QString &address)
{
    return store.setString(hostKey, address);
}

void MyHomePage::refreshSettings()
{
    watch(loadPreferences());
    render();
}

void MyHomePage::watch(QFuture<QString> load)
{
    _futureQuarnel = load;
    const quint64 generation = ++loadGeneration;
    load.then(this,
            [this, generation](const QString &) {
                if (generation == loadGeneration)
                    render();
            })
        .onFailed(this, [this, generation] {
            if (generation != loadGeneration)
                return;
            // Without the address there is nothing to show, and no gear to retry.
            loadFailed = true;
            render();
        });
}

QFuture<void> MyHomePage::showSettings()
{
    // The disabled page already keeps the gear and the keys from getting
    // here; this keeps a second handler of one outcome from ever existing.
    if (sheet->isOpen())
        return settingsShown;
    qDebug("Show Settings Dialog");
    hostController->setText(quarnelHost);

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    connect(
        sheet, &SettingsSheet::finished, this,
        [this, promise] {
            const std::optional<QString> outcome = sheet->outcome();
            if (!outcome || *outcome == SettingsSheet::cancelOutcome) {
                promise->finish();
                return;
            }
            qDebug("%s", qUtf8Printable(monitor::redactedAddress(*outcome)));
            savePreferences(*outcome).then(this, [this, promise](bool) {
                refreshSettings();
                promise->finish();
            });
        },
        Qt::SingleShotConnection);
    sheet->open();
    settingsShown = promise->future();
    return settingsShown;
}

void MyHomePage::onSettingsButton()
{
    // The sheet runs on its own; the window reloads the address right away.
    showSettings();
    refreshSettings();
}

void MyHomePage::buildMainPage()
{
    // The page's state first: what the view shows is decided here, not in
    // the view.
    monitorSession = std::make_unique<monitor::MonitorSession>();

    mainPage = new QWidget(this);
    auto *layout = new QVBoxLayout(mainPage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *topBar = new QWidget(mainPage);
    topBar->setObjectName(QStringLiteral("topBar"));
    topBar->setFixedHeight(topBarHeight);
    topBar->setAttribute(Qt::WA_StyledBackground);
    topBar->setStyleSheet(QStringLiteral("QWidget#topBar { background: palette(highlight); }"));
    auto *bar = new QHBoxLayout(topBar);
    bar->setContentsMargins(16, 0, 8, 0);

    auto *titleLine = new ElidedLabel(Qt::ElideRight, topBar);
    titleLine->setText(title);
    titleText = titleLine;
    QFont titleFont = titleText->font();
    titleFont.setPixelSize(titlePx);
    titleText->setFont(titleFont);
    titleText->setStyleSheet(QStringLiteral("color: palette(highlighted-text)"));
    bar->addWidget(titleText, 1);
    letTitleYield(false);

    // Where T on a disabled tone button says why, for a few seconds.
    toneNotice = new QLabel(topBar);
    toneNotice->setObjectName(QStringLiteral("toneNotice"));
    QFont noticeFont = toneNotice->font();
    noticeFont.setPixelSize(15);
    toneNotice->setFont(noticeFont);
    toneNotice->setStyleSheet(QStringLiteral("color: palette(highlighted-text)"));
    toneNotice->hide();
    bar->addWidget(toneNotice);
    toneNoticeTimer = new QTimer(this);
    toneNoticeTimer->setSingleShot(true);
    toneNoticeTimer->setInterval(toneNoticeMs);
    connect(toneNoticeTimer, &QTimer::timeout, toneNotice, &QWidget::hide);

    // In the bar, whose height is fixed, so that a result coming or going
    // moves nothing under it; beside the button it answers.
    saveResult = new SaveResultNotice(topBar);
    saveResult->setObjectName(QStringLiteral("saveResult"));
    bar->addWidget(saveResult);
    connect(saveResult, &SaveResultNotice::dismissed, this, [this] { letTitleYield(false); });

    // Leftmost: a record is taken away once the work is done.
    saveButton = addTopBarButton(topBar, saveReadingsIcon(palette().color(QPalette::HighlightedText)));
    saveButton->setToolTip(tr("%1 (Ctrl+S)").arg(saveReadingsName));
    saveButton->setAccessibleName(saveReadingsName);
    saveButton->setAccessibleDescription(tr("Saves the readings since the start as a CSV file"));
    connect(saveButton, &QToolButton::clicked, this, &MyHomePage::showSaveReadings);
    bar->addWidget(saveButton);

    // Left of the gear, off at every start: the tone and the peak hold are
    // for the session at the dish, never stored.
    peakButton = addTopBarButton(topBar, peakHoldIcon(palette().color(QPalette::HighlightedText)));
    peakButton->setCheckable(true);
    peakButton->setToolTip(tr("%1 (P)").arg(peakHoldName));
    peakButton->setAccessibleName(peakHoldName);
    peakButton->setAccessibleDescription(tr("Shows the highest current MER since it was turned on"));
    connect(peakButton, &QToolButton::toggled, monitorSession.get(), &monitor::MonitorSession::setPeakHold);
    bar->addWidget(peakButton);

    reconnectButton = addTopBarButton(topBar, autoReconnectIcon(palette().color(QPalette::HighlightedText)));
    reconnectButton->setCheckable(true);
    reconnectButton->setToolTip(tr("%1 (A)").arg(autoReconnectName));
    reconnectButton->setAccessibleName(autoReconnectName);
    reconnectButton->setAccessibleDescription(tr("Connects again after a failure, a close, or %1 s without a message")
                                                  .arg(monitor::MonitorSession::silenceBeforeReconnect.count()));
    connect(reconnectButton, &QToolButton::toggled, monitorSession.get(), &monitor::MonitorSession::setAutoReconnect);
    bar->addWidget(reconnectButton);

    toneButton = addTopBarButton(topBar, speakerIcon(palette().color(QPalette::HighlightedText)));
    toneButton->setCheckable(true);
    toneButton->setAccessibleName(toneName);
    connect(toneButton, &QToolButton::clicked, this, &MyHomePage::switchTone);
    bar->addWidget(toneButton);

    gearButton = addTopBarButton(topBar, gearIcon(palette().color(QPalette::HighlightedText)));
    gearButton->setToolTip(tr("Settings (Ctrl+,)\nReconnect without the settings: F5"));
    gearButton->setAccessibleName(tr("Settings"));
    gearButton->setAccessibleDescription(tr("Opens the receiver address and reconnects"));
    connect(gearButton, &QToolButton::clicked, this, &MyHomePage::onSettingsButton);
    bar->addWidget(gearButton);
    layout->addWidget(topBar);

    body = new QScrollArea(mainPage);
    body->setWidgetResizable(true);
    body->setFrameShape(QFrame::NoFrame);
    body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    calibration = new monitor::CalibrationWidget;
    body->setWidget(calibration);
    connect(monitorSession.get(), &monitor::MonitorSession::snapshotChanged, calibration,
        &monitor::CalibrationWidget::draw);
    connect(calibration, &monitor::CalibrationWidget::peakRestartRequested, monitorSession.get(),
        &monitor::MonitorSession::restartPeak);
    calibration->draw(monitorSession->snapshot());
    // Before the view is first configured, so the record starts with it.
    readings = std::make_unique<monitor::ReadingsRecord>();
    saver = new monitor::ReadingsSaver(this);
    connect(monitorSession.get(), &monitor::MonitorSession::snapshotChanged, this,
        [this](const monitor::MonitorSnapshot &snapshot) { readings->take(snapshot); });
    layout->addWidget(body, 1);

    tone = new monitor::TonePlayer(this);
    connect(monitorSession.get(), &monitor::MonitorSession::snapshotChanged, tone,
        [this](const monitor::MonitorSnapshot &snapshot) {
            tone->setLinkDown(snapshot.linkDown);
            tone->setMer(snapshot.toneMer);
        });
    connect(tone, &monitor::TonePlayer::stateChanged, this, &MyHomePage::showToneState);
    showToneState();

    addKeys();
    pages->addWidget(mainPage);
    fitRowsToWindow();
}

QToolButton *MyHomePage::addTopBarButton(QWidget *topBar, const QIcon &icon)
{
    auto *button = new QToolButton(topBar);
    button->setIcon(icon);
    button->setIconSize(QSize(gearPx, gearPx));
    button->setAutoRaise(true);
    // The style's own hover panel is as light as the icons and would hide them.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 4px; padding: 6px; }"
                                         "QToolButton:hover { background: rgba(255, 255, 255, 0.22); }"
                                         "QToolButton:pressed, QToolButton:checked {"
                                         " background: rgba(255, 255, 255, 0.38); }"));
    return button;
}

void MyHomePage::addKeys()
{
    // On the main page, so that none of them acts while the window waits for
    // its address, nor while the settings sheet has disabled the page.
    const auto addKey = [this](const QKeySequence &key, auto &&handler) {
        auto *action = new QAction(mainPage);
        action->setShortcut(key);
        mainPage->addAction(action);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    // Also while the button is disabled, which ignores clicks: the key is
    // then told why nothing sounds.
    addKey(QKeySequence(Qt::Key_T), [this] { switchTone(); });
    addKey(QKeySequence(Qt::Key_P), [this] { peakButton->click(); });
    addKey(QKeySequence(Qt::Key_R), [this] { monitorSession->restartPeak(); });
    addKey(QKeySequence(Qt::Key_A), [this] { reconnectButton->click(); });
    addKey(QKeySequence(Qt::Key_F5), [this] { refreshSettings(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { gearButton->click(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { saveButton->click(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { window()->close(); });
    addKey(QKeySequence(Qt::Key_F11), [this] { toggleFullScreen(); });
    leaveFullScreen = addKey(QKeySequence(Qt::Key_Escape), [this] { toggleFullScreen(); });
    leaveFullScreen->setEnabled(window()->isFullScreen());
}

void MyHomePage::switchTone()
{
    // The button's own toggling is not trusted: the player decides, and the
    // button shows what it decided (showToneState).
    const bool wanted = !tone->isOn();
    tone->setOn(wanted);
    if (wanted && !tone->isOn())
        explainToneUnavailable();
}

void MyHomePage::showToneState()
{
    // Until the tone is first switched on nobody has asked the sound system,
    // so the button offers the tone.
    const bool available = !tone->outputKnown() || tone->outputAvailable();
    toneButton->setEnabled(available);
    toneButton->setChecked(tone->isOn());
    const QString tip = available ? tr("%1 (T)").arg(toneName) : toneUnavailableText(*tone);
    toneButton->setToolTip(tip);
    toneButton->setAccessibleDescription(available ? tr("Beeps whose pitch rises with the current MER") : tip);
    if (available)
        toneNotice->hide();
}

void MyHomePage::explainToneUnavailable()
{
    // The top bar has room for the gist; the tooltip under the button says
    // why in full.
    const QString why = toneUnavailableText(*tone);
    toneNotice->setText(tone->loadError().isEmpty() ? noSoundOutput : toneNotLoaded);
    toneNotice->setToolTip(why);
    toneNotice->show();
    toneNoticeTimer->start();
    QToolTip::showText(
        toneButton->mapToGlobal(QPoint(0, toneButton->height())), why, toneButton, QRect(), toneNoticeMs);
}

QFileDialog *MyHomePage::saveReadingsDialog() const
{
    return saveDialog;
}

QString MyHomePage::defaultReadingsFileName(const QDateTime &localTime)
{
    return QStringLiteral("dish-alignment-%1.csv").arg(localTime.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
}

void MyHomePage::showSaveReadings()
{
    if (saveDialog) {
        saveDialog->raise();
        saveDialog->activateWindow();
        return;
    }
    // Always the documents folder, or the home folder where there is none:
    // no folder is remembered from one save to the next.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();

    auto *fileDialog = new QFileDialog(this, saveReadingsName);
    fileDialog->setAttribute(Qt::WA_DeleteOnClose);
    fileDialog->setAcceptMode(QFileDialog::AcceptSave);
    fileDialog->setFileMode(QFileDialog::AnyFile);
    fileDialog->setNameFilters({ tr("CSV files (*.csv)"), tr("All files (*)") });
    fileDialog->setDefaultSuffix(QStringLiteral("csv"));
    fileDialog->setDirectory(folder);
    fileDialog->selectFile(defaultReadingsFileName(QDateTime::currentDateTime()));
    connect(fileDialog, &QFileDialog::fileSelected, this, &MyHomePage::saveReadingsTo);
    saveDialog = fileDialog;
    // open(), not exec(): the readings go on arriving while the user types.
    fileDialog->open();
}

void MyHomePage::saveReadingsTo(const QString &path)
{
    if (!readings)
        return;
    saver->save(readings->copy(), path).then(this, [this](const monitor::ReadingsSaveResult &result) {
        const QString shownPath = QDir::toNativeSeparators(result.path);
        if (result.error.isEmpty())
            showSaveResult(false, tr("Readings saved to %1 (%2 rows)").arg(shownPath).arg(result.rows));
        else
            showSaveResult(true, tr("Not saved to %1: %2").arg(shownPath, result.error));
        emit readingsSaved(result.path, result.error);
    });
}

void MyHomePage::showSaveResult(bool failed, const QString &text)
{
    letTitleYield(true);
    saveResult->showResult(failed ? SaveResultNotice::Outcome::Failed : SaveResultNotice::Outcome::Saved, text);
}

void MyHomePage::letTitleYield(bool yield)
{
    // Yielding, the title takes only what the result leaves, down to nothing,
    // and the window may go as narrow as the result allows. Otherwise it
    // holds its whole width, and the window's narrowest is what it always was.
    QSizePolicy policy = titleText->sizePolicy();
    policy.setHorizontalPolicy(yield ? QSizePolicy::Ignored : QSizePolicy::Minimum);
    titleText->setSizePolicy(policy);
}

void MyHomePage::toggleFullScreen()
{
    QWidget *top = window();
    if (top->isFullScreen())
        top->showNormal();
    else
        top->showFullScreen();
}

void MyHomePage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        if (leaveFullScreen)
            leaveFullScreen->setEnabled(window()->isFullScreen());
        fitRowsToWindow();
    }
}

void MyHomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitRowsToWindow();
}

double MyHomePage::dishSheetScale(int height)
{
    return dishSheetScaleAt768 * height / monitor::dishReferenceHeight;
}

void MyHomePage::fitRowsToWindow()
{
    // From a ladder the figures must be as large as the screen allows, and
    // what the window shows besides them readable from there too; in a
    // window everything keeps its usual size.
    if (!sheet)
        return;
    const bool dishView = window()->isFullScreen();
    const int height = window()->height();
    sheet->setScale(dishView ? dishSheetScale(height) : 1.0);
    waiting->setFont(dishView ? monitor::dishHeadlineFont(font(), monitor::dishCapHeight(height)) : QFont());
    if (calibration)
        calibration->setFillsHeight(dishView);
}

void MyHomePage::render()
{
    if (loadFailed || !hostKnown) {
        pages->setCurrentWidget(waiting);
        return;
    }
    if (!mainPage)
        buildMainPage();
    pages->setCurrentWidget(mainPage);
    // One rendering of the view: the session (re)connects and publishes what
    // it then has.
    monitorSession->setHost(quarnelHost);
}
