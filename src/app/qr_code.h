// The QR code of a text, from libqrencode: its modules as a square of dark
// and light cells, without the quiet zone around it. Drawing it is the
// sheet's.
#pragma once

#include <QList>
#include <QString>

struct QrCode
{
    // Modules along one side; 0 when there is no code.
    int size = 0;
    // size * size cells, row by row; true for a dark module.
    QList<bool> dark;

    bool isNull() const { return size == 0; }
    bool isDark(int x, int y) const { return dark.at(y * size + x); }
};

// Whether this build can make QR codes at all (a build without libqrencode
// shows the addresses alone).
bool qrCodesAvailable();

// The code for `text` in byte mode at error correction level M, the
// smallest version that holds it; a null code when it cannot be made.
QrCode encodeQrCode(const QString &text);
