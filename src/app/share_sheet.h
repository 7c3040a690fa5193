// What a phone opens while the dish view is shared, shown as a sheet inside
// the main window like the settings: the page's addresses, the QR code of
// the first, and what sharing means, over the dimmed, disabled page.
// Closing the sheet leaves sharing on.
#pragma once

#include "qr_code.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QBoxLayout;
class QFrame;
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

class ShareSheet : public QWidget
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
    // Closes the sheet, as Escape, the button and a click outside it do.
    void dismiss();
    bool isOpen() const { return opened; }

    // The type and the code times `scale`, for the dish view read from
    // further away; 1 is the sheet in a window.
    void setScale(double scale);

    QFrame *panel() const { return card; }
    QLabel *addressesLabel() const { return addresses; }
    QLabel *explanationLabel() const { return explanation; }
    QLabel *closingNoteLabel() const { return closingNote; }
    QrCodeView *qrCodeView() const { return qr; }
    QPushButton *closeButton() const { return closer; }

signals:
    // Once per opening, after the sheet is gone and the page usable again.
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void fit();
    void fitAddressFont();

    QWidget *page = nullptr;
    QFrame *card = nullptr;
    QLabel *heading = nullptr;
    QLabel *explanation = nullptr;
    QLabel *addresses = nullptr;
    QLabel *closingNote = nullptr;
    QrCodeView *qr = nullptr;
    QPushButton *closer = nullptr;

    bool opened = false;
    bool pressedOutside = false;
    QPointer<QWidget> focusBefore;
    double scaleFactor = 1;
    int usualTextPx = 0;
};
