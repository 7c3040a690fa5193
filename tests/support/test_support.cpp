#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

namespace testsupport {

namespace {

QTemporaryDir *settingsRoot = nullptr;
QStringList captured;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        captured.append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void useTemporarySettings()
{
    settingsRoot = new QTemporaryDir;
    qputenv("XDG_CONFIG_HOME", settingsRoot->path().toLocal8Bit());
}

QString settingsFilePath()
{
    return settingsRoot->path() + QStringLiteral("/Quarnel/DishCalibration.conf");
}

void clearSettings()
{
    const QString path = settingsFilePath();
    QFileInfo info(path);
    if (info.isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

void seedAddress(const QString &address)
{
    QSettings settings(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quarnel"), QStringLiteral("DishCalibration"));
    settings.setValue(QStringLiteral("quarnel_host"), address);
}

QString storedAddress()
{
    QSettings settings(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quarnel"), QStringLiteral("DishCalibration"));
    return settings.value(QStringLiteral("quarnel_host")).toString();
}

DebugLines::DebugLines()
{
    captured.clear();
    previousHandler = qInstallMessageHandler(captureHandler);
}

DebugLines::~DebugLines()
{
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QStringList DebugLines::lines() const
{
    return captured;
}

void DebugLines::clear()
{
    captured.clear();
}

QByteArray statusMessage(const QJsonValue &mer, const QJsonValue &demodState, const QJsonValue &frequency)
{
    QJsonObject rx;
    if (!mer.isUndefined())
        rx.insert(QStringLiteral("mer"), mer);
    if (!demodState.isUndefined())
        rx.insert(QStringLiteral("demod_state"), demodState);
    if (!frequency.isUndefined())
        rx.insert(QStringLiteral("frequency"), frequency);
    rx.insert(QStringLiteral("symbolrate"), 27500000);
    QJsonObject packet { { QStringLiteral("rx"), rx }, { QStringLiteral("type"), QStringLiteral("status") } };
    return QJsonDocument(QJsonObject { { QStringLiteral("packet"), packet } }).toJson(QJsonDocument::Compact);
}

} // namespace testsupport
