// ktr5160-cli serve against the simulator and a real mosquitto that each test starts on a loopback
// port of its own: the topics and readings, a silent station, the broker going away and coming back,
// the last will after a kill, writes by command topic with and without --allow-writes, a replug, and
// the broker's credentials. The topics' texts and the readings' JSON are checked on their own first.
#include <signal.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <map>
#include <set>

#include "cli/serve_topics.h"
#include "cli_fixture.h"
#include "mqtt_peers.h"

namespace cli_test {
namespace {

class Serve : public CliTest {
  protected:
    void StartServe(const QStringList& args,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        serve.setProcessEnvironment(env);
        serve.start(QStringLiteral(KTR5160_CLI_PATH), args);
        ASSERT_TRUE(serve.waitForStarted(5000));
    }
    // SIGTERM, as systemd stops the service; its exit status.
    int StopServe() {
        ::kill(static_cast<pid_t>(serve.processId()), SIGTERM);
        if (!serve.waitForFinished(10000)) return -1;
        err += QString::fromUtf8(serve.readAllStandardError());
        return serve.exitStatus() == QProcess::NormalExit ? serve.exitCode() : -1;
    }
    // What the service logged so far (the wait lets the pipe be read).
    QString Err() {
        if (serve.state() == QProcess::Running) serve.waitForReadyRead(20);
        err += QString::fromUtf8(serve.readAllStandardError());
        return err;
    }
    void TearDown() override {
        if (serve.state() != QProcess::NotRunning) {
            serve.kill();
            serve.waitForFinished(2000);
        }
        CliTest::TearDown();
    }
    // The seqs of a station's readings as they came, and whether each reading is well formed.
    static std::vector<long long> Seqs(Subscriber& sub, const QString& prefix, int address) {
        std::vector<long long> seqs;
        for (const Message& m : sub.On(QStringLiteral("%1/%2/reading").arg(prefix).arg(address)))
            seqs.push_back(static_cast<long long>(m.Json().value("seq").toDouble()));
        return seqs;
    }

    QProcess serve;
    QString err;
};

// ---- the topics and the reading, without a broker ----

TEST(ServeTopics, CommandTopicsAreTakenApartAndEverythingElseIsRefusedWithItsReason) {
    const cli::ServeTopics t{"ktr5160/line1"};
    struct Case {
        const char* topic;
        int address;
        bool good;
        ktr::WriteTarget target;
        int channel;
        const char* label;
    };
    const Case cases[] = {
        {"ktr5160/line1/3/set/offset/CH2", 3, true, ktr::WriteTarget::Offset, 2, "offset CH2"},
        {"ktr5160/line1/17/set/b/CH8", 17, true, ktr::WriteTarget::BValue, 8, "B value CH8"},
        {"ktr5160/line1/3/set/b/ch1", 3, true, ktr::WriteTarget::BValue, 1, "B value CH1"},
        {"ktr5160/line1/3/set/b/CH9", 3, false, {}, 0, ""},
        {"ktr5160/line1/3/set/b/CH0", 3, false, {}, 0, ""},
        {"ktr5160/line1/3/set/address/CH1", 3, false, {}, 0, ""},
        {"ktr5160/line1/3/set/offset", 3, false, {}, 0, ""},
        {"ktr5160/line1/3/set/offset/CH1/more", 3, false, {}, 0, ""},
        {"ktr5160/line1/x/set/offset/CH1", 0, false, {}, 0, ""},
        {"ktr5160/line2/3/set/offset/CH1", 0, false, {}, 0, ""},
    };
    for (const Case& c : cases) {
        const cli::SetCommand s = cli::ParseSetTopic(t, c.topic);
        EXPECT_EQ(s.error.empty(), c.good) << c.topic << ": " << s.error;
        EXPECT_EQ(s.address, c.address) << c.topic;
        if (!c.good) continue;
        EXPECT_EQ(s.target, c.target) << c.topic;
        EXPECT_EQ(s.channel, c.channel) << c.topic;
        EXPECT_EQ(s.label, c.label) << c.topic;
    }
    EXPECT_EQ(t.Commands(), "ktr5160/line1/+/set/#");
}

TEST(ServeTopics, ThePrefixIsThePortsOwnNameAndAWildcardIsRefused) {
    EXPECT_EQ(cli::DefaultPrefix("COM3"), "ktr5160/COM3");
    EXPECT_EQ(cli::DefaultPrefix("com3"), "ktr5160/COM3");
    EXPECT_EQ(cli::DefaultPrefix("/dev/serial/by-id/usb-FTDI_FT232R_A1#B-if00-port0"),
              "ktr5160/usb-FTDI_FT232R_A1_B-if00-port0");
    EXPECT_EQ(cli::DefaultPrefix("tcp://10.0.0.5:4001"), "ktr5160/10.0.0.5_4001");
    std::string error;
    EXPECT_TRUE(cli::ValidPrefix("plant/hall2/line1", error));
    for (const char* bad : {"", "a/+/b", "a/#", "/a", "a/", "a//b"})
        EXPECT_FALSE(cli::ValidPrefix(bad, error)) << bad;
}

TEST(ServeTopics, AReadingHasEveryChannelANullWhereNotGoodAndTheStateOfThoseNotGood) {
    ktr::MeasurementRow row;
    row.station = 4;
    row.time = "2027-01-04T09:00:00.000+08:00";
    for (int k = 0; k < 8; ++k) {
        row.temperatures[k] = {ktr::Quantity::Temperatures, k + 1, 250, 25.0, ktr::ValueState::Good, 1};
        row.resistances[k] = {ktr::Quantity::Resistances, k + 1, 10000, 10000.0, ktr::ValueState::Good, 0};
    }
    row.temperatures[1].state = ktr::ValueState::ErrorMarker;  // error marker, resistance measured
    row.temperatures[2].state = ktr::ValueState::ErrorMarker;  // no thermistor
    row.resistances[2].state = ktr::ValueState::OverRange;
    row.resistances[3].state = ktr::ValueState::OverRange;  // cold: above the register's range
    row.resistances[4].state = ktr::ValueState::Missing;    // not read
    const QJsonObject o = QJsonDocument::fromJson(cli::ReadingJson(row, 7, 23104)).object();
    EXPECT_EQ(o.value("seq").toInt(), 7);
    EXPECT_EQ(o.value("time").toString(), "2027-01-04T09:00:00.000+08:00");
    EXPECT_EQ(o.value("station").toInt(), 4);
    EXPECT_EQ(o.value("id").toInt(), 23104);
    EXPECT_EQ(o.value("outcome").toString(), "ok");
    const QJsonObject t = o.value("temperature").toObject(), r = o.value("resistance").toObject();
    EXPECT_EQ(t.size(), 8);
    EXPECT_EQ(r.size(), 8);
    EXPECT_EQ(t.value("CH1").toDouble(), 25.0);
    EXPECT_TRUE(t.value("CH2").isNull());
    EXPECT_TRUE(t.value("CH3").isNull());
    EXPECT_EQ(t.value("CH4").toDouble(), 25.0);
    EXPECT_TRUE(r.value("CH3").isNull());
    EXPECT_TRUE(r.value("CH4").isNull());
    EXPECT_TRUE(r.value("CH5").isNull());
    EXPECT_EQ(o.value("state").toObject(),
              (QJsonObject{{"CH2", "error"}, {"CH3", "open"}, {"CH4", "over range"}}));
    const QJsonObject unknown = QJsonDocument::fromJson(cli::ReadingJson(row, 1, -1)).object();
    EXPECT_TRUE(unknown.value("id").isNull());
}

// ---- the service ----

constexpr char kPrefix[] = "plant/line1";

QStringList ServeArgs(const Broker& b, const QString& more = {}) {
    return Args(QStringLiteral("-p COM1 serve --stations 1-3 --interval 0.2 --topic %1 --mqtt %2 %3")
                    .arg(kPrefix, b.Url(), more));
}

QString T(const QString& rest) {
    return QStringLiteral("%1/%2").arg(kPrefix, rest);
}

// Two units answer and a third is off the line: readings of the two with their IDs, the third silent
// until it is connected, "offline" on a clean stop.
TEST_F(Serve, PublishesReadingsAndStatusesAndASilentStationUntilItAnswers) {
    Broker broker;
    ASSERT_TRUE(broker.Start()) << broker.Output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.Start(broker, QStringLiteral("%1/#").arg(kPrefix)));
    SimProcess& sim = StartSim(1, {"--station", "1", "--station", "2", "--station", "3:777:0:off"});
    StartServe(ServeArgs(broker));
    ASSERT_TRUE(sub.WaitFor([&] { return Seqs(sub, kPrefix, 2).size() >= 3; }, 15000)) << Err().toStdString();
    EXPECT_EQ(sub.Last(T("status")), "online");
    EXPECT_EQ(sub.Last(T("1/status")), "online");
    EXPECT_EQ(sub.Last(T("3/status")), "silent");
    EXPECT_TRUE(sub.WaitFor([&] { return Err().contains("station 3 does not answer"); }, 2000))
        << err.toStdString();

    const QJsonObject reading = sub.On(T("1/reading")).front().Json();
    EXPECT_EQ(reading.value("seq").toInt(), 1);
    EXPECT_EQ(reading.value("station").toInt(), 1);
    EXPECT_EQ(reading.value("id").toInt(), 23101);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"))
                    .match(reading.value("time").toString())
                    .hasMatch())
        << reading.value("time").toString().toStdString();
    EXPECT_EQ(reading.value("temperature").toObject().size(), 8);
    EXPECT_GT(reading.value("resistance").toObject().value("CH1").toDouble(), 1000.0);
    EXPECT_EQ(reading.value("state").toObject().value("CH8").toString(), "open");
    for (int a : {1, 2}) {
        const auto seqs = Seqs(sub, kPrefix, a);
        for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], static_cast<long long>(i + 1)) << a;
    }
    // The silent station is polled in every fifth cycle only, and its readings say so.
    for (const Message& m : sub.On(T("3/reading")))
        EXPECT_EQ(m.Json().value("outcome").toString(), "no reply");
    EXPECT_LT(sub.On(T("3/reading")).size(), Seqs(sub, kPrefix, 1).size());

    ASSERT_TRUE(sim.Control("unit 3 on"));
    ASSERT_TRUE(sub.WaitFor([&] { return sub.Last(T("3/status")) == "online"; }, 10000))
        << Err().toStdString();
    ASSERT_TRUE(sub.WaitFor(
        [&] {
            const auto on = sub.On(T("3/reading"));
            return !on.empty() && on.back().Json().value("outcome").toString() == "ok";
        },
        5000));
    EXPECT_EQ(sub.On(T("3/reading")).back().Json().value("id").toInt(), 777);

    EXPECT_EQ(StopServe(), 0) << err.toStdString();
    ASSERT_TRUE(sub.WaitFor([&] { return sub.Last(T("status")) == "offline"; }, 5000));
}

// The broker restarts: every reading made meanwhile waits in the service and reaches a subscriber whose
// session the broker kept, in order, none missing.
TEST_F(Serve, ABrokerRestartLosesNoReading) {
    Broker broker;
    ASSERT_TRUE(broker.Start()) << broker.Output().toStdString();
    Subscriber sub;
    ASSERT_TRUE(sub.Start(broker, QStringLiteral("%1/#").arg(kPrefix), QStringLiteral("historian")));
    StartSim(1, {"--stations", "1-2"});
    StartServe(Args(QStringLiteral("-p COM1 serve --stations 1-2 --interval 0.1 --topic %1 --mqtt %2")
                        .arg(kPrefix, broker.Url())));
    ASSERT_TRUE(sub.WaitFor([&] { return Seqs(sub, kPrefix, 2).size() >= 3; }, 15000)) << Err().toStdString();
    broker.Stop();
    QThread::msleep(2500);  // some 20 cycles while it is away
    ASSERT_TRUE(broker.Start()) << broker.Output().toStdString();
    ASSERT_TRUE(sub.WaitFor([&] { return Seqs(sub, kPrefix, 2).size() >= 40; }, 20000))
        << Err().toStdString();
    EXPECT_EQ(StopServe(), 0);
    EXPECT_TRUE(err.contains("MQTT: lost the broker")) << err.toStdString();
    for (int a : {1, 2}) {
        // At least once: a reading in flight when the broker went may come twice, never out of order.
        const auto seqs = Seqs(sub, kPrefix, a);
        std::set<long long> seen(seqs.begin(), seqs.end());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(*seen.begin(), 1);
        EXPECT_EQ(static_cast<long long>(seen.size()), *seen.rbegin()) << "station " << a << ": a gap";
        for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_GE(seqs[i], seqs[i - 1] - 20) << "station " << a;
    }
}

// A queue that overflows while the broker is away drops the oldest readings, and the seqs show it.
TEST_F(Serve, AnOverflowingQueueShowsItsGapInTheSeqs) {
    Broker broker;
    ASSERT_TRUE(broker.Start()) << broker.Output().toStdString();
    {
        Subscriber first;  // the historian's session, kept by the broker
        ASSERT_TRUE(first.Start(broker, QStringLiteral("%1/#").arg(kPrefix), QStringLiteral("historian")));
        QThread::msleep(500);
        first.Stop();
    }
    broker.Stop();
    StartSim(1, {"--stations", "1"});
    StartServe(
        Args(QStringLiteral("-p COM1 serve --stations 1 --interval 0.05 --queue 10 --topic %1 --mqtt %2")
                 .arg(kPrefix, broker.Url())));
    QThread::msleep(2000);
    ASSERT_TRUE(broker.Start());
    Subscriber sub;
    ASSERT_TRUE(sub.Start(broker, QStringLiteral("%1/#").arg(kPrefix), QStringLiteral("historian")));
    ASSERT_TRUE(sub.WaitFor([&] { return Seqs(sub, kPrefix, 1).size() >= 15; }, 15000))
        << Err().toStdString();
    EXPECT_EQ(StopServe(), 0);
    EXPECT_TRUE(err.contains("the queue is full (10 messages)")) << err.toStdString();
    const auto seqs = Seqs(sub, kPrefix, 1);
    EXPECT_GT(seqs.front(), 1) << "the oldest readings were dropped";
    for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_GT(seqs[i], seqs[i - 1]);
    EXPECT_TRUE(sub.Saw(T("1/status"), "online")) << "a status is never dropped";
}

// kill -9: the broker says "offline" for it, the last will.
TEST_F(Serve, TheLastWillSaysOfflineAfterAKill) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub;
    ASSERT_TRUE(sub.Start(broker, T("status")));
    StartSim(1, {"--stations", "1-3"});
    StartServe(ServeArgs(broker));
    ASSERT_TRUE(sub.WaitFor([&] { return sub.Last(T("status")) == "online"; }, 15000)) << Err().toStdString();
    ::kill(static_cast<pid_t>(serve.processId()), SIGKILL);
    ASSERT_TRUE(serve.waitForFinished(5000));
    ASSERT_TRUE(sub.WaitFor([&] { return sub.Last(T("status")) == "offline"; }, 10000));
    // Retained: a subscriber that comes later is told too.
    Subscriber later;
    ASSERT_TRUE(later.Start(broker, T("status")));
    EXPECT_TRUE(later.WaitFor([&] { return later.Last(T("status")) == "offline"; }, 5000));
}

// ---- the Modbus TCP gateway ----

QString Mbpoll(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("mbpoll"), args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(2000);
    }
    return QString::fromUtf8(p.readAll());
}

// The "[40]: 250" lines of an mbpoll run.
QStringList RegisterLines(const QString& out) {
    QStringList lines;
    for (const QString& line : out.split('\n'))
        if (line.startsWith('[')) lines << line.simplified();
    return lines;
}

// One master's connection: a request as hex, its answer read whole by its MBAP length.
class Master {
  public:
    bool Connect(quint16 port) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(5000);
    }
    QByteArray Ask(const char* hex, int timeoutMs = 10000) {
        m_socket.write(QByteArray::fromHex(QByteArray(hex).replace(' ', "")));
        QByteArray in;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (in.size() >= 6 && in.size() >= 6 + ((quint8(in[4]) << 8) | quint8(in[5]))) break;
            if (m_socket.state() != QAbstractSocket::ConnectedState && !m_socket.bytesAvailable()) break;
            m_socket.waitForReadyRead(50);
            in += m_socket.readAll();
        }
        return in.toHex(' ').toUpper();
    }
    bool ClosedByPeer(int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (m_socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeoutMs)
            m_socket.waitForReadyRead(50);
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

  private:
    QTcpSocket m_socket;
};

// The offsets the simulator's unit at `address` holds, read from the line after the service stopped.
QJsonObject Offsets(int address) {
    const CliRun r = RunCli(Args(QStringLiteral("-p COM1 -a %1 --json read offsets").arg(address)));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return ByChannelName(r.Json().value("offsets"));
}

TEST_F(Serve, WithoutAllowWritesACommandIsRefusedAndNothingIsSent) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub;
    ASSERT_TRUE(sub.Start(broker, QStringLiteral("%1/#").arg(kPrefix)));
    StartSim(1, {"--stations", "1-3"});
    StartServe(ServeArgs(broker));
    ASSERT_TRUE(sub.WaitFor([&] { return !sub.On(T("2/reading")).empty(); }, 15000)) << Err().toStdString();
    Publish(broker, T("2/set/offset/CH1"), "0.5");
    ASSERT_TRUE(sub.WaitFor([&] { return !sub.On(T("2/result")).empty(); }, 5000));
    const QJsonObject result = sub.On(T("2/result")).front().Json();
    EXPECT_FALSE(result.value("ok").toBool());
    EXPECT_TRUE(result.value("message").toString().contains("--allow-writes"));
    EXPECT_EQ(result.value("register").toString(), "offset CH1");
    EXPECT_EQ(result.value("value").toDouble(), 0.5);
    EXPECT_EQ(StopServe(), 0);
    EXPECT_EQ(Offsets(2).value("CH1").toDouble(), 0.0);
}

TEST_F(Serve, WithAllowWritesACommandIsWrittenAndReadBackAndAValueOutOfRangeIsNot) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub;
    ASSERT_TRUE(sub.Start(broker, QStringLiteral("%1/#").arg(kPrefix)));
    StartSim(1, {"--stations", "1-3"});
    // A command the broker kept from before is not carried out when the service subscribes.
    Publish(broker, T("2/set/offset/CH7"), "1", true);
    const quint16 port = FreePort();
    StartServe(ServeArgs(broker, QStringLiteral("--allow-writes --gateway %1").arg(port)));
    ASSERT_TRUE(
        sub.WaitFor([&] { return !sub.On(T("2/reading")).empty() && !sub.On(T("2/result")).empty(); }, 15000))
        << Err().toStdString();
    const QJsonObject retained = sub.On(T("2/result")).front().Json();
    EXPECT_FALSE(retained.value("ok").toBool());
    EXPECT_TRUE(retained.value("message").toString().contains("retained"))
        << retained.value("message").toString().toStdString();
    // The broker forgets it; the empty message that says so is no command, and has no result.
    Publish(broker, T("2/set/offset/CH7"), "", true);
    struct Case {
        const char* topic;
        const char* payload;
        bool ok;
        const char* says;
    };
    const Case cases[] = {
        {"2/set/offset/CH3", "-0.25", true, "verified"},
        {"2/set/b/CH4", "3900", true, "verified"},
        {"2/set/offset/CH5", "400", false, "out of range"},
        {"2/set/b/CH5", "0", false, "out of range"},
        {"2/set/offset/CH6", "warm", false, "not a number"},
        {"2/set/offset/CH9", "1", false, "no such write"},
    };
    std::size_t results = 1;
    for (const Case& c : cases) {
        Publish(broker, T(c.topic), c.payload);
        ASSERT_TRUE(sub.WaitFor([&] { return sub.On(T("2/result")).size() > results; }, 10000)) << c.topic;
        const QJsonObject r = sub.On(T("2/result")).at(results++).Json();
        EXPECT_EQ(r.value("ok").toBool(), c.ok)
            << c.topic << " " << r.value("message").toString().toStdString();
        EXPECT_TRUE(r.value("message").toString().contains(c.says))
            << c.topic << ": " << r.value("message").toString().toStdString();
    }
    // The readings go on after the writes, the offset in them.
    const std::size_t before = sub.On(T("2/reading")).size();
    ASSERT_TRUE(sub.WaitFor([&] { return sub.On(T("2/reading")).size() > before + 1; }, 5000));
    // With --allow-writes a master writes through the gateway too: CH8's offset, 0.50 °C.
    Master master;
    ASSERT_TRUE(master.Connect(port));
    EXPECT_EQ(master.Ask("00 21 00 00 00 06 02 06 01 FB 00 32"), "00 21 00 00 00 06 02 06 01 FB 00 32");
    EXPECT_EQ(StopServe(), 0);
    const QJsonObject offsets = Offsets(2);
    EXPECT_DOUBLE_EQ(offsets.value("CH8").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(offsets.value("CH3").toDouble(), -0.25);
    for (const char* ch : {"CH5", "CH6", "CH7"}) EXPECT_DOUBLE_EQ(offsets.value(ch).toDouble(), 0.0) << ch;
}

// The adapter unplugged and back under another COMn: every station silent meanwhile, then the readings
// go on, their seqs counting on.
TEST_F(Serve, AReplugIsSilentStationsAndTheReadingsGoOnWhereTheAdapterComesBack) {
    const QString adapter = QStringLiteral("usb-KTR_RS485_Adapter_SERVE1-if00-port0");
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub;
    ASSERT_TRUE(sub.Start(broker, QStringLiteral("%1/#").arg(kPrefix)));
    auto first = std::make_unique<SimProcess>();
    ASSERT_TRUE(first->Start(dir.Link(1), {"--noise", "0", "--stations", "1-3"}));
    ASSERT_TRUE(dir.LinkById(adapter, 1));
    StartServe(ServeArgs(broker));
    ASSERT_TRUE(sub.WaitFor([&] { return Seqs(sub, kPrefix, 3).size() >= 2; }, 15000)) << Err().toStdString();
    first.reset();
    dir.RemoveById(adapter);
    ASSERT_TRUE(sub.WaitFor(
        [&] {
            return sub.Last(T("1/status")) == "silent" && sub.Last(T("2/status")) == "silent" &&
                   sub.Last(T("3/status")) == "silent";
        },
        5000))
        << Err().toStdString();
    QThread::msleep(1000);
    const std::size_t before = Seqs(sub, kPrefix, 3).size();
    SimProcess back;
    ASSERT_TRUE(back.Start(dir.Link(2), {"--noise", "0", "--stations", "1-3"}));
    ASSERT_TRUE(dir.LinkById(adapter, 2));
    ASSERT_TRUE(sub.WaitFor([&] { return Seqs(sub, kPrefix, 3).size() >= before + 2; }, 10000))
        << Err().toStdString();
    EXPECT_EQ(sub.Last(T("3/status")), "online");
    EXPECT_EQ(sub.Last(T("status")), "online");
    EXPECT_EQ(StopServe(), 0);
    EXPECT_TRUE(err.contains("COM1 is back as COM2")) << err.toStdString();
    const auto seqs = Seqs(sub, kPrefix, 3);
    for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], static_cast<long long>(i + 1));
    EXPECT_EQ(sub.On(T("3/reading")).back().Json().value("id").toInt(), 23103);
}

// The password comes from a file or the environment, reaches the broker, and appears in no log.
TEST_F(Serve, CredentialsComeFromAFileOrTheEnvironmentAndAreNeverLogged) {
    const QString password = QStringLiteral("s3cret-Pa55");
    Broker broker(QStringLiteral("plant"), password);
    ASSERT_TRUE(broker.Start()) << broker.Output().toStdString();
    StartSim(1, {"--stations", "1"});
    QFile file(tmp.filePath(QStringLiteral("password")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((password + "\n").toUtf8());
    file.close();
    const QString base =
        QStringLiteral("-p COM1 serve --stations 1 --interval 0.2 --topic %1 --mqtt %2 --username plant ")
            .arg(kPrefix, broker.Url());
    {
        Subscriber sub;  // the broker refuses anonymous subscribers: this one sees nothing, by design
        StartServe(Args(base + "--password-file " + file.fileName()));
        QElapsedTimer t;
        t.start();
        while (!Err().contains("MQTT: connected") && t.elapsed() < 10000) serve.waitForReadyRead(100);
        EXPECT_TRUE(Err().contains("MQTT: connected")) << Err().toStdString();
        EXPECT_EQ(StopServe(), 0);
        EXPECT_FALSE(err.contains(password));
    }
    err.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KTR5160_MQTT_PASSWORD"), QStringLiteral("wrong-one"));
    StartServe(Args(base), env);
    QElapsedTimer t;
    t.start();
    while (!Err().contains("refused") && t.elapsed() < 10000) serve.waitForReadyRead(100);
    EXPECT_TRUE(Err().contains("refused")) << Err().toStdString();
    EXPECT_EQ(StopServe(), 0);
    EXPECT_FALSE(err.contains("wrong-one")) << err.toStdString();
    // Never from the command line.
    const CliRun r = RunCli(Args(base + "--password " + password));
    EXPECT_EQ(r.exitCode, 2);
}

// A certificate authority and a broker certificate for 127.0.0.1 that it signed, made with openssl.
bool MakeCertificates(const QString& dir, const QString& name) {
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    const QString ca = dir + "/" + name;
    QFile ext(dir + "/san.ext");
    if (!ext.open(QIODevice::WriteOnly)) return false;
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                "-keyout", ca + "-ca.key", "-out", ca + "-ca.crt"}) &&
           run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                ca + "-broker.key", "-out", ca + "-broker.csr"}) &&
           run({"x509", "-req", "-in", ca + "-broker.csr", "-CA", ca + "-ca.crt", "-CAkey", ca + "-ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", dir + "/san.ext", "-out", ca + "-broker.crt"});
}

// TLS to the broker, its certificate checked against --tls-ca: one of another authority is refused.
TEST_F(Serve, TlsChecksTheBrokersCertificateAgainstTheGivenAuthority) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) GTEST_SKIP() << "no openssl";
    ASSERT_TRUE(MakeCertificates(tmp.path(), QStringLiteral("plant")));
    ASSERT_TRUE(MakeCertificates(tmp.path(), QStringLiteral("other")));
    Broker broker;
    broker.SetTls(tmp.filePath(QStringLiteral("plant-broker.crt")),
                  tmp.filePath(QStringLiteral("plant-broker.key")));
    ASSERT_TRUE(broker.Start()) << broker.Output().toStdString();
    StartSim(1, {"--stations", "1"});
    const QString base =
        QStringLiteral("-p COM1 serve --stations 1 --interval 0.2 --topic %1 --mqtt mqtts://127.0.0.1:%2 ")
            .arg(kPrefix)
            .arg(broker.Port());
    auto connects = [&](const QString& ca) {
        err.clear();
        StartServe(Args(base + "--tls-ca " + tmp.filePath(ca)));
        QElapsedTimer t;
        t.start();
        while (!Err().contains("MQTT: connected") && t.elapsed() < 4000) serve.waitForReadyRead(100);
        const bool connected = Err().contains("MQTT: connected");
        EXPECT_EQ(StopServe(), 0);
        return connected;
    };
    EXPECT_TRUE(connects(QStringLiteral("plant-ca.crt"))) << err.toStdString();
    EXPECT_FALSE(connects(QStringLiteral("other-ca.crt"))) << err.toStdString();
    EXPECT_TRUE(err.contains("MQTT: cannot reach the broker")) << err.toStdString();
}

// A port that cannot be opened, a broker address that is none, a password file that is not there: the
// service does not start, and says why.
TEST_F(Serve, RefusesToStartOnBadInput) {
    StartSim(1, {"--stations", "1"});
    struct Case {
        const char* args;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {"-p COM7 serve --stations 1 --mqtt mqtt://127.0.0.1:1", 3, "COM7"},
        {"-p COM1 serve --stations 1 --mqtt http://127.0.0.1", 2, "mqtt://HOST"},
        {"-p COM1 serve --stations 1 --mqtt mqtt://127.0.0.1:99999", 2, "port"},
        {"-p COM1 serve --stations 0-3 --mqtt mqtt://127.0.0.1", 2, "--stations"},
        {"-p COM1 serve --stations 1 --mqtt mqtt://127.0.0.1 --topic a/#", 2, "--topic"},
        {"-p COM1 serve --stations 1 --mqtt mqtt://127.0.0.1 --username u --password-file /nonexistent", 8,
         "/nonexistent"},
        {"-p COM1 serve --stations 1 --mqtt mqtt://127.0.0.1 --tls-ca /nonexistent", 8, "--tls-ca"},
        {"-p COM1 serve --mqtt mqtt://127.0.0.1", 2, "--stations"},
    };
    for (const Case& c : cases) {
        const CliRun r = RunCli(Args(c.args));
        EXPECT_EQ(r.exitCode, c.exit) << c.args << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << c.args << "\n" << r.err.toStdString();
    }
    // A port that another program holds (here a watch): refused, as every command refuses it.
    QProcess watch;
    watch.start(QStringLiteral(KTR5160_CLI_PATH), Args("-p COM1 watch --interval 0.2"));
    ASSERT_TRUE(watch.waitForReadyRead(10000));
    const CliRun held = RunCli(Args("-p COM1 serve --stations 1 --mqtt mqtt://127.0.0.1:1"));
    watch.kill();
    watch.waitForFinished(2000);
    EXPECT_EQ(held.exitCode, 3) << held.err.toStdString();
    EXPECT_TRUE(held.err.contains("in use by another program")) << held.err.toStdString();
}

// mbpoll through the gateway reads what it reads on the line itself, while the service polls; a second
// master is served beside it, each answer in its own transaction id.
TEST_F(Serve, MbpollThroughTheGatewayReadsWhatItReadsOnTheLine) {
    if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        GTEST_SKIP() << "mbpoll is not installed";
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub;
    ASSERT_TRUE(sub.Start(broker, QStringLiteral("%1/#").arg(kPrefix)));
    StartSim(1, {"--stations", "1-3"});
    const QStringList registers{"-t", "4", "-0", "-1", "-o", "5", "-a", "2", "-r", "40", "-c", "8"};
    const QString onLine =
        Mbpoll(QStringList{"-m", "rtu", "-b", "9600", "-P", "none"} + registers + QStringList{dir.Link(1)});
    ASSERT_EQ(RegisterLines(onLine).size(), 8) << onLine.toStdString();

    const quint16 port = FreePort();
    StartServe(ServeArgs(broker, QStringLiteral("--gateway 127.0.0.1:%1").arg(port)));
    ASSERT_TRUE(sub.WaitFor([&] { return !sub.On(T("3/reading")).empty(); }, 15000)) << Err().toStdString();
    Master other;
    ASSERT_TRUE(other.Connect(port));
    const QString through =
        Mbpoll(QStringList{"-m", "tcp", "-p", QString::number(port)} + registers + QStringList{"127.0.0.1"});
    EXPECT_EQ(RegisterLines(through), RegisterLines(onLine)) << through.toStdString();
    // The other master: station 1's temperature CH1, answered in its own transaction id.
    const QByteArray id = other.Ask("4A 3B 00 00 00 06 01 03 00 28 00 01");
    EXPECT_TRUE(id.startsWith("4A 3B 00 00 00 05 01 03 02")) << id.toStdString();
    // The service's own polls went on meanwhile.
    const std::size_t before = sub.On(T("1/reading")).size();
    ASSERT_TRUE(sub.WaitFor([&] { return sub.On(T("1/reading")).size() > before; }, 5000));
    EXPECT_EQ(StopServe(), 0);
}

// A station that does not answer is exception 0x0B; a write without --allow-writes is refused (0x01) and
// nothing is sent; a malformed frame closes its own connection and no other.
TEST_F(Serve, TheGatewayAnswersForASilentStationRefusesWritesAndClosesOnAMalformedFrame) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    StartSim(1, {"--stations", "1-3"});
    const quint16 port = FreePort();
    StartServe(ServeArgs(broker, QStringLiteral("--gateway %1").arg(port)));
    Master a, b;
    QElapsedTimer t;
    t.start();
    while (!a.Connect(port) && t.elapsed() < 10000) QThread::msleep(100);
    ASSERT_TRUE(b.Connect(port));
    EXPECT_EQ(a.Ask("00 07 00 00 00 06 09 03 00 28 00 08"), "00 07 00 00 00 03 09 83 0B")
        << "station 9 is silent";
    EXPECT_EQ(a.Ask("00 08 00 00 00 06 02 06 01 F4 00 32"), "00 08 00 00 00 03 02 86 01") << "writes are off";
    EXPECT_EQ(a.Ask("00 09 00 00 00 06 02 03 01 F4 00 01"), "00 09 00 00 00 05 02 03 02 00 00")
        << "not written";
    EXPECT_EQ(a.Ask("00 0A 00 00 00 06 F8 03 00 28 00 01"), "00 0A 00 00 00 03 F8 83 0A") << "no unit at 248";
    // The transmitter's own exception comes through as it is.
    const QByteArray refused = a.Ask("00 0B 00 00 00 06 02 03 7F 00 00 01");
    EXPECT_TRUE(refused.startsWith("00 0B 00 00 00 03 02 83")) << refused.toStdString();

    b.Ask("47 45 54 20 2F 20 48 54 54 50 2F 31 2E 30 0D 0A", 500);  // HTTP, not Modbus TCP
    EXPECT_TRUE(b.ClosedByPeer(5000));
    EXPECT_TRUE(a.Ask("00 0C 00 00 00 06 02 03 00 28 00 01").startsWith("00 0C 00 00 00 05 02 03 02"));
    EXPECT_EQ(StopServe(), 0);
    EXPECT_TRUE(err.contains("a malformed frame")) << err.toStdString();

    // The port the gateway would take is held: the service does not start.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const CliRun r = RunCli(ServeArgs(broker, QStringLiteral("--gateway %1").arg(holder.serverPort())));
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("held by another program")) << r.err.toStdString();
}

// The manual page names every option serve --help lists.
TEST(ServeManual, DescribesEveryOptionOfServe) {
    const CliRun help = RunCli({"serve", "--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err.toStdString();
    QFile man(QStringLiteral(KTR5160_SOURCE_DIR "/packaging/man/ktr5160-cli.1"));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(man.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    const auto options =
        QRegularExpression(QStringLiteral("^\\s+(--[a-z-]+)"), QRegularExpression::MultilineOption)
            .globalMatch(help.out);
    int seen = 0;
    for (auto it = options; it.hasNext();) {
        const QString option = it.next().captured(1);
        if (option == "--help") continue;
        ++seen;
        EXPECT_TRUE(page.contains(option)) << option.toStdString() << " is not in ktr5160-cli.1";
    }
    EXPECT_GE(seen, 12) << help.out.toStdString();
    const CliRun top = RunCli({"--help"});
    EXPECT_TRUE(top.out.contains(QStringLiteral("  serve "))) << top.out.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral(".B serve")));
}

}  // namespace
}  // namespace cli_test
