// Faults of the address store: two meters saving at once, a malformed or
// unreadable settings file, and one that can be read but not written. The
// stored address must never be lost, and each fault must end as the store
// promises. Some cases run this program again as a child, like a second
// meter or a restart would.
#include "calibration_widget.h"
#include "ci_rule.h"
#include "monitor_session.h"
#include "my_app.h"
#include "my_home_page.h"
#include "restart.h"
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QFutureWatcher>
#include <QProcess>
#include <QtTest>

#include <unistd.h>

namespace {

constexpr char saveRepeatedlyArgument[] = "--save-repeatedly";
constexpr char saveOnceArgument[] = "--save-once";
constexpr char saveOverUnusableArgument[] = "--save-over-unusable";

// Waits on a local loop for `future`; only ever used in the child modes,
// which have no window to keep answering.
template <typename T> T await(QFuture<T> future)
{
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    return future.result();
}

// Child: saves `address` through the store `count` times, each save complete
// before the next, as a user saving over and over would.
int saveRepeatedly(const QString &address, int count)
{
    for (int i = 0; i < count; ++i) {
        PreferenceStore store;
        if (!await(store.setString(MyHomePage::hostKey, address)))
            return 1;
    }
    return 0;
}

// Child: a whole run of the window that saves `address` once, then reports
// what the save said and which address the view uses afterwards.
int saveOnce(const QString &address)
{
    MyHomePage page(MyApp::title);
    if (!QTest::qWaitFor([&] { return !page.isWaiting(); }, 10000))
        return 1;
    const bool saved = await(page.savePreferences(address));
    page.refreshSettings();
    if (!QTest::qWaitFor([&] { return page.session()->host() == address; }, 10000))
        return 1;
    fputs(saved ? "saved\n" : "not saved\n", stdout);
    fputs(page.session()->host().toUtf8().toBase64().append('\n').constData(), stdout);
    return 0;
}

// Child: a whole run of the window over a store it cannot load; tries to save
// and reports whether that worked and what the window shows.
int saveOverUnusable(const QString &address)
{
    MyHomePage page(MyApp::title);
    const bool saved = await(page.savePreferences(address));
    page.refreshSettings();
    // Long enough for the reload to have delivered, were it to deliver.
    QTest::qWait(200);
    fputs(saved ? "saved\n" : "not saved\n", stdout);
    fputs(page.isWaiting() && !page.calibrationWidget() ? "waiting\n" : "shown\n", stdout);
    return 0;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestStoreFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void twoMetersSavingAtOnce();
    void unusableStore_data();
    void unusableStore();
    void readOnlyStore();

private:
    // Seeds with addresses nothing will ever connect to: the address key is
    // read, but these tests only look at what the store does.
    const QString first = QStringLiteral("ws://127.0.0.1:1/first");
    const QString second = QStringLiteral("ws://127.0.0.1:2/second");
};

void TestStoreFaults::init()
{
    testsupport::clearSettings();
    QDir().mkpath(QFileInfo(testsupport::settingsFilePath()).path());
}

void TestStoreFaults::twoMetersSavingAtOnce()
{
    constexpr int saves = 200;
    QProcess a;
    QProcess b;
    a.start(QCoreApplication::applicationFilePath(), { saveRepeatedlyArgument, first, QString::number(saves) });
    b.start(QCoreApplication::applicationFilePath(), { saveRepeatedlyArgument, second, QString::number(saves) });
    QVERIFY(a.waitForFinished(120000));
    QVERIFY(b.waitForFinished(120000));
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);

    QSettings settings(testsupport::settingsFilePath(), QSettings::IniFormat);
    QCOMPARE(settings.status(), QSettings::NoError);
    QCOMPARE(settings.allKeys(), QStringList { MyHomePage::hostKey });
    const QString stored = settings.value(MyHomePage::hostKey).toString();
    QVERIFY2(stored == first || stored == second, qPrintable(stored));
    QCOMPARE(testsupport::addressAfterRestart(), stored);
}

void TestStoreFaults::unusableStore_data()
{
    QTest::addColumn<QByteArray>("content"); // of the file; empty: a folder in its place
    // What Qt 6.4 reports as FormatError; invalid UTF-8 in a value is not.
    QTest::addRow("unterminated section") << QByteArray("[General\nquarnel_host=ws://127.0.0.1:1/first\n");
    QTest::addRow("line without a value") << QByteArray("[General]\nquarnel_host\n");
    QTest::addRow("binary junk") << QByteArray("\xff\xfe\xfd\x00\x01", 5);
    QTest::addRow("a folder in place of the file") << QByteArray();
}

void TestStoreFaults::unusableStore()
{
    QFETCH(QByteArray, content);
    const QString path = testsupport::settingsFilePath();
    if (content.isEmpty()) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // A fresh process for the run: Qt caches a parsed settings file for the
    // whole process, so only a first read tells a malformed file apart.
    QProcess run;
    run.start(QCoreApplication::applicationFilePath(), { saveOverUnusableArgument, second });
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    // Waiting for good: nothing to show and no gear to change it with.
    QCOMPARE(run.readAllStandardOutput(), QByteArray("not saved\nwaiting\n"));

    // What was there is left exactly as it was.
    if (content.isEmpty())
        QVERIFY(QFileInfo(path).isDir());
    else
        QCOMPARE(fileBytes(path), content);
    QCOMPARE(testsupport::addressAfterRestart(), QStringLiteral("<failed>"));
    QDir(path).removeRecursively();
}

void TestStoreFaults::readOnlyStore()
{
    testsupport::seedAddress(first);
    const QString path = testsupport::settingsFilePath();
    const QString folder = QFileInfo(path).path();
    const QByteArray before = fileBytes(path);

    // Permissions do not stop root, so for root the folder becomes a
    // read-only mount, in a mount namespace of the child's own.
    QProcess child;
    const QStringList childArguments { saveOnceArgument, second };
    if (::geteuid() == 0) {
        if (QProcess::execute(QStringLiteral("unshare"), { "--mount", "true" }) != 0)
            QUARNEL_MISSING("the right to make a mount namespace, which root needs here to make the store's folder "
                            "read-only (permissions do not stop root)");
        child.start(QStringLiteral("unshare"),
            QStringList { "--mount", "--", "sh", "-c",
                R"(mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@")", "sh", folder,
                QCoreApplication::applicationFilePath() }
                + childArguments);
    } else {
        QFile::setPermissions(path, QFile::ReadOwner);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        child.start(QCoreApplication::applicationFilePath(), childArguments);
    }
    QVERIFY(child.waitForFinished(60000));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(child.exitCode(), 0);

    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    QCOMPARE(lines.value(0), QByteArray("not saved"));
    // In effect for the run that made it...
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(lines.value(1))), second);
    // ...and gone after a restart, with the file untouched.
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(testsupport::addressAfterRestart(), first);
}

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], testsupport::loadAddressArgument) == 0) {
        QApplication app(argc, argv);
        return testsupport::printStoredAddress();
    }
    if (argc > 3 && qstrcmp(argv[1], saveRepeatedlyArgument) == 0) {
        QCoreApplication app(argc, argv);
        return saveRepeatedly(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    }
    if (argc > 2 && qstrcmp(argv[1], saveOverUnusableArgument) == 0) {
        QApplication app(argc, argv);
        return saveOverUnusable(QString::fromLocal8Bit(argv[2]));
    }
    if (argc > 2 && qstrcmp(argv[1], saveOnceArgument) == 0) {
        QApplication app(argc, argv);
        return saveOnce(QString::fromLocal8Bit(argv[2]));
    }
    testsupport::useTemporarySettings();
    QApplication app(argc, argv);
    TestStoreFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store_faults.moc"
