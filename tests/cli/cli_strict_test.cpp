// ktr5160-cli's refusals: in English, naming the argument and what it allows, before anything is sent;
// and the statuses of a scan of an absent port and of a line-setting write the unit did not keep.
#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "cli_fixture.h"

namespace cli_test {
namespace {

// No CJK character (the window's texts) in a message meant for a technician at a terminal.
bool English(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x2E80) return false;
    return true;
}

// Every request the simulator received, from its log.
int RequestsLogged(const QString& log) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return QString::fromUtf8(f.readAll()).count(QRegularExpression(QStringLiteral("\\bRX\\b")));
}

TEST_F(CliTest, RefusalsNameTheArgumentAndWhatItAllowsBeforeAnythingIsSent) {
    const QString log = tmp.filePath("sim.log");
    StartSim(1, {"--log", log});
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"read",
         "read: WHAT is missing: temps, res, offsets, b, module, id, address, baud, parity, stop or all"},
        {"read everything",
         "read: WHAT: temps, res, offsets, b, module, id, address, baud, parity, stop or all, "
         "not everything"},
        {"read id extra", "read: unexpected argument: extra"},
        {"read temps --channel 9", "read: --channel: a channel from 1 to 8, not 9"},
        {"bogus",
         "'bogus' is no command: give read, write, backup, restore, watch, scan, cal, history, commission, "
         "reference or serve"},
        {"write", "write: no command: give offset, offsets, b, bs, address, baud, parity or stop"},
        {"write offset", "write offset: CHANNEL is missing: CH1..CH8"},
        {"write offsets 1 2 3", "write offsets: VALUES takes 8 values (eight offsets in °C, CH1 first"},
        {"write offset CH1 400", "offset CH1: 400 °C is out of range: an offset is -327.68 to 327.67 °C"},
        {"write offset CH1 abc", "offset CH1: 'abc' is not a number"},
        {"write offsets 0 0 0 0 0 0 0 -400", "offset CH8: -400 °C is out of range"},
        {"write b CH1 -5", "B value CH1: -5 K is out of range: a B value is 1 to 65535 K"},
        {"write b CH1 0", "B value CH1: 0 K is out of range"},
        {"write b CH1 0.4", "B value CH1: 0.4 K is out of range"},
        {"write b CH1 65536", "B value CH1: 65536 K is out of range"},
        {"write bs 3950 3950 3950 3950 3950 3950 3950 -1", "B value CH8: -1 K is out of range"},
        {"write address 0", "write address: N: a station address from 1 to 247, not 0"},
        {"write address 248", "a station address from 1 to 247, not 248"},
        {"write address 256", "a station address from 1 to 247, not 256"},
        {"write baud 43000",
         "write baud: 43000 bit/s is not supported by the transmitter; the transmitter "
         "runs at 600, 1200"},
        {"write baud 1234", "write baud: the transmitter has no rate 1234 bit/s"},
        {"write parity foo", "write parity: PARITY: none, odd or even, not foo"},
        {"--stop 3 read id", "--stop: 1 or 2, not 3"},
        {"--timeout 0 read id", "--timeout: a time-out in whole ms from 1 to 60000, not 0"},
        {"-r 4294967297 read id", "--retries: a whole number of retries from 0 to 10, not 4294967297"},
        {"-a 256 read id", "--address: a station address from 0 to 255"},
        {"watch --interval nan", "watch: --interval: a number of seconds from 0 to 86400, not nan"},
        {"watch --interval inf", "not inf"},
        {"watch --interval -1", "not -1"},
        {"watch --count -1",
         "watch: --count: a whole number of cycles from 0 to 1000000000 (0: until "
         "interrupted), not -1"},
        {"watch --count 99999999999999999999", "not 99999999999999999999"},
        {"watch --count 1.5", "not 1.5"},
    };
    for (const Case& c : cases) {
        const CliRun r = RunCli(Args(QStringLiteral("-p COM1 ") + c.args), 5000);
        EXPECT_EQ(r.exitCode, 2) << c.args << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << c.args << ": " << r.err.toStdString();
        EXPECT_TRUE(English(r.err)) << c.args << ": " << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("0.000000")) << c.args << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.args << ": " << r.out.toStdString();
        // With --json the same refusal is the error object on standard output, whichever part refused.
        const CliRun j = RunCli(Args(QStringLiteral("-p COM1 --json ") + c.args), 5000);
        const QJsonObject e = j.Json().value("error").toObject();
        EXPECT_EQ(j.exitCode, 2) << c.args;
        EXPECT_EQ(e.value("exit"), QJsonValue(2)) << c.args << ": " << j.out.toStdString();
        EXPECT_EQ(e.value("kind"), QJsonValue("usage error")) << c.args;
        EXPECT_TRUE(e.value("message").toString().contains(QString::fromUtf8(c.message))) << c.args;
    }
    EXPECT_EQ(RequestsLogged(log), 0) << "a refused command sent a request";
}

TEST_F(CliTest, AValueFinerThanItsRegisterIsWrittenRoundedAndSaidSo) {
    StartSim(1);
    struct Case {
        const char* write;
        const char* read;
        const char* key;
        QJsonValue expected;  // what CH1 holds afterwards
        const char* note;     // "" when nothing was rounded
    };
    const Case cases[] = {
        {"write offset CH1 0.005", "read offsets", "offsets", 0,
         "offset CH1: 0.005 °C rounded to 0.00 °C, the register's step is 0.01 °C"},
        {"write offset CH1 -0.155", "read offsets", "offsets", -0.16,
         "offset CH1: -0.155 °C rounded to -0.16 °C"},
        {"write offset CH1 0.15", "read offsets", "offsets", 0.15, ""},
        {"write b CH1 3950.4", "read b", "b_values", 3950, "B value CH1: 3950.4 K rounded to 3950 K"},
        {"write bs 3380.5 1 1 1 1 1 1 1", "read b", "b_values", 3380,
         "B value CH1: 3380.5 K rounded to 3380 K"},
        // Above 32767 the register holds the value unsigned: accepted and read back as written.
        {"write b CH1 40000", "read b", "b_values", 40000, ""},
        {"write b CH1 65535", "read b", "b_values", 65535, ""},
    };
    for (const Case& c : cases) {
        const CliRun w = RunCli(Args(QStringLiteral("-p COM1 --json ") + c.write));
        ASSERT_EQ(w.exitCode, 0) << c.write << ": " << w.err.toStdString();
        EXPECT_TRUE(w.Json().value("verified").toBool()) << c.write << ": " << w.out.toStdString();
        if (*c.note)
            EXPECT_TRUE(w.Json().value("note").toString().startsWith(QString::fromUtf8(c.note)))
                << c.write << ": " << w.out.toStdString();
        else
            EXPECT_FALSE(w.Json().contains("note")) << c.write << ": " << w.out.toStdString();
        const QJsonValue held =
            ChannelValue(RunCli(Args(QStringLiteral("-p COM1 --json ") + c.read)).Json().value(c.key), "CH1");
        EXPECT_EQ(held, c.expected) << c.write;
    }
    const CliRun text = RunCli(Args("-p COM1 write offset CH2 0.005"));
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.contains("offset CH2: 0.005 °C rounded to 0.00 °C")) << text.out.toStdString();
}

// A fake transmitter over TCP that answers any one single-register write with exception 03.
TEST_F(CliTest, AnExceptionReplyIsNamedInEnglish) {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 tcp = probe.serverPort();
    probe.close();
    const QString script = tmp.filePath("exception.sh");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("head -c 8 >/dev/null; printf '\\001\\206\\003\\002\\141'; sleep 1\n");
    f.close();
    QProcess fake;
    fake.start(QStringLiteral("socat"), {QStringLiteral("tcp-listen:%1,bind=127.0.0.1,reuseaddr").arg(tcp),
                                         QStringLiteral("SYSTEM:sh ") + script});
    ASSERT_TRUE(fake.waitForStarted(5000));
    for (int i = 0; i < 250; ++i) {
        QTcpServer taken;
        if (!taken.listen(QHostAddress::LocalHost, tcp)) break;
        taken.close();
        QThread::msleep(20);
    }
    const CliRun r = RunCli({"-p", QStringLiteral("tcp://127.0.0.1:%1").arg(tcp), "-t", "2000", "-r", "0",
                             "write", "b", "CH1", "3000"});
    fake.kill();
    fake.waitForFinished(2000);
    EXPECT_EQ(r.exitCode, 6) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("exception 03 (illegal data value)")) << r.err.toStdString();
    EXPECT_TRUE(English(r.err)) << r.err.toStdString();
}

TEST_F(CliTest, ScanOfAnAbsentPortIsAPortError) {
    StartSim(1, {"--silent"});
    struct Case {
        const char* args;
        int exitCode;
    };
    const Case cases[] = {
        {"scan --ports COM4 --rates 9600", 3},       // no such port: nothing was searched
        {"scan --ports COM1,COM4 --rates 9600", 3},  // one asked for is absent, nothing found
        {"scan --ports COM1 --rates 9600", 4},       // searched, nothing answered
    };
    for (const Case& c : cases) {
        const CliRun r = RunCli(Args(QStringLiteral("-t 100 --json ") + c.args));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << ": " << r.err.toStdString();
        const QJsonObject o = r.Json();
        EXPECT_EQ(o.value("error").toObject().value("exit"), QJsonValue(c.exitCode)) << c.args;
        EXPECT_TRUE(o.value("devices").toArray().isEmpty()) << c.args;
    }
    EXPECT_TRUE(RunCli(Args("scan --ports COM4")).err.contains("COM4: no such port"));
}

// A unit that echoes a baud rate write but keeps its rate answers at the old rate: what it holds
// there is the write's result, not "no reply".
TEST_F(CliTest, ALineSettingTheUnitDidNotKeepIsAVerificationFailure) {
    StartSim(1, {"--ignore-writes"});
    const CliRun r = RunCli(Args("-p COM1 -t 200 --json write baud 19200"));
    EXPECT_EQ(r.exitCode, 7) << r.err.toStdString();
    const QJsonObject v = r.Json().value("values").toArray().at(0).toObject();
    EXPECT_EQ(v.value("written"), QJsonValue(19200)) << r.out.toStdString();
    EXPECT_EQ(v.value("value"), QJsonValue(9600)) << r.out.toStdString();
    EXPECT_TRUE(r.Json().value("note").toString().contains("still answers at 9600 bit/s"))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("verification failure")) << r.err.toStdString();
    // The unit is still there at its own rate.
    EXPECT_EQ(RunCli(Args("-p COM1 --json read baud")).Json().value("baud"), QJsonValue(9600));
}

// With --json a failure is the error object on standard output, beside the report it spoils (a write's,
// a restore's, a scan's) or as the last JSON line of a watch.
TEST_F(CliTest, WithJsonEveryFailureCarriesTheErrorObject) {
    StartSim(1, {"--ignore-writes"});
    StartSim(2, {"--silent"});
    const QString backup = tmp.filePath("same-unit.json");
    QFile f(backup);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"format":"ktr5160-backup","version":1,"id":23100,"offsets":[0.5,0,0,0,0,0,0,0],)"
            R"("b_values":[3950,3950,3950,3950,3950,3950,3950,3950]})");
    f.close();
    struct Case {
        QStringList args;
        int exitCode;
        const char* kind;
    };
    const Case cases[] = {
        {Args("-p COM1 write b CH1 3000"), 7, "verification failure"},
        {QStringList{"-p", "COM1", "restore", backup}, 7, "verification failure"},
        {Args("-p COM2 -t 100 -r 0 read id"), 4, "no reply"},
        {Args("-p COM2 -t 100 -r 0 watch --interval 0 --count 2"), 4, "no reply"},
        {Args("-p COM9 read id"), 3, "port error"},
        {Args("-p COM9 watch"), 3, "port error"},
        {Args("-t 100 scan --ports COM2 --rates 9600"), 4, "no reply"},
    };
    for (const Case& c : cases) {
        const CliRun r = RunCli(QStringList{"--json"} + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        // The whole output, or for JSON lines the last line, is one JSON object holding "error".
        const QStringList lines = r.out.trimmed().split('\n');
        QJsonObject o = r.Json();
        if (o.isEmpty() && !lines.isEmpty()) o = QJsonDocument::fromJson(lines.last().toUtf8()).object();
        const QJsonObject e = o.value("error").toObject();
        EXPECT_EQ(e.value("exit"), QJsonValue(c.exitCode))
            << c.args.join(' ').toStdString() << ": " << r.out.toStdString();
        EXPECT_EQ(e.value("kind"), QJsonValue(c.kind)) << c.args.join(' ').toStdString();
        EXPECT_FALSE(e.value("message").toString().isEmpty()) << c.args.join(' ').toStdString();
    }
}

// Where the serial layer's QSerialPort keeps the lock file of the device behind a link; "" if none.
QString LockFileOf(const QString& link) {
    QString name = QFileInfo(link).canonicalFilePath().mid(5);  // "/dev/pts/3" -> "pts/3"
    name.replace('/', '_');
    for (const char* d : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
        const QString f = QStringLiteral("%1/LCK..%2").arg(QLatin1String(d), name);
        if (QFileInfo::exists(f)) return f;
    }
    return {};
}

// Polls `log` until it holds `text`; false after `ms`.
bool LogShows(const QString& log, const QString& text, int ms) {
    for (QElapsedTimer t; !t.isValid() || t.elapsed() < ms; QThread::msleep(10)) {
        if (!t.isValid()) t.start();
        QFile f(log);
        if (f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(text)) return true;
    }
    return false;
}

// SIGINT, SIGTERM and SIGHUP end a command at once, also while a silent device is waited for, and
// leave the port free: its lock file is gone and the next command opens it.
TEST_F(CliTest, ASignalEndsTheCommandAtOnceAndReleasesThePort) {
    StartSim(1, {"--silent"});
    struct Case {
        const char* args;
        int exitCode;  // watch ends as it always has when interrupted; the others as interrupted
    };
    const Case cases[] = {{"read id", 1}, {"write b CH1 3000", 1}, {"watch --interval 0", 0}};
    for (const Case& c : cases) {
        for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
            QProcess p;
            p.start(QStringLiteral(KTR5160_CLI_PATH),
                    Args(QStringLiteral("-p COM1 -t 20000 -r 0 ") + c.args));
            ASSERT_TRUE(p.waitForStarted(5000));
            QString lock;
            for (int i = 0; i < 300 && lock.isEmpty(); ++i, QThread::msleep(10))
                lock = LockFileOf(dir.Link(1));
            ASSERT_FALSE(lock.isEmpty()) << c.args << ": the port was never locked";
            QThread::msleep(100);  // well into the wait for the silent device
            QElapsedTimer t;
            t.start();
            ::kill(static_cast<pid_t>(p.processId()), signo);
            ASSERT_TRUE(p.waitForFinished(5000)) << c.args;
            EXPECT_LT(t.elapsed(), 1500) << c.args << " took " << t.elapsed() << " ms after signal " << signo;
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.args;
            EXPECT_EQ(p.exitCode(), c.exitCode) << c.args << " signal " << signo;
            EXPECT_TRUE(p.readAllStandardError().contains("interrupted")) << c.args;
            EXPECT_FALSE(QFileInfo::exists(lock)) << c.args << ": " << lock.toStdString() << " left behind";
        }
    }
    EXPECT_EQ(RunCli(Args("-p COM1 -t 100 -r 0 read id")).exitCode, 4) << "the port is not free";
}

// A signal that comes the moment the port is locked, before anything is sent (the command held there by
// its test seam), still ends the command as interrupted and removes the lock file.
TEST_F(CliTest, ASignalJustAfterThePortIsLockedStillReleasesThePort) {
    const QString log = tmp.filePath("sim.log");
    StartSim(1, {"--log", log});
    const QString marker = tmp.filePath("locked");
    for (const char* args : {"read id", "write b CH1 3000"}) {
        for (const int signo : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(testing::Message() << args << ", signal " << signo);
            QFile::remove(marker);
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("KTR5160_TEST_PAUSE_LOCKED"), marker);
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(KTR5160_CLI_PATH), Args(QStringLiteral("-p COM1 -t 2000 -r 0 ") + args));
            ASSERT_TRUE(p.waitForStarted(5000));
            for (int i = 0; i < 1000 && !QFileInfo::exists(marker); ++i) QThread::msleep(10);
            ASSERT_TRUE(QFileInfo::exists(marker)) << "the command never reached its pause";
            const QString lock = LockFileOf(dir.Link(1));
            ASSERT_FALSE(lock.isEmpty()) << "the port is not locked at the pause";
            ::kill(static_cast<pid_t>(p.processId()), signo);
            ASSERT_TRUE(p.waitForFinished(5000));
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 1);
            EXPECT_TRUE(p.readAllStandardError().contains("interrupted"));
            EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString() << " left behind";
        }
    }
    EXPECT_EQ(RequestsLogged(log), 0) << "a request went out after the signal";
    EXPECT_EQ(RunCli(Args("-p COM1 -t 1000 -r 0 read id")).exitCode, 0) << "the port is not free";
}

// An interrupted restore says which registers were written.
TEST_F(CliTest, AnInterruptedRestoreSaysWhatWasWritten) {
    const QString backup = tmp.filePath("unit.json");
    QFile f(backup);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"format":"ktr5160-backup","version":1,"id":23100,"offsets":[0.5,0,0,0,0,0,0,0],)"
            R"("b_values":[3380,3950,3950,3950,3950,3950,3950,3950]})");
    f.close();
    struct Case {
        const char* request;  // interrupted once the device has been sent this
        const char* said;
    };
    const Case cases[] = {
        {"RX 00 03 00 21", "nothing was written"},
        {"RX 00 10 01 F4",
         "the offsets (0x01F4 to 0x01FB) may or may not have been written, the B values "
         "(0x0258 to 0x025F) were not"},
        {"RX 00 10 02 58",
         "the offsets (0x01F4 to 0x01FB) were written; the B values (0x0258 to 0x025F) "
         "may or may not have been written"},
    };
    int port = 2;
    for (const Case& c : cases) {
        const QString log = tmp.filePath(QStringLiteral("sim%1.log").arg(port));
        StartSim(port, {"--delay", "500", "--log", log});
        QProcess p;
        p.start(QStringLiteral(KTR5160_CLI_PATH),
                {"-p", QStringLiteral("COM%1").arg(port), "-t", "5000", "restore", backup});
        ASSERT_TRUE(p.waitForStarted(5000));
        ASSERT_TRUE(LogShows(log, c.request, 10000)) << c.request;
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.said))) << c.request << ": " << err.toStdString();
        ++port;
    }
}

}  // namespace
}  // namespace cli_test
