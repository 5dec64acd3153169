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
