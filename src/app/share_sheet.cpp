/*
 * Lays out and sizes a sheet that shows addresses beside a QR code of the first one. open() sets
 * the text and the code, then calls fitToWindow(), as applyScale() does after setting the type.
 * fitToWindow() sets the card's width limit, then the code's target side, then the addresses'
 * type; the order matters because fitAddressFont() reads the first two results. QrCodeView turns
 * its target side into whole device pixels per module, and takes both its fixed size and its
 * painting from that number.
 */
#include "share_sheet.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The most of the window's height the code takes, so that the text and the
// button stay in a short window or a full screen's scaled sheet.
constexpr double qrHeightShare = 0.5;
// The most of the window's width the card takes, though fitToWindow() never limits it below half
// of panelWidth.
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
    // Rounded down to stay within the target, but raised to smallestModulePx even where that
    // exceeds it. For 29 modules, 37 with the quiet zone, a target of 240 at ratio 1 gives 6; a
    // target of 120 gives 3, raised to 6, so a side of 222.
    return std::max(smallestModulePx, int(std::floor(targetSide * ratio / modules)));
}

QSize QrCodeView::sizeHint() const
{
    if (shown.isNull())
        return QSize(0, 0);
    // Rounded up so that the far edge is not cut off: 37 modules of 8 device pixels at ratio 1.25
    // make 236.8 logical pixels, so 237.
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
    : InWindowSheet(page, parent, QStringLiteral("Share to a phone"), panelWidth)
{
    QFrame *card = panel();
    QBoxLayout *layout = cardLayout();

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
    // Taken once, before any scaling, so that scales do not compound. QFontInfo gives pixels even
    // for a font set in points.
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
    // Before the return, so that a sheet already open fits its new addresses too.
    fitToWindow();
    if (isOpen())
        return;
    closer->setDefault(true);
    cover(closer);
}

void ShareSheet::applyScale()
{
    if (scale() == 1) {
        panel()->setFont(QFont());
    } else {
        QFont text;
        text.setPixelSize(qRound(usualTextPx * scale()));
        panel()->setFont(text);
    }
    fitToWindow();
}

void ShareSheet::fitAddressFont()
{
    // An address cannot be broken into words: its type is made smaller
    // where the longest one would not fit beside the code.
    const QFrame *card = panel();
    // From the card's font each time, not the label's last one, so that the type grows back when
    // there is room.
    QFont font = card->font();
    font.setWeight(QFont::Bold);
    int px = QFontInfo(font).pixelSize();
    const QMargins margins = card->layout()->contentsMargins();
    const int spacing = std::max(0, card->layout()->spacing());
    // isHidden() rather than isVisible(): in a sheet still closed the code is not visible, yet
    // needs its room.
    const int room = card->maximumWidth() - margins.left() - margins.right() - 2 * card->frameWidth()
        - (qr->isHidden() ? 0 : qr->width() + 2 * spacing);
    const QStringList lines = addresses->text().split(u'\n');
    const auto widest = [&lines](const QFont &f) {
        int width = 0;
        for (const QString &line : lines)
            width = std::max(width, QFontMetrics(f).horizontalAdvance(line));
        return width;
    };
    // Stops at smallestAddressPx whether or not the widest line fits.
    while (px > smallestAddressPx && widest(font) > room) {
        font.setPixelSize(--px);
    }
    addresses->setFont(font);
}

void ShareSheet::fitToWindow()
{
    const QWidget *parent = parentWidget();
    // At scale 1 a window 1000 wide gives 720, one 600 wide gives 540, and one 300 wide gives 360
    // rather than 270.
    panel()->setMaximumWidth(
        std::max(panelWidth / 2, std::min(qRound(panelWidth * scale()), int(parent->width() * cardWidthShare))));
    qr->setTargetSide(std::min(qRound(qrSide * scale()), int(parent->height() * qrHeightShare)));
    fitAddressFont();
    if (layout())
        layout()->activate();
}
