// The meter's side of the phone page's browser test: a monitor session fed
// by a scripted receiver on loopback, its snapshots published by a phone
// share on 127.0.0.1. The test drives it with one command a line on standard
// input and reads its answers on standard output:
//
//   mer TENTHS [STATE]   a status message (STATE the demodulator's, 4 = lock)
//   burst COUNT TENTHS   COUNT such messages at once
//   text TEXT            TEXT as it is, one text message
//   close                the receiver ends the connection in order
//   connect              the session connects to the receiver again (answered
//                        once the receiver has the connection)
//   nodata               the session is pointed at a port where nothing listens
//   peak on|off          peak hold
//   share stop|start     the share stops, or starts again (a new token)
//   log on|off           "published MS MER" after each snapshot the share is given,
//                        MS the machine clock's milliseconds since the epoch
//
// Each command is answered "ok" once done; "page URL" follows every start of
// the share, "viewers N" every change in the number of viewers.
#include "monitor_server.h"
#include "monitor_session.h"
#include "phone_share.h"
#include "status_messages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

double epochMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

class Harness : public QObject
{
public:
    Harness()
        : share(this, options())
    {
        connect(&session, &monitor::MonitorSession::snapshotChanged, this, [this](const monitor::MonitorSnapshot &s) {
            share.publish(s);
            if (logging)
                say("published " + QByteArray::number(epochMs(), 'f', 3) + ' ' + s.dish.mer.toUtf8());
        });
        connect(&share, &share::PhoneShare::viewerCountChanged, this,
            [](int viewers) { say("viewers " + QByteArray::number(viewers)); });
        connect(&input, &QSocketNotifier::activated, this, &Harness::readInput);
    }

    bool begin()
    {
        if (!receiver.listen()) {
            say("error the receiver could not listen");
            return false;
        }
        receiverPort = receiver.port();
        session.setHost(receiver.url());
        return startShare();
    }

private:
    static share::ShareOptions options()
    {
        share::ShareOptions o;
        o.address = QHostAddress::LocalHost;
        return o;
    }

    bool startShare()
    {
        if (!share.start()) {
            say("error " + share.errorString().toUtf8());
            return false;
        }
        const QStringList pages = share.pageAddresses();
        say("page " + (pages.isEmpty() ? QByteArray() : pages.first().toUtf8()));
        return true;
    }

    void readInput()
    {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            // The test has gone: so does the harness.
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, qsizetype(got));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (!line.isEmpty())
                run(line);
        }
    }

    void run(const QByteArray &line)
    {
        const qsizetype space = line.indexOf(' ');
        const QByteArray command = space < 0 ? line : line.left(space);
        const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
        const QList<QByteArray> words = rest.split(' ');
        if (command == "mer") {
            const int state = words.size() > 1 ? words[1].toInt() : 4;
            receiver.sendText(testsupport::statusMessage(words[0].toInt(), state));
        } else if (command == "burst") {
            const int count = words[0].toInt();
            const int tenths = words.value(1).toInt();
            for (int i = 0; i < count; ++i)
                receiver.sendText(testsupport::statusMessage(tenths));
        } else if (command == "text") {
            receiver.sendText(rest);
        } else if (command == "close") {
            receiver.close(ws::CloseCode::Normal);
        } else if (command == "connect") {
            if (!receiverListening && !receiver.listen(receiverPort)) {
                say("error the receiver could not listen again");
                return;
            }
            receiverListening = true;
            connect(&receiver, &MonitorServer::connected, this, &Harness::connected, Qt::SingleShotConnection);
            session.setHost(receiver.url());
            return;
        } else if (command == "nodata") {
            receiverListening = false;
            receiver.stopListening();
            receiver.abort();
            session.setHost(QStringLiteral("ws://127.0.0.1:1"));
        } else if (command == "peak") {
            session.setPeakHold(rest == "on");
        } else if (command == "share") {
            if (rest == "stop")
                share.stop();
            else if (!startShare())
                return;
        } else if (command == "log") {
            logging = rest == "on";
        } else {
            say("error unknown command " + command);
            return;
        }
        say("ok");
    }

    void connected() { say("ok"); }

    MonitorServer receiver;
    quint16 receiverPort = 0;
    bool receiverListening = true;
    monitor::MonitorSession session;
    share::PhoneShare share;
    QSocketNotifier input { STDIN_FILENO, QSocketNotifier::Read };
    QByteArray pending;
    bool logging = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Harness harness;
    if (!harness.begin())
        return 1;
    return app.exec();
}
