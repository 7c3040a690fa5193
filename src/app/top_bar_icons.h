// The alignment tone's speaker, the peak hold's marker and the record's
// sheet for the top bar,
// painted here like the gear so they show with or without an icon theme.
#pragma once

#include <QColor>
#include <QIcon>

// A speaker with sound waves when checked, crossed out when not; faded when
// disabled.
QIcon speakerIcon(const QColor &color);
// A trace with its highest point held by a bar above it.
QIcon peakHoldIcon(const QColor &color);
// A sheet of ruled lines with an arrow down into it.
QIcon saveReadingsIcon(const QColor &color);
// An arrow going round a plug's pins: the connection made again.
QIcon autoReconnectIcon(const QColor &color);
// A phone with waves going out to it: the dish view shared with a phone.
QIcon shareToPhoneIcon(const QColor &color);
// An icon of one look, `paint` called for each of the top bar's icon sizes
// (16 to 64 px) when it is first asked for.
QIcon iconOf(QPixmap (*paint)(int size, const QColor &color), const QColor &color);
