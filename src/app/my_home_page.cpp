#include "my_home_page.h"

#include "calibration_widget.h"
#include "dish_sizing.h"
#include "monitor_session.h"
#include "readings_record.h"
#include "receiver_address.h"
#include "save_result_notice.h"
#include "settings_sheet.h"
#include "share_sheet.h"
#include "tone_player.h"
#include "top_bar.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The body's scroll area, sized by the view alone. QScrollArea bounds its
// size hint by lines of its own font, which is measured, and so set up, for
// that alone: no text in the window is in that font. The page takes the
// body's height from the window in any case (the top bar's is fixed).
class BodyArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        const QWidget *view = widget();
        return QSize(frame, frame) + (view ? view->sizeHint() : QSize());
    }
};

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

    // The settings sheet is built when it is first opened: until then it
    // would only cost the start its widgets and fonts.
    sizing = std::make_unique<DishSizing>(this, waiting);
    sizing->fit();

    startLoad();
    render();
}

MyHomePage::~MyHomePage()
{
    // Every viewer goes with the window, before anything it was fed from.
    if (share)
        share->stop();
}

bool MyHomePage::isWaiting() const
{
    return pages->currentWidget() == waiting;
}

QAction *MyHomePage::action(PageAction name) const
{
    return actions ? actions->action(name) : nullptr;
}

QToolButton *MyHomePage::button(PageAction name) const
{
    return bar ? bar->button(name) : nullptr;
}

QLabel *MyHomePage::titleLabel() const
{
    return bar ? bar->titleLabel() : nullptr;
}

QLabel *MyHomePage::toneNoticeLabel() const
{
    return bar ? bar->toneNoticeLabel() : nullptr;
}

SaveResultNotice *MyHomePage::statusLine() const
{
    return bar ? bar->saveResultNotice() : nullptr;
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
    startLoad();
    render();
}

void MyHomePage::startLoad()
{
    // Until this load delivers, the page goes on with the address it has
    // (or "Waiting", before the first); a load it replaced is ignored
    // whenever it ends, so that the last refresh is the one that counts.
    _futureQuarnel = loadPreferences();
    const quint64 generation = ++loadGeneration;
    _futureQuarnel
        .then(this,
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
    if (sheet && sheet->isOpen())
        return settingsShown;
    qDebug("Show Settings Dialog");
    if (!sheet) {
        sheet = new SettingsSheet(content, this);
        hostController = sheet->hostField();
        // At the size for the window it opens in.
        sizing->setSheet(sheet);
        sizing->fit();
    }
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
    // What each action does; the table says what it is called and its keys.
    actions = new PageActions(mainPage,
        {
            // Also while the button is disabled, which ignores clicks: the
            // key is then told why nothing sounds.
            { PageAction::AlignmentTone, [this](bool) { switchTone(); } },
            { PageAction::PeakHold, [this](bool on) { monitorSession->setPeakHold(on); } },
            { PageAction::RestartPeak, [this](bool) { monitorSession->restartPeak(); } },
            { PageAction::AutoReconnect, [this](bool on) { monitorSession->setAutoReconnect(on); } },
            { PageAction::ShareToPhone, [this](bool on) { setSharing(on); } },
            { PageAction::FullScreen, [this](bool) { toggleFullScreen(); } },
            { PageAction::LeaveFullScreen, [this](bool) { toggleFullScreen(); } },
            { PageAction::Reconnect, [this](bool) { refreshSettings(); } },
            { PageAction::Settings, [this](bool) { onSettingsButton(); } },
            { PageAction::SaveReadings, [this](bool) { showSaveReadings(); } },
            { PageAction::Quit,
                [this](bool) {
                    setSharing(false);
                    window()->close();
                } },
        });
    action(PageAction::LeaveFullScreen)->setEnabled(window()->isFullScreen());
    bar = new TopBar(title, *actions, mainPage);
    connect(bar, &TopBar::shareSheetWanted, this, [this] {
        if (share && share->isSharing())
            openShareSheet();
    });

    auto *layout = new QVBoxLayout(mainPage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(buildBody(), 1);
    startTone();
    pages->addWidget(mainPage);
    sizing->setView(calibration);
    sizing->fit();
}

QWidget *MyHomePage::buildBody()
{
    body = new BodyArea(mainPage);
    body->setWidgetResizable(true);
    body->setFrameShape(QFrame::NoFrame);
    body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Near the size it is laid out at before the view goes in: the view
    // measured against a new widget's few pixels would give it a scroll
    // bar, which Qt takes away only after the first frame has shown it.
    body->resize(content->size());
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
    // The phones see what the view shows, only while shared.
    connect(monitorSession.get(), &monitor::MonitorSession::snapshotChanged, this,
        [this](const monitor::MonitorSnapshot &snapshot) {
            if (share && share->isSharing())
                share->publish(snapshot);
        });
    return body;
}

void MyHomePage::startTone()
{
    tone = new monitor::TonePlayer(this);
    connect(monitorSession.get(), &monitor::MonitorSession::snapshotChanged, tone,
        [this](const monitor::MonitorSnapshot &snapshot) {
            tone->setLinkDown(snapshot.linkDown);
            tone->setMer(snapshot.toneMer);
        });
    connect(tone, &monitor::TonePlayer::stateChanged, this, &MyHomePage::showToneState);
    showToneState();
}

void MyHomePage::switchTone()
{
    // The action's own toggling is not trusted: the player decides, and the
    // action and the button show what it decided.
    const bool wanted = !tone->isOn();
    tone->setOn(wanted);
    showToneState();
    if (wanted && !tone->isOn())
        bar->explainToneUnavailable(*tone);
}

void MyHomePage::showToneState()
{
    action(PageAction::AlignmentTone)->setChecked(tone->isOn());
    bar->showToneState(*tone);
}

void MyHomePage::setShareOptions(const share::ShareOptions &options)
{
    shareOptions = options;
    if (share && !share->isSharing()) {
        delete share;
        share = nullptr;
    }
}

void MyHomePage::setSharing(bool on)
{
    if (!on) {
        if (share)
            share->stop();
        if (phoneSheet)
            phoneSheet->dismiss();
        showShareState();
        return;
    }
    if (!monitorSession)
        return;
    if (!share) {
        share = new share::PhoneShare(this, shareOptions);
        connect(share, &share::PhoneShare::sharingChanged, this, &MyHomePage::showShareState);
        connect(share, &share::PhoneShare::viewerCountChanged, this, &MyHomePage::showShareState);
    }
    if (!share->isSharing()) {
        if (!share->start()) {
            // The switch does not take; the bar says why.
            showShareState();
            bar->showShareFailure(share->errorString());
            return;
        }
        // A phone that comes at once sees the view as it is now.
        share->publish(monitorSession->snapshot());
    }
    showShareState();
    openShareSheet();
}

void MyHomePage::openShareSheet()
{
    if (!phoneSheet) {
        // Built when sharing is first switched on, at the size for the
        // window it opens in.
        phoneSheet = new ShareSheet(content, this);
        sizing->setShareSheet(phoneSheet);
        sizing->fit();
    }
    phoneSheet->open(share->pageAddresses());
}

void MyHomePage::showShareState()
{
    const bool sharing = share && share->isSharing();
    if (QAction *shareAction = action(PageAction::ShareToPhone))
        shareAction->setChecked(sharing);
    if (bar)
        bar->showShareState(sharing, sharing ? share->viewerCount() : 0);
    if (!sharing && phoneSheet)
        phoneSheet->dismiss();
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

    auto *fileDialog = new QFileDialog(this, action(PageAction::SaveReadings)->text());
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
            bar->showSaveResult(false, tr("Readings saved to %1 (%2 rows)").arg(shownPath).arg(result.rows));
        else
            bar->showSaveResult(true, tr("Not saved to %1: %2").arg(shownPath, result.error));
        emit readingsSaved(result.path, result.error);
    });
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
        if (QAction *leave = action(PageAction::LeaveFullScreen))
            leave->setEnabled(window()->isFullScreen());
        if (sizing)
            sizing->fit();
    }
}

void MyHomePage::closeEvent(QCloseEvent *event)
{
    // Quitting ends the sharing, whatever closes the window.
    setSharing(false);
    QWidget::closeEvent(event);
}

void MyHomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (sizing)
        sizing->fit();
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
