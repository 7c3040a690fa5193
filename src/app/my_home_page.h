// The main window: "Waiting" until the receiver address is known, then a top
// bar with the settings gear and the calibration view for that address. The
// page holds the address, its loads and the settings, and owns the session;
// the top bar (TopBar), the actions and their keys (PageActions) and the
// sizes for the dish view (DishSizing) are parts of their own.
#pragma once

#include "page_actions.h"
#include "phone_share.h"
#include "preference_store.h"

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

QT_BEGIN_NAMESPACE
class QAction;
class QDateTime;
class QFileDialog;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QToolButton;
QT_END_NAMESPACE

namespace monitor {
class CalibrationWidget;
class MonitorSession;
class ReadingsRecord;
class ReadingsSaver;
class TonePlayer;
} // namespace monitor
class DishSizing;
class SaveResultNotice;
class SettingsSheet;
class ShareSheet;
class TopBar;

class MyHomePage : public QWidget
{
    Q_OBJECT

public:
    // Key of the receiver address in the preference store.
    static inline const QString hostKey = QStringLiteral("quarnel_host");
    // Used until the user saves an address: a receiver on the local network.
    static inline const QString defaultReceiverAddress = QStringLiteral("ws://192.168.1.100:8080");

    // Starts loading the receiver address at once.
    explicit MyHomePage(const QString &title, QWidget *parent = nullptr);
    ~MyHomePage() override;

    const QString title;

    // Reads the stored address (or the default) into quarnelHost.
    QFuture<QString> loadPreferences();
    // Stores the address; completes with whether it reached the disk.
    QFuture<bool> savePreferences(const QString &address);
    // Starts a new load and renders at once with the address already known.
    void refreshSettings();
    // Opens the settings sheet; completes once its outcome is handled. While
    // the sheet is open, a further call only returns the same pending result.
    QFuture<void> showSettings();
    // Full screen for reading from a distance, or back to a normal window.
    void toggleFullScreen();
    // Asks where to save the record of the readings; the window goes on.
    void showSaveReadings();
    // Writes the record to `path` off the UI loop and says how it went.
    void saveReadingsTo(const QString &path);
    // "dish-alignment-2026-12-15-160754.csv" for that local time.
    static QString defaultReadingsFileName(const QDateTime &localTime);

    bool isWaiting() const;
    // What decides the calibration view; nothing until the address is known.
    monitor::MonitorSession *session() const { return monitorSession.get(); }
    monitor::CalibrationWidget *calibrationWidget() const { return calibration; }
    // Nothing until the settings are first opened.
    SettingsSheet *settingsSheet() const { return sheet; }
    // The main page's parts; nothing until the address is known.
    TopBar *topBar() const { return bar; }
    QAction *action(PageAction name) const;
    // The top bar's buttons, and what it says.
    QToolButton *settingsButton() const { return button(PageAction::Settings); }
    QToolButton *alignmentToneButton() const { return button(PageAction::AlignmentTone); }
    QToolButton *peakHoldButton() const { return button(PageAction::PeakHold); }
    QToolButton *autoReconnectButton() const { return button(PageAction::AutoReconnect); }
    QToolButton *saveReadingsButton() const { return button(PageAction::SaveReadings); }
    QToolButton *shareToPhoneButton() const { return button(PageAction::ShareToPhone); }
    QLabel *titleLabel() const;
    // The top bar's line that says why T did nothing; hidden otherwise.
    QLabel *toneNoticeLabel() const;
    // The outcome of the last save, in the top bar: a success for a while, a
    // failure until it is dismissed or replaced.
    SaveResultNotice *statusLine() const;
    monitor::TonePlayer *tonePlayer() const { return tone; }
    const monitor::ReadingsRecord *readingsRecord() const { return readings.get(); }
    monitor::ReadingsRecord *readingsRecord() { return readings.get(); }
    QFileDialog *saveReadingsDialog() const;
    // The page shown until the address is known.
    QLabel *waitingLabel() const { return waiting; }

    // Where and how the dish view is shared with a phone, from the next
    // switching on: the computer's addresses from port 8081 unless a test
    // says otherwise.
    void setShareOptions(const share::ShareOptions &options);
    // The share; nothing until it is first switched on.
    share::PhoneShare *phoneShare() const { return share; }
    // The address and QR code to open on the phone; nothing until sharing
    // is first switched on.
    ShareSheet *shareSheet() const { return phoneSheet; }
    // Switches sharing on (and shows the sheet) or off, as W does.
    void setSharing(bool on);

signals:
    // A save has ended; `error` is empty when the file was written.
    void readingsSaved(const QString &path, const QString &error);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Starts a load of the address that replaces the pending one.
    void startLoad();
    void render();
    void buildMainPage();
    QWidget *buildBody();
    void startTone();
    void onSettingsButton();
    QToolButton *button(PageAction name) const;
    // What the button and T do: the tone on if it is off, off if it is on.
    void switchTone();
    // The action, the button and the notice as the player's state has them.
    void showToneState();
    // The action and the top bar as the share has them.
    void showShareState();
    // The sheet, built at its first opening.
    void openShareSheet();

    PreferenceStore store;
    // The current receiver address; meaningful once a load has delivered.
    QString quarnelHost;
    bool hostKnown = false;
    // The pending or completed load of the address, replaced by every
    // refresh; the page renders when it delivers.
    QFuture<QString> _futureQuarnel;
    // Tells the current load from ones it replaced, whose outcome is ignored.
    quint64 loadGeneration = 0;
    bool loadFailed = false;

    SettingsSheet *sheet = nullptr;
    ShareSheet *phoneSheet = nullptr;
    share::ShareOptions shareOptions;
    share::PhoneShare *share = nullptr;
    // The sheet's address field, made with the sheet at the first opening
    // and kept for every opening after it.
    QLineEdit *hostController = nullptr;
    QFuture<void> settingsShown;

    // Holds the pages, so that the sheet can disable whichever is shown.
    QWidget *content = nullptr;
    QStackedLayout *pages = nullptr;
    QLabel *waiting = nullptr;
    // The sizes of the pages and the sheet, for a window or the dish view.
    std::unique_ptr<DishSizing> sizing;
    QWidget *mainPage = nullptr;
    PageActions *actions = nullptr;
    TopBar *bar = nullptr;
    QPointer<QFileDialog> saveDialog;
    // What the view has shown since the meter started; in memory only.
    std::unique_ptr<monitor::ReadingsRecord> readings;
    // Runs the saves, and ends one still running with the window, so that no
    // thread is left writing, nor a temporary file behind, once it is gone.
    monitor::ReadingsSaver *saver = nullptr;
    monitor::TonePlayer *tone = nullptr;
    QScrollArea *body = nullptr;
    // The view's memory and rules. Its snapshots go to the view, the record
    // and the tone; it goes first when the window does, so that nothing it
    // says reaches what it feeds once that is gone.
    std::unique_ptr<monitor::MonitorSession> monitorSession;
    monitor::CalibrationWidget *calibration = nullptr;
};
