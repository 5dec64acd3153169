// The simulator's deliberate misbehaviour, from its options and from its control FIFO at run time.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>
#include <functional>

#include "sim_fixture.h"

using namespace sim_test;

namespace {

const char* const kRequest = "01 03 00 28 00 01";
const char* const kReply = "01 03 02 00 FA";

bool CrcGood(const Bytes& b) {
    return ktr::CheckCRC(b, static_cast<std::int16_t>(b.size()));
}

Bytes Concat(const std::vector<Burst>& bursts) {
    Bytes all;
    for (const Burst& b : bursts) all.insert(all.end(), b.bytes.begin(), b.bytes.end());
    return all;
}

class SimFaults : public SimLine {};

TEST_F(SimFaults, EachFaultOption) {
    const Bytes reply = Frame(kReply);
    struct Case {
        QStringList args;
        std::function<void(const std::vector<Burst>&)> check;
    } cases[] = {
        {{"--split", "250"},
         [&](const std::vector<Burst>& got) {
             ASSERT_EQ(got.size(), 2u);
             EXPECT_EQ(Text(Concat(got)), Text(reply));
             EXPECT_GE(got[1].atMs - got[0].atMs, 200);
         }},
        {{"--bad-crc"},
         [&](const std::vector<Burst>& got) {
             const Bytes all = Concat(got);
             ASSERT_EQ(all.size(), reply.size());
             EXPECT_TRUE(std::equal(reply.begin(), reply.end() - 2, all.begin()));
             EXPECT_FALSE(CrcGood(all));
         }},
        {{"--delay", "300"},
         [&](const std::vector<Burst>& got) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_EQ(Text(got[0].bytes), Text(reply));
             EXPECT_GE(got[0].atMs, 300);
         }},
        {{"--twice"},
         [&](const std::vector<Burst>& got) {
             ASSERT_EQ(got.size(), 2u);
             EXPECT_EQ(Text(got[0].bytes), Text(reply));
             EXPECT_EQ(Text(got[1].bytes), Text(reply));
         }},
        {{"--silent"}, [&](const std::vector<Burst>& got) { EXPECT_TRUE(got.empty()); }},
        {{"--oversize", "4"},
         [&](const std::vector<Burst>& got) {
             const Bytes all = Concat(got);
             ASSERT_EQ(all.size(), reply.size() + 4);
             EXPECT_TRUE(std::equal(reply.begin(), reply.end() - 2, all.begin()));
             EXPECT_TRUE(CrcGood(all));
         }},
        {{"--one-byte"}, [&](const std::vector<Burst>& got) { EXPECT_EQ(Text(Concat(got)), "01"); }},
        {{"--split", "0", "--delay", "100", "--twice"},
         [&](const std::vector<Burst>& got) {
             EXPECT_EQ(Text(Concat(got)), Text(reply) + " " + Text(reply));
             ASSERT_FALSE(got.empty());
             EXPECT_GE(got[0].atMs, 100);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Launch(c.args);
        ASSERT_TRUE(client.Send(Frame(kRequest)));
        c.check(client.ReceiveBursts(3000, kSilenceMs));
        sim.Stop();
        EXPECT_EQ(sim.ExitCode(), 0);
    }
}

// A unit that leaves the line after its Nth write answers that write, then nothing.
TEST_F(SimFaults, LeaveAfterWritesTakesTheUnitOffAfterItsLastWrite) {
    Launch({"--leave-after-writes", "2"});
    const Bytes write = Frame("01 06 01 F4 00 00");  // CH1's offset, as it is
    EXPECT_EQ(Text(client.Ask(write)), Text(write));
    EXPECT_EQ(Text(client.Ask(Frame(kRequest))), Text(Frame(kReply))) << "a read is no write";
    EXPECT_EQ(Text(client.Ask(write)), Text(write));
    EXPECT_TRUE(client.Ask(Frame(kRequest), kSilenceMs).empty());
    EXPECT_TRUE(client.Ask(write, kSilenceMs).empty());
    sim.Stop();
    EXPECT_EQ(sim.ExitCode(), 0);
}

// At 300 bit/s each half of a 37-byte reply takes over 600 ms on the line, which the silence
// between the bursts must not include.
TEST_F(SimFaults, SplitLeavesExactlyTheGapBetweenTheBursts) {
    for (const int gapMs : {100, 400}) {
        SCOPED_TRACE(gapMs);
        Launch({"--baud", "300", "--split", QString::number(gapMs)}, 300);
        ASSERT_TRUE(client.Send(Frame("01 03 03 20 00 10")));
        const std::vector<Burst> got = client.ReceiveBursts(5000, kSilenceMs + 400);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].bytes.size() + got[1].bytes.size(), 37u);
        EXPECT_GE(got[0].atMs, got[0].bytes.size() * 10 * 1000.0 / 300 - 1.0) << "the first half's line time";
        // Less only by how late this end read the first half on a busy machine; the line time of a
        // half (over 600 ms) taken out of the gap would show far below.
        EXPECT_GE(got[1].atMs - got[0].atMs, gapMs - 50);
        EXPECT_LE(got[1].atMs - got[0].atMs, gapMs + 250);
        sim.Stop();
    }
}

TEST_F(SimFaults, FloodArrivesWhenAClientOpensThenRequestsAreAnswered) {
    ASSERT_TRUE(sim.Start(Link(), {"--noise", "0", "--flood", "30000"}));
    QThread::msleep(200);  // no client yet: nothing may be sent
    ASSERT_TRUE(client.Open(Link()));
    EXPECT_EQ(client.Receive(5000, 300).size(), 30000u);
    EXPECT_EQ(Text(client.Ask(Frame(kRequest))), Text(Frame(kReply)));
}

TEST_F(SimFaults, ControlCommandsChangeBehaviourWithoutARestart) {
    Launch();
    const Bytes reply = Frame(kReply);
    ASSERT_TRUE(sim.Control("fault silent"));
    EXPECT_TRUE(client.Ask(Frame(kRequest), kSilenceMs).empty());
    ASSERT_TRUE(sim.Control("fault twice"));
    EXPECT_EQ(Text(client.Ask(Frame(kRequest))), Text(reply) + " " + Text(reply));
    ASSERT_TRUE(sim.Control("fault split 200"));
    ASSERT_TRUE(client.Send(Frame(kRequest)));
    EXPECT_EQ(client.ReceiveBursts(3000, kSilenceMs).size(), 2u) << "fault replaces the one before";
    ASSERT_TRUE(sim.Control("fault none"));
    EXPECT_EQ(Text(client.Ask(Frame(kRequest))), Text(reply));

    // A channel set through either view reads back in both; 0xF800 opens it.
    ASSERT_TRUE(sim.Control("set 0x0028 300"));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 28 00 01"))), Text(Frame("01 03 02 01 2C")));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 3C 00 01"))), Text(Frame("01 03 02 0B B8")));
    ASSERT_TRUE(sim.Control("set 60 63488"));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 28 00 01"))), Text(Frame("01 03 02 F8 00")));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 03 20 00 02"))), Text(Frame("01 03 04 FF FF FF FF")));
    ASSERT_TRUE(sim.Control("set 0x0050 10000"));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 3C 00 01"))), Text(Frame("01 03 02 09 C4")));

    // A step of one channel by temperature or by resistance: every view of it follows, and the
    // resistance lies where the B-parameter curve (B 3950, R25 10 kΩ) puts it.
    ASSERT_TRUE(sim.Control("temp 3 31.25"));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 3E 00 01"))), Text(Frame("01 03 02 0C 35")));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 2A 00 01"))), Text(Frame("01 03 02 01 39")));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 52 00 01"))), Text(Frame("01 03 02 1D C2")));
    // The sensor's temperature is held to 0.01 °C, so 100000 Ω reads back as 100023 Ω (-19.15 °C).
    ASSERT_TRUE(sim.Control("ohms 2 100000"));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 03 22 00 02"))), Text(Frame("01 03 04 00 01 86 B7")));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 3D 00 01"))), Text(Frame("01 03 02 F8 85")));
    ASSERT_TRUE(sim.Control("open 4"));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 2B 00 01"))), Text(Frame("01 03 02 F8 00")));
    ASSERT_TRUE(sim.Control("temp 4 25"));
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 2B 00 01"))), Text(Frame("01 03 02 00 FA")));

    ASSERT_TRUE(sim.Control("flood 64"));
    EXPECT_EQ(client.Receive(3000, 300).size(), 64u);

    for (const char* refused :
         {"fault bogus", "fault delay", "fault twice 3", "set 0x0005 1", "jump", "temp 9 25", "temp 0 25",
          "temp 1 abc", "temp 1 400", "ohms 1 0", "ohms 1 1e5", "open"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(sim.Control(refused));
    }
    EXPECT_EQ(Text(client.Ask(Frame(kRequest))), Text(Frame("01 03 02 00 FA")));

    ASSERT_TRUE(sim.Control("quit"));
    ASSERT_TRUE(sim.WaitForExit());
    EXPECT_EQ(sim.ExitCode(), 0);
    EXPECT_FALSE(QFileInfo(Link()).isSymLink());
}

// A refused command says what is allowed and changes nothing: the channel still reads as before.
TEST_F(SimFaults, RefusedControlCommandsNameTheAllowedRange) {
    // CH3 reads 10.00 °C above its sensor; a temperature command's range is the sensor's all the same.
    Launch({"--set", "0x01F6=1000"});
    const char* const ch3Fine = "01 03 00 3E 00 01";
    const char* const ch3Ohms = "01 03 03 24 00 02";
    const std::string fine = Text(client.Ask(Frame(ch3Fine)));
    const std::string ohms = Text(client.Ask(Frame(ch3Ohms)));
    ASSERT_EQ(fine, Text(Frame("01 03 02 0D A8"))) << "24.96 + 10.00";
    struct Case {
        const char* line;
        const char* reason;
    } cases[] = {
        {"temp 3 -274",
         "temp needs CELSIUS from -273.14 to 327.67, got '-274': below absolute zero (-273.15)"},
        {"temp 3 -273.15",
         "temp needs CELSIUS from -273.14 to 327.67, got '-273.15': below absolute zero (-273.15)"},
        {"temp 3 99999", "temp needs CELSIUS from -273.14 to 327.67, got '99999'"},
        {"temp 3 abc", "temp needs CELSIUS from -273.14 to 327.67, got 'abc'"},
        {"temp 9 25", "temp needs CH from 1 to 8, got '9'"},
        {"temp 3", "usage: temp CH CELSIUS"},
        {"bath -274", "bath needs CELSIUS from -273.14 to 327.67, got '-274': below absolute zero (-273.15)"},
        {"bath 25 1", "usage: bath CELSIUS"},
        {"ohms 3 0", "ohms needs OHMS from 1 to 4294967294, got '0'"},
        {"ohms 3 1e5", "ohms needs OHMS from 1 to 4294967294, got '1e5'"},
        {"set 40 70000", "set needs VALUE from -32768 to 65535 (0xFFFF), got '70000'"},
        {"set 0x10000 1", "set needs REG from 0 to 65535 (0xFFFF), got '0x10000'"},
        {"set 0x0005 1", "register 5 is not mapped"},
        {"set 0x003E -30000", "the sensor would be at -310.00 degC, not above absolute zero (-273.15)"},
        {"flood 0", "flood needs BYTES from 1 to 10000000, got '0'"},
        {"noise 2", "noise needs 0 or 1, got '2'"},
        {"quit now", "usage: quit"},
        {"fault delay", "fault delay needs MS from 0 to 60000, got ''"},
        {"jump", "unknown command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_FALSE(sim.Control(c.line));
        EXPECT_TRUE(sim.Output().contains(QByteArray("control failed: ") + c.line + ": " + c.reason + "\n"))
            << sim.Output().toStdString();
    }
    EXPECT_EQ(Text(client.Ask(Frame(ch3Fine))), fine);
    EXPECT_EQ(Text(client.Ask(Frame(ch3Ohms))), ohms);
    // The lowest reading the range names is taken, and the sensor's resistance is then at the
    // curve's far end rather than 0 Ω.
    ASSERT_TRUE(sim.Control("temp 3 -273.14"));
    EXPECT_EQ(Text(client.Ask(Frame(ch3Ohms))), Text(Frame("01 03 04 FF FF FF FE")));
}

TEST_F(SimFaults, NoiseStaysWithinTwoHundredthsOfADegree) {
    ASSERT_TRUE(sim.Start(Link(), {"--seed", "42"}));
    ASSERT_TRUE(client.Open(Link()));
    bool varied = false;
    int previous = -1;
    for (int i = 0; i < 10; ++i) {
        const Bytes got = client.Ask(Frame("01 03 00 3C 00 01"));
        ASSERT_EQ(got.size(), 7u);
        const int centi = (got[3] << 8) | got[4];
        EXPECT_NEAR(centi, 2500, 2);
        varied = varied || (previous >= 0 && centi != previous);
        previous = centi;
    }
    EXPECT_TRUE(varied);
    // The open channel has no noise to show.
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 2F 00 01"))), Text(Frame("01 03 02 F8 00")));
}

}  // namespace
