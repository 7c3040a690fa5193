#include "my_home_page.h"

#include "calibration_widget.h"
#include "gear_icon.h"
#include "modal_barrier.h"
#include "settings_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int topBarHeight = 56;
constexpr int titlePx = 22;
constexpr int gearPx = 28;

} // namespace

MyHomePage::MyHomePage(const QString &title, QWidget *parent)
    : QWidget(parent)
    , title(title)
{
    pages = new QStackedLayout(this);

    waiting = new QLabel(QStringLiteral("Waiting"), this);
    waiting->setAlignment(Qt::AlignCenter);
    pages->addWidget(waiting);

    dialog = new SettingsDialog(this);
    hostController = dialog->hostField();
    barrier = new ModalBarrier(dialog, this);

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
    qDebug("Show Settings Dialog");
    hostController->setText(quarnelHost);

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    connect(
        dialog, &QDialog::finished, this,
        [this, promise] {
            const std::optional<QString> outcome = dialog->outcome();
            if (!outcome || *outcome == SettingsDialog::cancelOutcome) {
                promise->finish();
                return;
            }
            qDebug("%s", qUtf8Printable(redactedAddress(*outcome)));
            savePreferences(*outcome).then(this, [this, promise](bool) {
                refreshSettings();
                promise->finish();
            });
        },
        Qt::SingleShotConnection);
    // Not open(): window modality would drop the click on this window before
    // the barrier could take it as a dismissal. The barrier blocks it instead.
    dialog->show();
    dialog->activateWindow();
    return promise->future();
}

void MyHomePage::onSettingsButton()
{
    // The dialog runs on its own; the window reloads the address right away.
    showSettings();
    refreshSettings();
}

void MyHomePage::buildMainPage()
{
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

    titleText = new QLabel(title, topBar);
    QFont titleFont = titleText->font();
    titleFont.setPixelSize(titlePx);
    titleText->setFont(titleFont);
    titleText->setStyleSheet(QStringLiteral("color: palette(highlighted-text)"));
    bar->addWidget(titleText, 1);

    gearButton = new QToolButton(topBar);
    gearButton->setIcon(gearIcon(palette().color(QPalette::HighlightedText)));
    gearButton->setIconSize(QSize(gearPx, gearPx));
    gearButton->setAutoRaise(true);
    // The style's own hover panel is as light as the gear and would hide it.
    gearButton->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 4px; padding: 6px; }"
                                             "QToolButton:hover { background: rgba(255, 255, 255, 0.22); }"
                                             "QToolButton:pressed { background: rgba(255, 255, 255, 0.38); }"));
    gearButton->setToolTip(tr("Settings"));
    gearButton->setAccessibleName(tr("Settings"));
    connect(gearButton, &QToolButton::clicked, this, &MyHomePage::onSettingsButton);
    bar->addWidget(gearButton);
    layout->addWidget(topBar);

    body = new QScrollArea(mainPage);
    body->setWidgetResizable(true);
    body->setFrameShape(QFrame::NoFrame);
    body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    calibration = new monitor::CalibrationWidget;
    body->setWidget(calibration);
    layout->addWidget(body, 1);

    pages->addWidget(mainPage);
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
    calibration->setHost(quarnelHost);
}
