// The settings, a sheet inside the main window, driven as a user would: the
// gear, the field, the buttons and the keyboard; what is stored, logged and
// reconnected, and that nothing behind the sheet can be reached while it is
// open.
#include "calibration_widget.h"
#include "dish_sizing.h"
#include "fake_receiver.h"
#include "monitor_session.h"
#include "my_app.h"
#include "my_home_page.h"
#include "restart.h"
#include "settings_sheet.h"
#include "test_support.h"
#include "typeface.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace monitor;
using monitor::ViewState;
using testsupport::DebugLines;

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sheetContents();
    void builtOnFirstOpeningAndKept();
    void saveConnectsToNewAddress();
    void nothingSaved_data();
    void nothingSaved();
    void sheetDimsAndFollowsTheWindow();
    void cardNarrowsWithTheWindow_data();
    void cardNarrowsWithTheWindow();
    void sheetGrowsWithTheDishView();
    void pageBehindCannotBePressed();
    void keyboardComesBackToThePage();
    void tabStaysOnTheSheet();
    void saveEmptyShowsNotConnected();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void passwordMaskedInDebugLineOnly();
    void awkwardAddressesRoundTrip_data();
    void awkwardAddressesRoundTrip();

private:
    // Opens the sheet with the gear, as a user does.
    void openSheet();
    // Saves `text` through the sheet and waits until the window reloaded.
    void saveThroughSheet(const QString &text);
    // The sheet covers the window and its card sits in the middle.
    void checkSheetCoversWindow();

    std::unique_ptr<FakeReceiver> receiver;
    std::unique_ptr<MyHomePage> page;
};

namespace {

// What the window shows for a user: its visible top-level widgets.
int visibleWindows()
{
    const QWidgetList all = QApplication::topLevelWidgets();
    return int(std::count_if(all.cbegin(), all.cend(), [](QWidget *w) { return w->isVisible(); }));
}

// Presses (or toggles) a control as a screen reader does, through its
// accessible action; the click itself comes a moment later.
void pressAccessibly(QWidget *control, const QString &action)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    QVERIFY(accessible);
    QVERIFY(accessible->actionInterface());
    accessible->actionInterface()->doAction(action);
}

} // namespace

void TestSettingsDialog::init()
{
    testsupport::clearSettings();
    receiver = std::make_unique<FakeReceiver>();
    QVERIFY(receiver->listen());
    testsupport::seedAddress(receiver->url());
    page = std::make_unique<MyHomePage>(MyApp::title);
    // Room around the sheet's card for a click on the page behind it.
    page->resize(800, 600);
    page->show();
    QVERIFY(QTest::qWaitForWindowActive(page.get()));
    QTRY_VERIFY(!page->isWaiting());
}

void TestSettingsDialog::cleanup()
{
    page.reset();
    receiver.reset();
}

void TestSettingsDialog::checkSheetCoversWindow()
{
    SettingsSheet *sheet = page->settingsSheet();
    QTRY_COMPARE(sheet->geometry(), page->rect());
    const QRect card = sheet->panel()->geometry();
    QVERIFY2(qAbs(card.center().x() - sheet->rect().center().x()) <= 1
            && qAbs(card.center().y() - sheet->rect().center().y()) <= 1,
        qPrintable(QStringLiteral("card at %1,%2 %3x%4 in %5x%6")
                       .arg(card.x())
                       .arg(card.y())
                       .arg(card.width())
                       .arg(card.height())
                       .arg(sheet->width())
                       .arg(sheet->height())));
}

void TestSettingsDialog::openSheet()
{
    QTest::mouseClick(page->settingsButton(), Qt::LeftButton);
    SettingsSheet *sheet = page->settingsSheet();
    QVERIFY(sheet);
    QVERIFY(sheet->isOpen());
    QVERIFY(sheet->isVisible());
    // Part of the window, not a window of its own: the window keeps the
    // keyboard and the window system has nothing to activate, move or minimise.
    QVERIFY(!sheet->isWindow());
    QCOMPARE(sheet->window(), page.get());
    QCOMPARE(visibleWindows(), 1);
    QCOMPARE(QApplication::activeWindow(), page.get());
    checkSheetCoversWindow();
    // The page behind is off for every kind of input.
    QVERIFY(!page->settingsButton()->isEnabled());
    QVERIFY(!page->calibrationWidget()->isEnabled());
    QVERIFY(sheet->hostField()->isEnabled());
    QCOMPARE(QApplication::focusWidget(), sheet->hostField());
}

void TestSettingsDialog::saveThroughSheet(const QString &text)
{
    openSheet();
    QLineEdit *field = page->settingsSheet()->hostField();
    field->clear();
    // Qt Test types ASCII only; other text arrives as if pasted.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 128; });
    if (ascii)
        QTest::keyClicks(field, text);
    else
        field->insert(text);
    QCOMPARE(field->text(), text);
    QTest::mouseClick(page->settingsSheet()->saveButton(), Qt::LeftButton);
    QVERIFY(!page->settingsSheet()->isVisible());
    QVERIFY(page->settingsButton()->isEnabled());
    QTRY_COMPARE(page->session()->host(), text);
}

void TestSettingsDialog::sheetContents()
{
    // The heading is black whatever colour the window's text has.
    QPalette lightText = page->palette();
    lightText.setColor(QPalette::WindowText, Qt::white);
    page->setPalette(lightText);
    openSheet();
    SettingsSheet *sheet = page->settingsSheet();
    QLabel *heading = sheet->findChild<QLabel *>();
    QCOMPARE(heading->text(), QStringLiteral("Settings"));
    QCOMPARE(heading->font().pixelSize(), 20);
    QCOMPARE(heading->font().weight(), QFont::Bold);
    QCOMPARE(heading->palette().color(heading->foregroundRole()), QColor(Qt::black));
    QCOMPARE(sheet->hostField()->text(), receiver->url());
    QVERIFY(sheet->hostField()->placeholderText().isEmpty());
    QVERIFY(!sheet->hostField()->validator());
    QCOMPARE(sheet->cancelButton()->text(), QStringLiteral("Cancel"));
    QCOMPARE(sheet->saveButton()->text(), QStringLiteral("Save"));
    QVERIFY(sheet->cancelButton()->x() < sheet->saveButton()->x());
    QVERIFY(!sheet->cancelButton()->isFlat());
    QVERIFY(!sheet->saveButton()->isFlat());
    QVERIFY(sheet->saveButton()->isDefault());
    sheet->close();
}

void TestSettingsDialog::builtOnFirstOpeningAndKept()
{
    // Nothing of the sheet before the gear is first pressed, in the window
    // or in the dish view.
    QVERIFY(!page->settingsSheet());
    QVERIFY(page->findChildren<SettingsSheet *>().isEmpty());
    page->showFullScreen();
    QTRY_VERIFY(page->isFullScreen());
    QTRY_COMPARE(page->size(), page->screen()->size());
    QVERIFY(!page->settingsSheet());

    // First opened in the dish view: at the dish view's size at once, before
    // anything else could tell it the window's size.
    QTest::mouseClick(page->settingsButton(), Qt::LeftButton);
    SettingsSheet *sheet = page->settingsSheet();
    QVERIFY(sheet);
    QCOMPARE(sheet->scale(), DishSizing::sheetScale(page->height()));
    checkSheetCoversWindow();
    QLineEdit *field = sheet->hostField();
    QCOMPARE(field->text(), receiver->url());
    field->setText(QStringLiteral("ws://edited.invalid"));
    QTest::keyClick(page->windowHandle(), Qt::Key_Escape);
    QVERIFY(!sheet->isOpen());

    // The same sheet and field at the next opening, in the window, filled
    // again with the address rather than the edit.
    page->showNormal();
    QTRY_VERIFY(!page->isFullScreen());
    openSheet();
    QCOMPARE(page->settingsSheet(), sheet);
    QCOMPARE(page->findChildren<SettingsSheet *>().size(), 1);
    QCOMPARE(sheet->hostField(), field);
    QCOMPARE(field->text(), receiver->url());
    QCOMPARE(sheet->scale(), 1.0);
    sheet->close();
}

void TestSettingsDialog::saveConnectsToNewAddress()
{
    FakeReceiver second;
    QVERIFY(second.listen());
    QSignalSpy secondHandshakes(&second, &FakeReceiver::handshakeDone);

    DebugLines lines;
    saveThroughSheet(second.url());
    QTRY_COMPARE(lines.lines(),
        (QStringList { "Show Settings Dialog", "Load Preferences Start", second.url(), "Load Preferences Start" }));
    QTRY_VERIFY(secondHandshakes.size() >= 1);
    second.sendText(testsupport::statusMessage(77));
    QTRY_COMPARE(page->session()->snapshot().view, ViewState::Readouts);
    QCOMPARE(testsupport::addressAfterRestart(), second.url());
}

enum class Ending
{
    CancelButton,
    SaveTheWordCancel,
    EscapeKey,
    ClickOnDimmedPage,
    ClickOnDimmedGear,
    Close
};

void TestSettingsDialog::nothingSaved_data()
{
    QTest::addColumn<Ending>("ending");
    // Nothing for "Cancel"; none for the ways of leaving without a button.
    QTest::addColumn<std::optional<QString>>("outcome");
    const std::optional<QString> cancel = SettingsSheet::cancelOutcome;
    QTest::addRow("Cancel") << Ending::CancelButton << cancel;
    QTest::addRow("Save with the text Cancel") << Ending::SaveTheWordCancel << cancel;
    QTest::addRow("Escape") << Ending::EscapeKey << std::optional<QString>();
    QTest::addRow("click on the dimmed page") << Ending::ClickOnDimmedPage << std::optional<QString>();
    // The click that closes the sheet does not also press what is under it.
    QTest::addRow("click on the dimmed gear") << Ending::ClickOnDimmedGear << std::optional<QString>();
    QTest::addRow("close") << Ending::Close << std::optional<QString>();
}

void TestSettingsDialog::nothingSaved()
{
    QFETCH(Ending, ending);
    QFETCH(std::optional<QString>, outcome);
    DebugLines lines;
    QSignalSpy gearPresses(page->settingsButton(), &QToolButton::pressed);
    openSheet();
    SettingsSheet *sheet = page->settingsSheet();
    QSignalSpy finished(sheet, &SettingsSheet::finished);
    QLineEdit *field = sheet->hostField();
    QTest::keyClicks(field, QStringLiteral("/edited"));
    const QPoint corner(5, page->height() - 5);
    const QPoint onGear = page->settingsButton()->mapTo(page.get(), QPoint(2, 2));
    switch (ending) {
    case Ending::CancelButton:
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        break;
    case Ending::SaveTheWordCancel:
        field->setText(QStringLiteral("Cancel"));
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        break;
    case Ending::EscapeKey:
        QTest::keyClick(page->windowHandle(), Qt::Key_Escape);
        break;
    case Ending::ClickOnDimmedPage:
    case Ending::ClickOnDimmedGear: {
        // Through the window system, as a real click comes, so that it lands
        // on whatever is on top there.
        const QPoint at = ending == Ending::ClickOnDimmedPage ? corner : onGear;
        QVERIFY(!sheet->panel()->geometry().contains(at));
        QCOMPARE(page->childAt(at), sheet);
        QTest::mouseClick(page->windowHandle(), Qt::LeftButton, {}, at);
        break;
    }
    case Ending::Close:
        sheet->close();
        break;
    }
    QVERIFY(!sheet->isVisible());
    QVERIFY(!sheet->isOpen());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(sheet->outcome(), outcome);
    QVERIFY(page->settingsButton()->isEnabled());
    QTest::qWait(50);
    // One opening only: the gear under the sheet was pressed once, to open it.
    QCOMPARE(gearPresses.size(), 1);
    QCOMPARE(lines.lines(), (QStringList { "Show Settings Dialog", "Load Preferences Start" }));
    QCOMPARE(testsupport::storedAddress(), receiver->url());
    QCOMPARE(page->session()->host(), receiver->url());

    // The edit is gone: the next opening shows the stored address again.
    openSheet();
    QCOMPARE(field->text(), receiver->url());
    sheet->close();
}

void TestSettingsDialog::sheetDimsAndFollowsTheWindow()
{
    // The top bar's background, which nothing else changes meanwhile.
    const QRect topBarPixel(page->width() / 2, 3, 1, 1);
    const auto colourAt = [this](const QRect &pixel) { return page->grab(pixel).toImage().pixelColor(0, 0); };
    const QColor before = colourAt(topBarPixel);

    openSheet();
    // Black at half strength over what the window shows.
    const QColor dimmed = colourAt(topBarPixel);
    QVERIFY2(qAbs(dimmed.red() - before.red() / 2) <= 2 && qAbs(dimmed.green() - before.green() / 2) <= 2
            && qAbs(dimmed.blue() - before.blue() / 2) <= 2,
        qPrintable(QStringLiteral("%1 over %2").arg(dimmed.name(), before.name())));

    page->resize(640, 480);
    checkSheetCoversWindow();
    page->showFullScreen();
    QTRY_VERIFY(page->isFullScreen());
    QTRY_VERIFY(page->width() > 640);
    checkSheetCoversWindow();
    QVERIFY(page->settingsSheet()->isOpen());
    page->showNormal();
    QTRY_VERIFY(!page->isFullScreen());
    checkSheetCoversWindow();

    page->settingsSheet()->close();
    QCOMPARE(colourAt(topBarPixel), before);
}

enum class Host
{
    MainWindow,
    PlainWindow
};

void TestSettingsDialog::cardNarrowsWithTheWindow_data()
{
    QTest::addColumn<Host>("host");
    // 0: the narrowest the window itself allows; never less than that.
    QTest::addColumn<int>("width");
    QTest::addRow("main window at its narrowest") << Host::MainWindow << 0;
    QTest::addRow("main window with room") << Host::MainWindow << 640;
    // Narrower than the main window's own top bar lets it go: the sheet
    // neither holds such a window wider nor runs off its edges.
    QTest::addRow("a window 320 px wide") << Host::PlainWindow << 320;
    QTest::addRow("a window 240 px wide") << Host::PlainWindow << 240;
}

void TestSettingsDialog::cardNarrowsWithTheWindow()
{
    QFETCH(Host, host);
    QFETCH(int, width);
    QWidget *window = page.get();
    SettingsSheet *sheet = page->settingsSheet();
    std::unique_ptr<QWidget> plain;
    if (host == Host::PlainWindow) {
        plain = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(plain.get());
        auto *contents = new QLabel(QStringLiteral("page"), plain.get());
        layout->addWidget(contents);
        sheet = new SettingsSheet(contents, plain.get());
        window = plain.get();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    // No narrower than the window allows: under a wider font (Windows'
    // Tahoma) the main window's narrowest is already more than 640 px.
    width = std::max(width, window->minimumSizeHint().width());
    window->resize(width, 480);
    QTRY_COMPARE(window->width(), width);
    const QSize smallestBefore = window->minimumSizeHint();

    if (host == Host::MainWindow) {
        openSheet();
        sheet = page->settingsSheet();
    } else
        sheet->open();
    QVERIFY(sheet->isOpen());
    // The window keeps its width, and may go as narrow as before.
    QTRY_COMPARE(sheet->geometry(), window->rect());
    QCOMPARE(window->width(), width);
    QCOMPARE(window->minimumSizeHint(), smallestBefore);
    QVERIFY(window->minimumWidth() <= width);

    // The card whole inside the window, its fields usable, at its usual
    // width where the window has room for it.
    const QRect card = sheet->panel()->geometry();
    QVERIFY2(sheet->rect().contains(card),
        qPrintable(QStringLiteral("card %1 px wide at x %2 in a window %3 px wide")
                       .arg(card.width())
                       .arg(card.x())
                       .arg(window->width())));
    const QMargins margins = sheet->layout()->contentsMargins();
    const int room = sheet->width() - margins.left() - margins.right();
    QCOMPARE(card.width(), std::min(room, int(SettingsSheet::panelWidth)));
    for (QWidget *inside :
        std::initializer_list<QWidget *> { sheet->hostField(), sheet->cancelButton(), sheet->saveButton() }) {
        const QRect at(inside->mapTo(sheet, QPoint(0, 0)), inside->size());
        QVERIFY2(card.contains(at), qPrintable(inside->metaObject()->className()));
        QVERIFY(inside->width() > 0);
    }
    sheet->close();
}

void TestSettingsDialog::sheetGrowsWithTheDishView()
{
    SettingsSheet *sheet = nullptr;
    const auto pixels = [](const QWidget *widget) { return QFontInfo(widget->font()).pixelSize(); };
    // What the sheet looks like: its type, its controls and its card.
    const auto look = [&] {
        // A pass lays out what asked for it, which then asks its parent.
        for (int pass = 0; pass < 8; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget *heading = sheet->findChild<QLabel *>();
        return QList<QVariant> { heading->font(), sheet->hostLabel()->font(), sheet->hostField()->font(),
            sheet->saveButton()->font(), sheet->hostField()->size(), sheet->cancelButton()->size(),
            sheet->saveButton()->size(), sheet->panel()->geometry() };
    };
    const QSize windowSize = page->size();
    openSheet();
    sheet = page->settingsSheet();
    QCOMPARE(sheet->scale(), 1.0);
    const QList<QVariant> usual = look();
    const int usualText = pixels(sheet->hostLabel());
    const int usualButton = sheet->saveButton()->height();
    const int usualField = sheet->hostField()->height();

    page->showFullScreen();
    QTRY_VERIFY(page->isFullScreen());
    QTRY_COMPARE(page->size(), page->screen()->size());
    checkSheetCoversWindow();
    const int height = page->height();
    QCOMPARE(sheet->scale(), DishSizing::sheetScale(height));
    // At 1366x768 at least about 2.5 times the window's sizes: its text near
    // 30 px, its buttons 60 px high or more; by the height on other screens.
    const double to768 = 768.0 / height;
    for (QWidget *text : std::initializer_list<QWidget *> {
             sheet->hostLabel(), sheet->hostField(), sheet->cancelButton(), sheet->saveButton() }) {
        QVERIFY2(pixels(text) * to768 >= 2.5 * usualText, qPrintable(text->metaObject()->className()));
    }
    QVERIFY(sheet->findChild<QLabel *>()->font().pixelSize() * to768 >= 2.5 * 20);
    for (QWidget *button : std::initializer_list<QWidget *> { sheet->cancelButton(), sheet->saveButton() }) {
        // In boxes for glyphs the line is shorter than a typeface's, and the
        // button with it.
        const double least
            = testsupport::realTypeface(button->font()) ? std::max(60.0, 2.5 * usualButton) : 2 * usualButton;
        QVERIFY2(button->height() * to768 >= least - 1,
            qPrintable(QStringLiteral("%1 px high on a screen %2 px high").arg(button->height()).arg(height)));
    }
    QVERIFY(sheet->hostField()->height() * to768 >= 2.5 * usualField - 1);
    // Wider too, up to its share of the window.
    const int expectedWidth
        = std::min(qRound(SettingsSheet::panelWidth * sheet->scale()), int(page->width() * SettingsSheet::widestShare));
    QCOMPARE(sheet->panel()->width(), expectedWidth);
    QVERIFY(sheet->panel()->width() > SettingsSheet::panelWidth);
    const QRect card = sheet->panel()->geometry();
    for (QWidget *inside :
        std::initializer_list<QWidget *> { sheet->hostField(), sheet->cancelButton(), sheet->saveButton() }) {
        QVERIFY(card.contains(QRect(inside->mapTo(sheet, QPoint(0, 0)), inside->size())));
    }

    // Back in a window, as it always was, still open and after another opening.
    page->showNormal();
    QTRY_VERIFY(!page->isFullScreen());
    QTRY_COMPARE(page->size(), windowSize);
    QVERIFY(sheet->isOpen());
    QCOMPARE(sheet->scale(), 1.0);
    QCOMPARE(look(), usual);
    sheet->close();
    openSheet();
    QCOMPARE(look(), usual);
    sheet->close();
}

void TestSettingsDialog::pageBehindCannotBePressed()
{
    DebugLines lines;
    openSheet();
    SettingsSheet *sheet = page->settingsSheet();
    QToolButton *gear = page->settingsButton();
    QToolButton *peak = page->peakHoldButton();
    QSignalSpy gearClicks(gear, &QToolButton::clicked);
    const QFuture<void> shown = page->showSettings();

    // A screen reader sees the page as unavailable and cannot press it.
    QVERIFY(QAccessible::queryAccessibleInterface(gear)->state().disabled);
    pressAccessibly(gear, QAccessibleActionInterface::pressAction());
    pressAccessibly(peak, QAccessibleActionInterface::toggleAction());
    // Nor can the page's keys: they reach the field, or nothing.
    for (const QKeySequence &key : { QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_Comma),
             QKeySequence(Qt::Key_F11), QKeySequence(Qt::CTRL | Qt::Key_Q) }) {
        QTest::keySequence(page->windowHandle(), key);
    }
    // A click on the card itself is no click on the page behind it.
    const QPoint onCard = sheet->panel()->mapTo(page.get(), QPoint(sheet->panel()->width() / 2, 3));
    QTest::mouseClick(page->windowHandle(), Qt::LeftButton, {}, onCard);
    // The accessible press clicks after a short animation.
    QTest::qWait(400);

    QVERIFY(sheet->isOpen());
    QCOMPARE(gearClicks.size(), 0);
    QVERIFY(!peak->isChecked());
    QVERIFY(!page->isFullScreen());
    QVERIFY(page->isVisible());
    QCOMPARE(lines.lines(), (QStringList { "Show Settings Dialog", "Load Preferences Start" }));
    // A second call while open is the same pending opening, not a new one.
    const QFuture<void> again = page->showSettings();
    QVERIFY(!again.isFinished());
    QVERIFY(!shown.isFinished());

    // One Save, saved and logged once.
    const QString next = receiver->url() + QStringLiteral("/once");
    sheet->hostField()->setText(next);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(shown.isFinished());
    QVERIFY(again.isFinished());
    QTRY_COMPARE(page->session()->host(), next);
    QTest::qWait(50);
    QCOMPARE(lines.lines(),
        (QStringList { "Show Settings Dialog", "Load Preferences Start", next, "Load Preferences Start" }));
    QCOMPARE(testsupport::storedAddress(), next);

    // Afterwards the page is usable again, also by a screen reader.
    QVERIFY(!QAccessible::queryAccessibleInterface(gear)->state().disabled);
    pressAccessibly(peak, QAccessibleActionInterface::toggleAction());
    QTRY_VERIFY(peak->isChecked());
}

void TestSettingsDialog::keyboardComesBackToThePage()
{
    DebugLines lines;
    QToolButton *gear = page->settingsButton();
    // A keyboard user opens the sheet with the gear.
    gear->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), gear);
    QTest::keyClick(page->windowHandle(), Qt::Key_Space);
    SettingsSheet *sheet = page->settingsSheet();
    QVERIFY(sheet);
    QVERIFY(sheet->isOpen());
    QCOMPARE(QApplication::focusWidget(), sheet->hostField());

    // Closed, the sheet gives the keyboard back to where it was on the page.
    QTest::keyClick(page->windowHandle(), Qt::Key_Escape);
    QVERIFY(!sheet->isOpen());
    QCOMPARE(QApplication::focusWidget(), gear);
    QCOMPARE(lines.lines(), (QStringList { "Show Settings Dialog", "Load Preferences Start" }));

    // And the page's keys act again.
    QTest::keySequence(page->windowHandle(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QVERIFY(sheet->isOpen());
    sheet->close();
}

void TestSettingsDialog::tabStaysOnTheSheet()
{
    openSheet();
    SettingsSheet *sheet = page->settingsSheet();
    const QList<QWidget *> forward { sheet->cancelButton(), sheet->saveButton(), sheet->hostField(),
        sheet->cancelButton() };
    for (QWidget *expected : forward) {
        QTest::keyClick(page->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    const QList<QWidget *> backward { sheet->hostField(), sheet->saveButton(), sheet->cancelButton() };
    for (QWidget *expected : backward) {
        QTest::keyClick(page->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    QVERIFY(sheet->isOpen());
    sheet->close();
}

void TestSettingsDialog::saveEmptyShowsNotConnected()
{
    saveThroughSheet(QString());
    QTRY_COMPARE(page->session()->snapshot().view, ViewState::NotConnected);
    QCOMPARE(testsupport::addressAfterRestart(), QString());

    MyHomePage restarted(MyApp::title);
    QTRY_VERIFY(!restarted.isWaiting());
    QCOMPARE(restarted.session()->snapshot().view, ViewState::NotConnected);
}

enum class Focus
{
    Field,
    CancelButton,
    SaveButton
};

void TestSettingsDialog::enterPressesFocusedButton_data()
{
    QTest::addColumn<Focus>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("saves");
    QTest::addRow("Return in the field") << Focus::Field << int(Qt::Key_Return) << true;
    QTest::addRow("keypad Enter in the field") << Focus::Field << int(Qt::Key_Enter) << true;
    QTest::addRow("Return on Save") << Focus::SaveButton << int(Qt::Key_Return) << true;
    QTest::addRow("keypad Enter on Save") << Focus::SaveButton << int(Qt::Key_Enter) << true;
    QTest::addRow("Return on Cancel") << Focus::CancelButton << int(Qt::Key_Return) << false;
    QTest::addRow("keypad Enter on Cancel") << Focus::CancelButton << int(Qt::Key_Enter) << false;
}

void TestSettingsDialog::enterPressesFocusedButton()
{
    QFETCH(Focus, focus);
    QFETCH(int, key);
    QFETCH(bool, saves);
    const QString next = receiver->url() + QStringLiteral("/entered");
    openSheet();
    SettingsSheet *sheet = page->settingsSheet();
    sheet->hostField()->setText(next);
    QWidget *target = focus == Focus::Field ? static_cast<QWidget *>(sheet->hostField())
        : focus == Focus::CancelButton      ? sheet->cancelButton()
                                            : sheet->saveButton();
    // As a keyboard user gets there: Tab from the field.
    for (int tabs = 0; tabs < 2 && QApplication::focusWidget() != target; ++tabs)
        QTest::keyClick(page->windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(page->windowHandle(), Qt::Key(key));
    QVERIFY(!sheet->isOpen());
    QVERIFY(!sheet->isVisible());
    QCOMPARE(sheet->outcome(), saves ? std::optional(next) : std::optional(SettingsSheet::cancelOutcome));
    if (saves) {
        QTRY_COMPARE(page->session()->host(), next);
        QCOMPARE(testsupport::storedAddress(), next);
    } else {
        QTest::qWait(50);
        QCOMPARE(page->session()->host(), receiver->url());
        QCOMPARE(testsupport::storedAddress(), receiver->url());
    }
}

void TestSettingsDialog::passwordMaskedInDebugLineOnly()
{
    const QString secret = QStringLiteral("ws://admin:s3cr%40t@127.0.0.1:%1/monitor").arg(receiver->port());
    DebugLines lines;
    saveThroughSheet(secret);
    QTRY_COMPARE(lines.lines().size(), 4);
    QCOMPARE(lines.lines().at(2), QStringLiteral("ws://admin:***@127.0.0.1:%1/monitor").arg(receiver->port()));
    QCOMPARE(testsupport::storedAddress(), secret);
    openSheet();
    QCOMPARE(page->settingsSheet()->hostField()->text(), secret);
    page->settingsSheet()->close();
}

void TestSettingsDialog::awkwardAddressesRoundTrip_data()
{
    QTest::addColumn<QString>("address");
    QTest::addRow("spaces at both ends") << "  ws://127.0.0.1:1  ";
    QTest::addRow("commas") << "ws://127.0.0.1:1/a,b,c";
    QTest::addRow("double quotes") << "\"ws://127.0.0.1:1\"";
    QTest::addRow("single quote") << "ws://127.0.0.1:1/it's";
    QTest::addRow("equals") << "ws://127.0.0.1:1/?a=b=c";
    QTest::addRow("hash") << "#ws://127.0.0.1:1";
    QTest::addRow("semicolon") << ";ws://127.0.0.1:1;";
    QTest::addRow("backslashes") << "ws:\\\\127.0.0.1\\x\\";
    QTest::addRow("non-ASCII") << "ws://127.0.0.1:1/Zürich-☃-日本";
    QTest::addRow("leading @") << "@ws://127.0.0.1:1";
    QTest::addRow("leading @@") << "@@Variant(x)";
    QTest::addRow("section-like") << "[General]";
    QTest::addRow("percent") << "ws://127.0.0.1:1/%41%zz";
}

void TestSettingsDialog::awkwardAddressesRoundTrip()
{
    QFETCH(QString, address);
    saveThroughSheet(address);
    QCOMPARE(testsupport::addressAfterRestart(), address);
}

QUARNEL_APP_TEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
