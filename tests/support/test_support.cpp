/*
 * Gives a test program a settings store of its own and records its debug messages. On Windows a
 * uniquely named registry key takes the place of HKEY_CURRENT_USER; elsewhere XDG_CONFIG_HOME
 * points at a temporary folder. Both reach child processes through the environment, so the store
 * has to be set up before a child starts or a QSettings is made. Seeding and reading then use
 * ordinary QSettings objects, which land there.
 */
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#ifdef Q_OS_WIN
#include <QUuid>

#include <cstdlib>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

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

#ifdef Q_OS_WIN
// The registry key that stands in for HKEY_CURRENT_USER, relative to the
// real one, handed to child processes through the environment.
constexpr char storeKeyVariable[] = "QUARNEL_TEST_STORE_KEY";
HKEY storeKey = nullptr;
QString ownedStoreKey;

const wchar_t *wide(const QString &text)
{
    // The pointer goes into the string's own buffer, so it is valid only while `text` lives
    // unchanged.
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// Every later use of HKEY_CURRENT_USER in this process, QSettings' among
// them, lands in `path` instead.
void redirectCurrentUser(const QString &path)
{
    // Creating opens the key if it already exists, which is how a child process joins its parent's
    // store.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &storeKey, nullptr)
            != ERROR_SUCCESS
        || RegOverridePredefKey(HKEY_CURRENT_USER, storeKey) != ERROR_SUCCESS)
        qFatal("cannot redirect HKEY_CURRENT_USER to %s", qPrintable(path));
}

void removeOwnedStoreKey()
{
    // The override goes first: with it in place, the delete below would look for the key inside
    // itself.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(storeKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, wide(ownedStoreKey));
    // Fails, as it should, while another test program still has its key there.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QuarnelTests");
}
#endif

} // namespace

void useTemporarySettings()
{
#ifdef Q_OS_WIN
    ownedStoreKey = QStringLiteral("Software\\QuarnelTests\\%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    qputenv(storeKeyVariable, ownedStoreKey.toUtf8());
    redirectCurrentUser(ownedStoreKey);
    // Registered here and not in useParentSettings, so a child that exits leaves its parent's
    // store alone.
    std::atexit(removeOwnedStoreKey);
#else
    settingsRoot = new QTemporaryDir;
    qputenv("XDG_CONFIG_HOME", settingsRoot->path().toLocal8Bit());
#endif
}

void useParentSettings()
{
#ifdef Q_OS_WIN
    const QString path = qEnvironmentVariable(storeKeyVariable);
    if (path.isEmpty())
        qFatal("%s is not set: not started by a test program", storeKeyVariable);
    redirectCurrentUser(path);
#endif
}

bool canBlockSettings()
{
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}

QString settingsFilePath()
{
    // Empty on Windows and in a process that has not called useTemporarySettings, as settingsRoot
    // is null there.
    return settingsRoot ? settingsRoot->path() + QStringLiteral("/Quarnel/DishCalibration.conf") : QString();
}

bool settingsStored()
{
#ifdef Q_OS_WIN
    QSettings settings(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quarnel"), QStringLiteral("DishCalibration"));
    return !settings.allKeys().isEmpty();
#else
    return QFile::exists(settingsFilePath());
#endif
}

void clearSettings()
{
#ifdef Q_OS_WIN
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quarnel");
#else
    const QString path = settingsFilePath();
    QFileInfo info(path);
    // A test may have put a folder here to make loading fail, and QFile::remove does not delete
    // folders.
    if (info.isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
#endif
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
    // One instance at a time: a second would save captureHandler as its own predecessor, and a
    // message would then call it without end.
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

} // namespace testsupport
