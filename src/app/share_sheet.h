// What a phone opens while the dish view is shared, shown as a sheet inside
// the main window like the settings: the page's addresses, the QR code of
// the first, and what sharing means, over the dimmed, disabled page.
// Closing the sheet leaves sharing on.
#pragma once

#include "in_window_sheet.h"
#include "qr_code.h"

#include <QStringList>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QLabel;
class QPushButton;
QT_END_NAMESPACE

// A QR code drawn black on white whatever the palette (a reader needs dark
// modules on light), with its quiet zone, each module a whole number of
// device pixels.
class QrCodeView : public QWidget
{
    Q_OBJECT

public:
    // Modules of light around the code, as readers expect.
    static constexpr int quietModules = 4;
    // The smallest module in device pixels, for a phone's camera at arm's
    // length.
    static constexpr int smallestModulePx = 6;

    explicit QrCodeView(QWidget *parent = nullptr);

    void setCode(const QrCode &code);
    const QrCode &code() const { return shown; }
    // The side the drawing aims for, quiet zone included, in logical pixels;
    // it is made as large as whole modules of at least smallestModulePx
    // allow.
    void setTargetSide(int side);
    // A module's side in device pixels.
    int modulePixels() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QrCode shown;
    int targetSide = 240;
};

class ShareSheet : public InWindowSheet
{
    Q_OBJECT

public:
    // The QR code's side in a window, at scale 1: about 6 cm on a 96 dpi
    // screen.
    static constexpr int qrSide = 240;
    // The card's width where the window has room for it, at scale 1.
    static constexpr int panelWidth = 720;

    // Covers all of `parent` while open and disables `page`, which must be a
    // child of `parent` other than the sheet. Starts closed.
    ShareSheet(QWidget *page, QWidget *parent);

    // Shows the sheet with these addresses, the first one's QR code, and the
    // keyboard on the close button. Again while open: shows the new ones.
    void open(const QStringList &addresses);

    // setScale() scales the type and the code, for the dish view read from
    // further away; 1 is the sheet in a window. dismiss() closes the sheet,
    // as the button does too.

    QLabel *addressesLabel() const { return addresses; }
    QLabel *explanationLabel() const { return explanation; }
    QLabel *closingNoteLabel() const { return closingNote; }
    QrCodeView *qrCodeView() const { return qr; }
    QPushButton *closeButton() const { return closer; }

protected:
    void applyScale() override;
    void fitToWindow() override;

private:
    void fitAddressFont();

    QLabel *explanation = nullptr;
    QLabel *addresses = nullptr;
    QLabel *closingNote = nullptr;
    QrCodeView *qr = nullptr;
    QPushButton *closer = nullptr;

    int usualTextPx = 0;
};
