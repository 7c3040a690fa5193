// The main window: "Waiting" until the receiver address is known, then a top
// bar with the settings gear and the calibration view for that address.
#pragma once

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
class QTimer;
class QToolButton;
QT_END_NAMESPACE

namespace monitor {
class CalibrationWidget;
class MonitorSession;
class ReadingsRecord;
class ReadingsSaver;
class TonePlayer;
} // namespace monitor
class SaveResultNotice;
class SettingsSheet;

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
    SettingsSheet *settingsSheet() const { return sheet; }
    QToolButton *settingsButton() const { return gearButton; }
    QLabel *titleLabel() const { return titleText; }
    QToolButton *alignmentToneButton() const { return toneButton; }
    QToolButton *peakHoldButton() const { return peakButton; }
    QToolButton *autoReconnectButton() const { return reconnectButton; }
    monitor::TonePlayer *tonePlayer() const { return tone; }
    // The top bar's line that says why T did nothing; hidden otherwise.
    QLabel *toneNoticeLabel() const { return toneNotice; }
    const monitor::ReadingsRecord *readingsRecord() const { return readings.get(); }
    monitor::ReadingsRecord *readingsRecord() { return readings.get(); }
    QToolButton *saveReadingsButton() const { return saveButton; }
    QFileDialog *saveReadingsDialog() const;
    // The outcome of the last save, in the top bar: a success for a while, a
    // failure until it is dismissed or replaced.
    SaveResultNotice *statusLine() const { return saveResult; }
    // The page shown until the address is known.
    QLabel *waitingLabel() const { return waiting; }
    // The settings sheet's size in the dish view on a screen `height`
    // pixels tall; 1 is its size in a window.
    static double dishSheetScale(int height);

signals:
    // A save has ended; `error` is empty when the file was written.
    void readingsSaved(const QString &path, const QString &error);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void watch(QFuture<QString> load);
    void render();
    void buildMainPage();
    void onSettingsButton();
    QToolButton *addTopBarButton(QWidget *topBar, const QIcon &icon);
    void addKeys();
    // What the button and T do: the tone on if it is off, off if it is on.
    void switchTone();
    // The button and the notice as the player's state has them.
    void showToneState();
    void explainToneUnavailable();
    void fitRowsToWindow();
    void showSaveResult(bool failed, const QString &text);
    // The title gives up its room to a save result while one is shown.
    void letTitleYield(bool yield);

    PreferenceStore store;
    // The current receiver address; meaningful once a load has delivered.
    QString quarnelHost;
    bool hostKnown = false;
    QFuture<QString> _futureQuarnel;
    // Tells the current load from ones it replaced.
    quint64 loadGeneration = 0;
    bool loadFailed = false;

    SettingsSheet *sheet = nullptr;
    // The sheet's address field, kept for every opening.
    QLineEdit *hostController = nullptr;
    QFuture<void> settingsShown;

    // Holds the pages, so that the sheet can disable whichever is shown.
    QWidget *content = nullptr;
    QStackedLayout *pages = nullptr;
    QLabel *waiting = nullptr;
    QWidget *mainPage = nullptr;
    QLabel *titleText = nullptr;
    QToolButton *gearButton = nullptr;
    QToolButton *toneButton = nullptr;
    QLabel *toneNotice = nullptr;
    QTimer *toneNoticeTimer = nullptr;
    QToolButton *peakButton = nullptr;
    QToolButton *reconnectButton = nullptr;
    QToolButton *saveButton = nullptr;
    SaveResultNotice *saveResult = nullptr;
    QPointer<QFileDialog> saveDialog;
    // What the view has shown since the meter started; in memory only.
    std::unique_ptr<monitor::ReadingsRecord> readings;
    // Runs the saves, and ends one still running with the window, so that no
    // thread is left writing, nor a temporary file behind, once it is gone.
    monitor::ReadingsSaver *saver = nullptr;
    QAction *leaveFullScreen = nullptr;
    monitor::TonePlayer *tone = nullptr;
    QScrollArea *body = nullptr;
    // The view's memory and rules. Its snapshots go to the view, the record
    // and the tone; it goes first when the window does, so that nothing it
    // says reaches what it feeds once that is gone.
    std::unique_ptr<monitor::MonitorSession> monitorSession;
    monitor::CalibrationWidget *calibration = nullptr;
};
