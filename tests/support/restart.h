// A real restart for tests of the address store: the test program runs itself
// again as a fresh process that loads the stored address and prints it. Only
// a new process is free of what this one has read or failed to write.
#pragma once

#include "my_home_page.h"
#include "preference_store.h"
#include "test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProcess>
#include <QtTest>

namespace testsupport {

inline constexpr char loadAddressArgument[] = "--load-stored-address";

// The address a freshly started meter would load, or "<failed>".
inline QString addressAfterRestart()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(loadAddressArgument) });
    if (!child.waitForFinished(30000) || child.exitCode() != 0)
        return QStringLiteral("<child failed: %1>").arg(QString::fromLocal8Bit(child.readAllStandardError()));
    return QString::fromUtf8(QByteArray::fromBase64(child.readAllStandardOutput().trimmed()));
}

// The child's side: load through the store as the window does, print, exit.
inline int printStoredAddress()
{
    PreferenceStore store;
    QFuture<QString> load = store.getString(MyHomePage::hostKey, MyHomePage::defaultReceiverAddress);
    QFutureWatcher<QString> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<QString>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(load);
    loop.exec();
    QString address;
    try {
        address = load.result();
    } catch (const PreferenceStoreError &) {
        address = QStringLiteral("<failed>");
    }
    // Base64 keeps every character of the address intact through the pipe.
    fputs(address.toUtf8().toBase64().constData(), stdout);
    return 0;
}

} // namespace testsupport

// QUARNEL_TEST_MAIN, plus the restart child mode.
#define QUARNEL_APP_TEST_MAIN(TestObject)                                                                              \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        if (argc > 1 && qstrcmp(argv[1], testsupport::loadAddressArgument) == 0) {                                     \
            testsupport::useParentSettings();                                                                          \
            QApplication app(argc, argv);                                                                              \
            return testsupport::printStoredAddress();                                                                  \
        }                                                                                                              \
        testsupport::useTemporarySettings();                                                                           \
        QApplication app(argc, argv);                                                                                  \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
