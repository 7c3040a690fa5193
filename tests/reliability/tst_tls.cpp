// wss: the view talks TLS only to a receiver whose certificate checks out.
// The certificates are made for each run with openssl in a temporary folder
// (or made beforehand by scripts/lib/make-tls-certificates, where this
// program cannot run openssl, and named by QUARNEL_TLS_CERTS);
// the test trusts its own CA through the process-wide default configuration,
// exactly as a system CA would be trusted, and the view ignores no TLS error.
#include "calibration_widget.h"
#include "ci_rule.h"
#include "receiver_connection.h"
#include "session_and_view.h"
#include "test_support.h"
#include "web_socket.h"
#include "web_socket_server.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLibrary>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace monitor;
using monitor::ViewState;

class TestTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void certificates_data();
    void certificates();

private:
    // Runs openssl in the temporary folder; fails the test on an error.
    bool openssl(const QStringList &arguments);
    // Makes a key and a certificate for the receiver, signed by the CA or by
    // itself, valid for `days` (negative: already expired).
    bool makeServerCertificate(const QString &name, const QString &host, bool selfSigned, int days);
    // Copies the keys and certificates made beforehand in `made` into the
    // temporary folder.
    bool takeCertificates(const QString &made);

    QTemporaryDir folder;
};

bool TestTls::openssl(const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(arguments.join(u' ')), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool TestTls::makeServerCertificate(const QString &name, const QString &host, bool selfSigned, int days)
{
    const QString san = host.front().isDigit() ? QStringLiteral("IP:") + host : QStringLiteral("DNS:") + host;
    QFile extensions(folder.filePath(name + QStringLiteral(".ext")));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=" + san.toLatin1()
        + "\nbasicConstraints=CA:FALSE\n"
          "extendedKeyUsage=serverAuth\n");
    extensions.close();

    if (!openssl({ "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-subj", "/CN=" + host,
            "-out", name + ".csr" }))
        return false;
    // An expired certificate needs dates in the past, which `openssl x509`
    // cannot set before 3.4; `openssl ca` can.
    if (days < 0) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QFile config(folder.filePath(QStringLiteral("ca.cnf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("[ca]\ndefault_ca=local\n[local]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\n"
                     "default_md=sha256\npolicy=any\ncopy_extensions=none\n[any]\ncommonName=supplied\n");
        config.close();
        QFile(folder.filePath(QStringLiteral("index.txt"))).open(QIODevice::WriteOnly);
        QFile serial(folder.filePath(QStringLiteral("serial")));
        if (!serial.open(QIODevice::WriteOnly))
            return false;
        serial.write("1000\n");
        serial.close();
        return openssl({ "ca", "-batch", "-config", "ca.cnf", "-in", name + ".csr", "-out", name + ".crt", "-cert",
            "ca.crt", "-keyfile", "ca.key", "-extfile", name + ".ext", "-notext", "-startdate",
            now.addDays(2 * days).toString("yyyyMMddhhmmss'Z'"), "-enddate",
            now.addDays(days).toString("yyyyMMddhhmmss'Z'") });
    }
    QStringList sign { "x509", "-req", "-in", name + ".csr", "-out", name + ".crt", "-extfile", name + ".ext", "-days",
        QString::number(days) };
    sign += selfSigned ? QStringList { "-key", name + ".key" }
                       : QStringList { "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial" };
    return openssl(sign);
}

bool TestTls::takeCertificates(const QString &made)
{
    const QDir from(made);
    const QStringList files
        = from.entryList({ QStringLiteral("*.crt"), QStringLiteral("*.key") }, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        qWarning("no certificates or keys in %s", qPrintable(made));
        return false;
    }
    for (const QString &file : files) {
        if (!QFile::copy(from.filePath(file), folder.filePath(file)))
            return false;
    }
    return true;
}

void TestTls::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(QSslSocket::supportsSsl());
    // A Windows build finds no openssl to run (and under Wine only Linux's,
    // which it cannot wait for: QProcess sees it gone at once), so the
    // Windows leg makes the same files beforehand.
    const QString made = QDir::fromNativeSeparators(qEnvironmentVariable("QUARNEL_TLS_CERTS"));
    if (!made.isEmpty()) {
        QVERIFY(takeCertificates(made));
    } else {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QUARNEL_MISSING("openssl on PATH to make the test certificates with (Debian: openssl), or "
                            "QUARNEL_TLS_CERTS naming a folder of them made beforehand");
        QVERIFY(openssl({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
            "-days", "2", "-subj", "/CN=Quarnel test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign" }));
        QVERIFY(makeServerCertificate(QStringLiteral("good-ip"), QStringLiteral("127.0.0.1"), false, 2));
        QVERIFY(makeServerCertificate(QStringLiteral("good-name"), QStringLiteral("localhost"), false, 2));
        QVERIFY(makeServerCertificate(QStringLiteral("self-signed"), QStringLiteral("127.0.0.1"), true, 2));
        QVERIFY(makeServerCertificate(QStringLiteral("expired"), QStringLiteral("127.0.0.1"), false, -1));
        QVERIFY(makeServerCertificate(QStringLiteral("other-host"), QStringLiteral("receiver.example"), false, 2));
    }

    const QList<QSslCertificate> ca = QSslCertificate::fromPath(folder.filePath(QStringLiteral("ca.crt")));
    QCOMPARE(ca.size(), 1);
#ifdef Q_OS_WIN
    // Wine 8.0's Schannel can do neither side of this test, as seen with a
    // probe of each: Qt's Schannel backend looks up a server's own
    // certificate with CertFindChainInStore, a stub there, so no receiver
    // can present one; and it hands Schannel the trusted CA as a PKCS#12
    // without a key, which Wine's PFXImportCertStore (GnuTLS) cannot import,
    // so a certificate from the test's CA is refused for want of its issuer.
    if (QLibrary::resolve(QStringLiteral("ntdll"), "wine_get_version"))
        QSKIP("under Wine 8.0 Schannel cannot run this test: CertFindChainInStore is a stub, so a TLS server "
              "cannot present its certificate (\"The certificate provided cannot be used for a server\"), and "
              "PFXImportCertStore fails on certificates without a key, so the test's CA cannot be trusted (\"The "
              "issuer certificate could not be found\")");
#endif
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(ca);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

void TestTls::certificates_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("host"); // what the view connects to
    QTest::addColumn<bool>("accepted");
    QTest::addRow("from the trusted CA, IP address") << "good-ip"
                                                     << "127.0.0.1" << true;
    QTest::addRow("from the trusted CA, host name") << "good-name"
                                                    << "localhost" << true;
    QTest::addRow("self-signed") << "self-signed"
                                 << "127.0.0.1" << false;
    QTest::addRow("expired") << "expired"
                             << "127.0.0.1" << false;
    QTest::addRow("for another host") << "other-host"
                                      << "127.0.0.1" << false;
}

void TestTls::certificates()
{
    QFETCH(QString, certificate);
    QFETCH(QString, host);
    QFETCH(bool, accepted);

    QFile keyFile(folder.filePath(certificate + QStringLiteral(".key")));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QList<QSslCertificate> chain
        = QSslCertificate::fromPath(folder.filePath(certificate + QStringLiteral(".crt")));
    QCOMPARE(chain.size(), 1);
    if (certificate == QLatin1String("expired"))
        QVERIFY(chain.front().expiryDate() < QDateTime::currentDateTimeUtc());

    QSslConfiguration serverTls = QSslConfiguration::defaultConfiguration();
    serverTls.setLocalCertificate(chain.front());
    serverTls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    serverTls.setPeerVerifyMode(QSslSocket::VerifyNone);
    ws::WebSocketServer server(ws::WebSocketServer::Mode::Secure);
    server.setSslConfiguration(serverTls);
    server.setSupportedSubprotocols({ QStringLiteral("monitor") });
    int handshakes = 0;
    connect(&server, &ws::WebSocketServer::newConnection, this, [&] {
        while (ws::WebSocket *client = server.nextPendingConnection()) {
            ++handshakes;
            client->setParent(&server);
            client->sendTextMessage(QString::fromUtf8(testsupport::statusMessage(142)));
        }
    });
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    testsupport::SessionAndView meter;
    const CalibrationWidget &widget = meter.widget;
    meter.session.setHost(QStringLiteral("wss://%1:%2").arg(host).arg(server.serverPort()));
    if (accepted) {
        QTRY_COMPARE(meter.session.snapshot().view, ViewState::Readouts);
        QCOMPARE(widget.merLabel()->text(), QStringLiteral("14.20 dB"));
        QCOMPARE(handshakes, 1);
    } else {
        // The refusal ends the connection as an error; nothing gets through.
        QTRY_VERIFY(!meter.session.connection().socket());
        QCOMPARE(meter.session.snapshot().view, ViewState::NoData);
        QCOMPARE(widget.statusLabel()->text(), QStringLiteral("No Data Received"));
        // Under it, which address was refused and why.
        const QString reason = widget.reasonLabel()->text();
        QVERIFY2(reason.contains(QLatin1String(": TLS certificate refused: ")), qPrintable(reason));
        QVERIFY2(reason.startsWith(QLatin1String("wss://")), qPrintable(reason));
        QCOMPARE(meter.session.snapshot().presented, 0u);
        QCOMPARE(handshakes, 0);
    }
}

QUARNEL_TEST_MAIN(TestTls)
#include "tst_tls.moc"
