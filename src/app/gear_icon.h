// The settings gear of the top bar, painted here so it shows on any machine,
// with or without an icon theme.
#pragma once

#include <QColor>
#include <QIcon>

QIcon gearIcon(const QColor &color);
