// Shared pieces of the test programs: a private settings location, capture of
// the debug lines, and status messages in the receiver's format.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace testsupport {

// Points the per-user settings at a fresh temporary folder. Call before the
// first QSettings is made (the test main does).
void useTemporarySettings();
QString settingsFilePath();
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

// A status message with the given members under packet.rx; an undefined
// value leaves the member out.
QByteArray statusMessage(
    const QJsonValue &mer, const QJsonValue &demodState = 4, const QJsonValue &frequency = 1296000000);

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
