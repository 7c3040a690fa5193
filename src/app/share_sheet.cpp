#include "share_sheet.h"

#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int headingPx = 20;
const QColor scrim(0, 0, 0, 128);
// The most of the window's height the code takes, so that the text and the
// button stay in a short window or a full screen's scaled sheet.
constexpr double qrHeightShare = 0.5;
constexpr double cardWidthShare = 0.9;
// The smallest the addresses' type goes to fit beside the code.
constexpr int smallestAddressPx = 9;

const QString explanationText = QStringLiteral(
    "Open this address in a phone's browser on the same network to see the dish view there, live. While sharing "
    "is on, anyone on this network who has the address can watch; nobody can change anything.");
const QString closingNoteText
    = QStringLiteral("Closing this sheet does not stop sharing: W or the phone in the top bar stops it.");
const QString noAddressText = QStringLiteral(
    "This computer has no network address a phone could reach. Connect it to the phone's network, then switch "
    "sharing off and on again.");

} // namespace

QrCodeView::QrCodeView(QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(QStringLiteral("QR code of the address"));
}

void QrCodeView::setCode(const QrCode &code)
{
    shown = code;
    setFixedSize(sizeHint());
    update();
}

void QrCodeView::setTargetSide(int side)
{
    targetSide = side;
    setFixedSize(sizeHint());
    update();
}

int QrCodeView::modulePixels() const
{
    if (shown.isNull())
        return 0;
    const int modules = shown.size + 2 * quietModules;
    const double ratio = devicePixelRatioF();
    return std::max(smallestModulePx, int(std::floor(targetSide * ratio / modules)));
}

QSize QrCodeView::sizeHint() const
{
    if (shown.isNull())
        return QSize(0, 0);
    const int side = int(std::ceil((shown.size + 2 * quietModules) * modulePixels() / devicePixelRatioF()));
    return QSize(side, side);
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    if (shown.isNull())
        return;
    QPainter painter(this);
    // In device pixels, so that every module is whole and all alike.
    const double ratio = devicePixelRatioF();
    painter.scale(1 / ratio, 1 / ratio);
    const int module = modulePixels();
    const int side = (shown.size + 2 * quietModules) * module;
    painter.fillRect(QRect(0, 0, side, side), Qt::white);
    const int origin = quietModules * module;
    for (int y = 0; y < shown.size; ++y) {
        for (int x = 0; x < shown.size; ++x) {
            if (shown.isDark(x, y))
                painter.fillRect(QRect(origin + x * module, origin + y * module, module, module), Qt::black);
        }
    }
}

ShareSheet::ShareSheet(QWidget *page, QWidget *parent)
    : QWidget(parent)
    , page(page)
{
    Q_ASSERT(page && page->parentWidget() == parent);
    hide();
    parent->installEventFilter(this);

    card = new QFrame(this);
    card->setFrameShape(QFrame::StyledPanel);
    card->setFrameShadow(QFrame::Raised);
    card->setAutoFillBackground(true);
    card->setMaximumWidth(panelWidth);
    card->setAccessibleName(QStringLiteral("Share to a phone"));

    auto *around = new QGridLayout(this);
    around->setRowStretch(0, 1);
    around->setRowStretch(2, 1);
    around->addWidget(card, 1, 0);

    auto *layout = new QVBoxLayout(card);
    heading = new QLabel(QStringLiteral("Share to a phone"), card);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(headingPx);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    // The code on the left, what to do with it on the right: a landscape
    // window has more room across than down.
    auto *row = new QHBoxLayout;
    qr = new QrCodeView(card);
    row->addWidget(qr, 0, Qt::AlignTop);
    auto *words = new QVBoxLayout;
    explanation = new QLabel(explanationText, card);
    explanation->setWordWrap(true);
    words->addWidget(explanation);
    addresses = new QLabel(card);
    addresses->setTextFormat(Qt::PlainText);
    // Selectable, to be copied into a message to the phone.
    addresses->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    addresses->setAccessibleName(QStringLiteral("Address to open on the phone"));
    words->addWidget(addresses);
    closingNote = new QLabel(closingNoteText, card);
    closingNote->setWordWrap(true);
    words->addWidget(closingNote);
    words->addStretch();
    row->addLayout(words, 1);
    layout->addLayout(row);

    closer = new QPushButton(QStringLiteral("Close"), card);
    closer->setAutoDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(closer);
    layout->addLayout(buttons);
    connect(closer, &QPushButton::clicked, this, &ShareSheet::dismiss);
    usualTextPx = QFontInfo(card->font()).pixelSize();
}

void ShareSheet::open(const QStringList &pageAddresses)
{
    if (pageAddresses.isEmpty()) {
        addresses->setText(noAddressText);
        qr->setCode({});
        qr->hide();
    } else {
        addresses->setText(pageAddresses.join(u'\n'));
        qr->setCode(encodeQrCode(pageAddresses.constFirst()));
        qr->setVisible(!qr->code().isNull());
    }
    if (opened) {
        fit();
        return;
    }
    opened = true;
    pressedOutside = false;
    QWidget *focused = window()->focusWidget();
    focusBefore = page->isAncestorOf(focused) ? focused : nullptr;
    fit();
    setGeometry(parentWidget()->rect());
    raise();
    show();
    closer->setDefault(true);
    closer->setFocus(Qt::OtherFocusReason);
    page->setEnabled(false);
}

void ShareSheet::dismiss()
{
    if (opened)
        hide();
}

void ShareSheet::setScale(double scale)
{
    if (!(scale > 0) || scale == scaleFactor)
        return;
    scaleFactor = scale;
    QFont headingFont = heading->font();
    headingFont.setPixelSize(qRound(headingPx * scale));
    heading->setFont(headingFont);
    if (scale == 1) {
        card->setFont(QFont());
    } else {
        QFont text;
        text.setPixelSize(qRound(usualTextPx * scale));
        card->setFont(text);
    }
    fit();
}

void ShareSheet::fitAddressFont()
{
    // An address cannot be broken into words: its type is made smaller
    // where the longest one would not fit beside the code.
    QFont font = card->font();
    font.setWeight(QFont::Bold);
    int px = QFontInfo(font).pixelSize();
    const QMargins margins = card->layout()->contentsMargins();
    const int spacing = std::max(0, card->layout()->spacing());
    const int room = card->maximumWidth() - margins.left() - margins.right() - 2 * card->frameWidth()
        - (qr->isHidden() ? 0 : qr->width() + 2 * spacing);
    const QStringList lines = addresses->text().split(u'\n');
    const auto widest = [&lines](const QFont &f) {
        int width = 0;
        for (const QString &line : lines)
            width = std::max(width, QFontMetrics(f).horizontalAdvance(line));
        return width;
    };
    while (px > smallestAddressPx && widest(font) > room) {
        font.setPixelSize(--px);
    }
    addresses->setFont(font);
}

void ShareSheet::fit()
{
    const QWidget *parent = parentWidget();
    card->setMaximumWidth(
        std::max(panelWidth / 2, std::min(qRound(panelWidth * scaleFactor), int(parent->width() * cardWidthShare))));
    qr->setTargetSide(std::min(qRound(qrSide * scaleFactor), int(parent->height() * qrHeightShare)));
    fitAddressFont();
    if (layout())
        layout()->activate();
}

void ShareSheet::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!opened || !isHidden())
        return;
    opened = false;
    page->setEnabled(true);
    if (focusBefore)
        focusBefore->setFocus(Qt::OtherFocusReason);
    else if (QWidget *focused = window()->focusWidget(); isAncestorOf(focused))
        focused->clearFocus();
    focusBefore.clear();
    emit finished();
}

bool ShareSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        fit();
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void ShareSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), scrim);
}

void ShareSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ShareSheet::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    pressedOutside = !card->geometry().contains(event->position().toPoint());
}

void ShareSheet::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    const QPoint at = event->position().toPoint();
    if (pressedOutside && rect().contains(at) && !card->geometry().contains(at))
        dismiss();
    pressedOutside = false;
}

void ShareSheet::wheelEvent(QWheelEvent *event)
{
    event->accept();
}
