// The calibration view: the readout rows, the trend chart and the pages shown
// in their place. It draws the snapshots it is given and knows nothing of the
// session that makes them, nor of its connection: whoever owns the session
// (the home page) hands each snapshot to draw().
#pragma once

#include "figure_label.h"
#include "monitor_snapshot.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

QT_BEGIN_NAMESPACE
class QGridLayout;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
QT_END_NAMESPACE

namespace monitor {

class TrendChart;

class CalibrationWidget : public QWidget
{
    Q_OBJECT

public:
    // Starts out drawing an empty snapshot, until its owner hands it one.
    explicit CalibrationWidget(QWidget *parent = nullptr);
    ~CalibrationWidget() override;

    // Draws a snapshot: everything the view shows comes through here.
    void draw(const MonitorSnapshot &snapshot);

    // The widgets of the rows, for whoever needs to read the screen.
    QLabel *merLabel() const { return merRow; }
    QLabel *averageLabel() const { return averageRow; }
    TrendChart *trendChart() const { return trendRow; }
    QLabel *stateLabel() const { return stateRow; }
    QLabel *frequencyLabel() const { return frequencyRow; }
    QLabel *statusLabel() const { return statusText; }
    QLabel *unusableLabel() const { return unusableText; }
    // The line that says the readouts are no longer current.
    QLabel *closedLabel() const { return closedNote; }
    QLabel *peakLabel() const { return peakRow; }

    static QColor averageFillingColor();
    static QColor averageFullColor();
    // Figures that are no longer current: plainly not live, and still at
    // least 3:1 against the background of `palette`.
    static QColor staleColor(const QPalette &palette);
    // The type of the status pages' first line ("No Data Received"): `font`
    // at its size. A page that says what is missing without the view (the
    // window waiting for its address) uses it too.
    static QFont statusFont(QFont font);

    // Full screen: the dish view, read from a few metres. The figures as large
    // as the screen allows, with captions, and one line under them that says
    // whether the signal is locked or what is wrong; the status pages in
    // large capitals. Otherwise the rows keep their usual sizes.
    void setFillsHeight(bool on);
    bool isDishView() const { return fillsHeight; }

    // The dish view's own rows; nothing until full screen is first asked for.
    QLabel *dishMerLabel() const { return dishMer; }
    QLabel *dishAverageLabel() const { return dishAverage; }
    QLabel *merCaptionLabel() const { return merCaption; }
    QLabel *averageCaptionLabel() const { return averageCaption; }
    QLabel *progressLabel() const { return progressText; }
    QLabel *dishPeakLabel() const { return dishPeak; }
    QLabel *headlineLabel() const { return headline; }
    QLabel *detailLabel() const { return detail; }

    // Under "No Data Received": the address and what is known of it.
    QLabel *reasonLabel() const { return reasonText; }
    // Under the closed line: how to connect again.
    QLabel *closedHintLabel() const { return closedHint; }

signals:
    // The peak row was clicked: whoever owns the session starts the peak
    // again, as R does.
    void peakRestartRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildStatusPages();
    void buildRows();
    void buildDishPage();
    void nameRows();
    void nameDishRows();
    // Lets the page on top alone decide the view's size.
    void askRoomForCurrentPage();
    void describeRows(const MonitorSnapshot &snapshot);
    void drawDish(const MonitorSnapshot &snapshot);
    void fitRows();
    void fitDish();
    // Beside the dish view's figures: the captions, the progress and the
    // peak; returns the room they take on each side.
    int fitDishSides(const QFont &base, double cap, const QFont &half);
    // The largest figures whose rows leave the chart its share.
    void fitDishFigures(const QFont &base, double cap, int side);
    void giveChartRoom();
    // Gives a row the colour's palette, unless it has it already under the
    // view's present palette: a palette set costs more than a row's text.
    void tint(QLabel *row, RowColor color);

    // What was last drawn, so that only what changed is redrawn, and a
    // change of view can draw it again.
    MonitorSnapshot shown;
    quint64 trendRevisionShown = 0;
    // Each tinted row's colour, and the view's palette it was worked out
    // under.
    QHash<const QLabel *, std::pair<RowColor, qint64>> tints;
    bool fillsHeight = false;

    QStackedLayout *pages = nullptr;
    QWidget *statusPage = nullptr;
    QLabel *statusText = nullptr;
    QLabel *reasonText = nullptr;
    QLabel *unusableText = nullptr;
    QWidget *column = nullptr;
    QVBoxLayout *rows = nullptr;
    FigureLabel *merRow = nullptr;
    FigureLabel *averageRow = nullptr;
    TrendChart *trendRow = nullptr;
    QLabel *stateRow = nullptr;
    QLabel *frequencyRow = nullptr;
    QLabel *closedNote = nullptr;
    QLabel *closedHint = nullptr;
    QLabel *peakRow = nullptr;

    QWidget *dishPage = nullptr;
    QVBoxLayout *dishRows = nullptr;
    QGridLayout *figures = nullptr;
    FigureLabel *dishMer = nullptr;
    FigureLabel *dishAverage = nullptr;
    QLabel *merCaption = nullptr;
    QLabel *averageCaption = nullptr;
    QLabel *progressText = nullptr;
    QLabel *dishPeak = nullptr;
    QLabel *headline = nullptr;
    QLabel *detail = nullptr;
};

} // namespace monitor
