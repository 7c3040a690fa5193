// Shared pieces of the test programs: a private settings location, capture of
// the debug lines, and (from status_messages.h) status messages in the
// receiver's format.
#pragma once

#include "status_messages.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace testsupport {

// Points the per-user settings at a private place: a fresh temporary folder
// on Linux; on Windows, where the store is the registry, a key of its own
// that stands in for HKEY_CURRENT_USER in this process and is removed at
// exit. Call before the first QSettings is made (the test main does).
void useTemporarySettings();
// For a child process of a test program: the same private place as the
// parent's (on Linux the inherited environment already gives it).
void useParentSettings();
// Whether the private store can be made unreadable and unwritable (a
// settings file can; the registry cannot, from inside the test).
bool canBlockSettings();
QString settingsFilePath();
// Whether loading or saving has written anything to the store.
bool settingsStored();
// Removes the settings file so that the next window starts from nothing.
void clearSettings();
// Writes the receiver address as a previous run would have.
void seedAddress(const QString &address);
// What the backing file holds now, read afresh.
QString storedAddress();

// Collects the debug lines written while it lives.
class DebugLines
{
public:
    DebugLines();
    ~DebugLines();
    QStringList lines() const;
    void clear();
};

} // namespace testsupport

// Like QTEST_MAIN, with the settings kept in a temporary folder.
#define QUARNEL_TEST_MAIN(TestObject)                                                                                  \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        testsupport::useTemporarySettings();                                                                           \
        QApplication app(argc, argv);                                                                                  \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
