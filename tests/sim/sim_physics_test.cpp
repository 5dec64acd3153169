// The simulator's physics: each channel's thermistor, the device's own computation from the measured
// resistance (its B value register, its nominal resistance, the offset), thermistors spread from a
// seed, and a bath that the sensors follow with a first-order lag.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <cmath>

#include "sim_fixture.h"

using namespace sim_test;

namespace {

int Signed(int v) {
    return v >= 0x8000 ? v - 0x10000 : v;
}

long Ohms32(const QMap<int, int>& bank, int ch) {
    return (long{bank.value(0x0320 + 2 * ch)} << 16) | bank.value(0x0321 + 2 * ch);
}

// The --dump output as it is printed, registers and truth.
QString DumpText(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KTR5160_SIM_PATH), QStringList{"--dump"} + args);
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// One channel's truth line: "CH3 true 24.9600 degC R25 10000.000 ohm Bt 3950.000 K R ... reports ...".
struct Truth {
    double celsius = 0;
    double r25 = 0;
    double beta = 0;
    QString reports;
};

Truth TruthOf(const QString& dump, int channel) {
    Truth t;
    for (const QString& line : dump.split('\n')) {
        const QStringList w = line.split(' ', Qt::SkipEmptyParts);
        if (w.size() < 9 || w[0] != QStringLiteral("CH%1").arg(channel)) continue;
        t.celsius = w[w.indexOf("true") + 1].toDouble();
        t.r25 = w[w.indexOf("R25") + 1].toDouble();
        t.beta = w[w.indexOf("Bt") + 1].toDouble();
        t.reports = w[w.indexOf("reports") + 1];
    }
    return t;
}

TEST(SimPhysics, DefaultsKeepTheReadingsTheyHadBeforeThereWasAModel) {
    struct Channel {
        int fine;
        long ohms;
    } const expected[] = {{2500, 10000}, {2503, 9987},   {2496, 10018}, {2521, 9907},
                          {2387, 10517}, {-1500, 77898}, {2505, 9978},  {0xF800, 0xFFFFFFFFL}};
    const QMap<int, int> plain = SimProcess::DumpBank({"--noise", "0"});
    // The defaults given as options, and a spread of nothing, change nothing either.
    const QMap<int, int> spelled =
        SimProcess::DumpBank({"--r25", "10000", "--beta", "3950", "--r0", "10000", "--lag", "0", "--spread-r",
                              "0%", "--spread-b", "0", "--seed", "9"});
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_EQ(spelled, plain);
    for (int ch = 0; ch < 8; ++ch) {
        SCOPED_TRACE(ch + 1);
        EXPECT_EQ(plain[0x003C + ch], expected[ch].fine & 0xFFFF);
        EXPECT_EQ(Ohms32(plain, ch), expected[ch].ohms);
    }
    const QString dump = DumpText({});
    EXPECT_EQ(TruthOf(dump, 1).r25, 10000.0);
    EXPECT_EQ(TruthOf(dump, 6).beta, 3950.0);
    EXPECT_EQ(TruthOf(dump, 6).reports, "-15.00");
    EXPECT_EQ(TruthOf(dump, 8).reports, "error");
    EXPECT_TRUE(dump.contains("\ndevice R0 10000.00 ohm lag 0 s\n")) << dump.toStdString();
}

// The thermistor decides the resistance; the device's B register and nominal resistance decide what
// it makes of it. CH3's sensor is at 24.96 °C, CH6's at -15.00 °C.
TEST(SimPhysics, ThermistorAndDeviceConstantsShapeTheReading) {
    struct Case {
        QStringList args;
        int ch;
        long ohms;
        int fine;
    } const cases[] = {
        {{}, 3, 10018, 2496},
        {{"--r25", "3=10500"}, 3, 10519, 2387},                           // more ohms: reads colder
        {{"--r25", "3=10500", "--r0", "10500"}, 3, 10519, 2496},          // the device expects them
        {{"--r0", "9900"}, 3, 10018, 2473},                               // every channel's nominal
        {{"--beta", "6=4100"}, 6, 84214, -1631},                          // steeper curve, same B reg
        {{"--beta", "6=4100", "--set", "0x025D=4100"}, 6, 84214, -1500},  // the device's B agrees
        {{"--beta=3800"}, 6, 72056, -1368},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QMap<int, int> bank = SimProcess::DumpBank(c.args);
        ASSERT_FALSE(bank.isEmpty());
        EXPECT_EQ(Ohms32(bank, c.ch - 1), c.ohms);
        EXPECT_EQ(Signed(bank[0x003C + c.ch - 1]), c.fine);
        EXPECT_EQ(Signed(bank[0x0028 + c.ch - 1]), static_cast<int>(std::lround(c.fine / 10.0)));
        // A channel's own thermistor leaves the others as they were.
        if (!c.args.contains("--r0")) {
            EXPECT_EQ(bank[0x003D], 2503);
        }
    }
}

class SimPhysicsLine : public SimLine {
  protected:
    int Fine(int ch) { return Word(Frame(("01 03 00 " + Hex2(0x3B + ch) + " 00 01").c_str())); }
    long Ohms(int ch) {
        const Bytes reply = client.Ask(Frame(("01 03 03 " + Hex2(0x1E + 2 * ch) + " 00 02").c_str()));
        return reply.size() == 9
                   ? (long{reply[3]} << 24) | (long{reply[4]} << 16) | (reply[5] << 8) | reply[6]
                   : -1;
    }
    int Word(const Bytes& request) {
        const Bytes reply = client.Ask(request);
        return reply.size() == 7 ? Signed((reply[3] << 8) | reply[4]) : 1000000;
    }
    static std::string Hex2(int v) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", v);
        return text;
    }
};

// A write of a B value or an offset changes the temperature the device reports, never the resistance.
TEST_F(SimPhysicsLine, WritesMoveTheReportedTemperatureNotTheResistance) {
    Launch();
    struct Case {
        const char* write;  // without its CRC
        int ch;
        int fine;  // 0x7FFF for the error marker
    } const cases[] = {
        {"01 06 02 5D 0B B8", 6, -2552},   // B 3000
        {"01 06 01 F9 00 96", 6, -2402},   // offset +1.50 on top
        {"01 06 02 5D 0F 6E", 6, -1350},   // B 3950 again, the offset stays
        {"01 06 01 F9 FC 18", 6, -2500},   // offset -10.00
        {"01 06 02 5D 13 88", 6, -1752},   // B 5000
        {"01 06 02 5D 00 00", 6, 0x7FFF},  // B 0: no temperature to work out
        {"01 06 02 58 13 88", 1, 2500},    // at 25 °C the thermistor measures the nominal resistance
        {"01 06 01 F4 FF 9C", 1, 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        const long before = Ohms(c.ch);
        const Bytes write = Frame(c.write);
        ASSERT_EQ(Text(client.Ask(write)), Text(write));
        EXPECT_EQ(Fine(c.ch), c.fine == 0x7FFF ? Signed(0xF800) : c.fine);
        EXPECT_EQ(Ohms(c.ch), before);
    }
}

TEST(SimPhysics, SpreadFromASeedIsReproducible) {
    const QStringList spread{"--spread-r", "1%", "--spread-b", "1%"};
    const QString first = DumpText(spread + QStringList{"--seed", "7"});
    EXPECT_EQ(DumpText(spread + QStringList{"--seed=7"}), first);
    EXPECT_EQ(DumpText(spread + QStringList{"--seed", "7", "--noise", "0"}), first)
        << "the noise has an engine of its own";
    EXPECT_NE(DumpText(spread + QStringList{"--seed", "8"}), first);
    const QMap<int, int> bank = SimProcess::DumpBank(spread + QStringList{"--seed", "7"});
    QSet<double> r25s;
    bool misread = false;
    for (int ch = 1; ch <= 7; ++ch) {
        SCOPED_TRACE(ch);
        const Truth t = TruthOf(first, ch);
        EXPECT_GE(t.r25, 9900.0);
        EXPECT_LE(t.r25, 10100.0);
        EXPECT_GE(t.beta, 3910.5);
        EXPECT_LE(t.beta, 3989.5);
        r25s.insert(t.r25);
        // The resistance is the channel's own thermistor's at its true temperature.
        const double ohms = t.r25 * std::exp(t.beta * (1.0 / (t.celsius + 273.15) - 1.0 / 298.15));
        EXPECT_NEAR(Ohms32(bank, ch - 1), ohms, 0.5 + 1e-6 * ohms);
        misread = misread || std::abs(t.reports.toDouble() - t.celsius) >= 0.05;
    }
    EXPECT_EQ(r25s.size(), 7) << "every channel has a thermistor of its own";
    EXPECT_TRUE(misread) << "a device that assumes 10 kΩ and B 3950 misreads some of them";
    // Only the spread options draw: a given thermistor is spread around its own value.
    EXPECT_NEAR(TruthOf(DumpText({"--r25", "2=20000", "--spread-r", "1", "--seed", "7"}), 2).r25, 20000, 200);
}

TEST_F(SimPhysicsLine, BathMovesEveryChannelAtOnceWithoutALag) {
    Launch();
    ASSERT_TRUE(sim.Control("bath 40"));
    for (int ch = 1; ch <= 7; ++ch) EXPECT_EQ(Fine(ch), 4000) << ch;
    EXPECT_EQ(Fine(8), Signed(0xF800)) << "the open channel stays open";
    // A channel's own temperature command sets that channel's true temperature; the offset adds to it.
    ASSERT_TRUE(sim.Control("set 0x01F5 25"));
    ASSERT_TRUE(sim.Control("temp 2 -5"));
    EXPECT_EQ(Fine(2), -475);
    EXPECT_EQ(Fine(3), 4000);
    ASSERT_TRUE(sim.Control("temp 8 12.5"));
    EXPECT_EQ(Fine(8), 1250);
}

// Units on one line draw thermistors of their own from the one seed, and a bath command given to one
// unit moves that unit's channels alone.
TEST_F(SimPhysicsLine, UnitsOnOneLineHaveThermistorsAndBathsOfTheirOwn) {
    Launch({"--stations", "1-2", "--spread-r", "1%", "--seed", "7"});
    auto ohms = [&](int address) {
        const Bytes reply = client.Ask(
            ktr::CloseFrame(Bytes{static_cast<std::uint8_t>(address), 0x03, 0x03, 0x20, 0x00, 0x02}));
        return reply.size() == 9 ? (long{reply[5]} << 8) | reply[6] : -1L;
    };
    const long first = ohms(1);
    const long second = ohms(2);
    EXPECT_NE(first, second);
    ASSERT_TRUE(sim.Control("unit 2 bath 40"));
    EXPECT_EQ(ohms(1), first);
    EXPECT_LT(ohms(2), second - 3000) << "40 °C is some 4 kΩ below 25 °C";
}

// With a time constant each sensor follows the bath as 40 + (start - 40) * exp(-t / tau). The moments
// the step and each read happened are known only within the client's own times around them, so each
// reading is checked against the curve over that whole window.
TEST_F(SimPhysicsLine, SensorsFollowTheBathWithAFirstOrderLag) {
    constexpr double kTau = 0.4;
    Launch({"--lag", "0.4"});
    const int start[] = {2500, 2503, 2496, 2521, 2387, -1500, 2505};
    QElapsedTimer clock;
    clock.start();
    const double beforeStep = clock.nsecsElapsed() / 1e9;
    ASSERT_TRUE(sim.Control("bath 40"));
    const double afterStep = clock.nsecsElapsed() / 1e9;
    auto curve = [&](int s, double t) { return 4000 + (s - 4000) * std::exp(-std::max(t, 0.0) / kTau); };
    int reads = 0;
    for (double sent = 0; (sent = clock.nsecsElapsed() / 1e9) - afterStep < 1.2; ++reads) {
        const Bytes reply = client.Ask(Frame("01 03 00 3C 00 08"));
        const double received = clock.nsecsElapsed() / 1e9;
        ASSERT_EQ(reply.size(), 21u);
        for (int ch = 0; ch < 7; ++ch) {
            SCOPED_TRACE(testing::Message() << "CH" << ch + 1 << " read " << sent - afterStep << " s after");
            const int fine = Signed((reply[3 + 2 * ch] << 8) | reply[4 + 2 * ch]);
            // Every start lies below 40 °C, so the curve rises: earliest moment, lowest value.
            EXPECT_GE(fine, curve(start[ch], sent - afterStep) - 1.0);
            EXPECT_LE(fine, curve(start[ch], received - beforeStep) + 1.0);
        }
        EXPECT_EQ(reply[17], 0xF8) << "the open channel stays open";
        QThread::msleep(100);
    }
    EXPECT_GE(reads, 3);
}

}  // namespace
