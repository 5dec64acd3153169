// Several units on the simulator's one line: each answers at its own address with its own ID and
// answer time, two at one address garble each other, and units leave and rejoin the line at run time.
#include <gtest/gtest.h>

#include <QProcess>

#include "sim_fixture.h"

using namespace sim_test;

namespace {

// A read of the hardware ID (one register at 0x0021) from a station.
Bytes IdRequest(int address) {
    return ktr::CloseFrame(Bytes{static_cast<std::uint8_t>(address), 0x03, 0x00, 0x21, 0x00, 0x01});
}

Bytes IdReply(int address, int id) {
    return ktr::CloseFrame(Bytes{static_cast<std::uint8_t>(address), 0x03, 0x02,
                                 static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id & 0xFF)});
}

class SimBus : public SimLine {};

TEST_F(SimBus, ThirtyTwoUnitsAnswerEachAtItsAddressWithItsOwnId) {
    Launch({"--stations", "1-32"});
    for (int address = 1; address <= 32; ++address)
        EXPECT_EQ(Text(client.Ask(IdRequest(address))), Text(IdReply(address, 23100 + address))) << address;
    EXPECT_TRUE(client.Ask(IdRequest(33), kSilenceMs).empty()) << "no unit at 33";
    // Each unit's start is told, with what it answers to.
    const QByteArray out = sim.Output();
    EXPECT_TRUE(out.contains("ktr5160-sim: unit 32 address 32 id 23132 delay 0 on")) << out.toStdString();
}

TEST_F(SimBus, TwoUnitsAtOneAddressGarbleTheLineAndTheOthersStayClean) {
    Launch({"--station", "1", "--station", "2:1000", "--station", "2:2000", "--station", "3:3000:0"});
    const Bytes garbled = client.Ask(IdRequest(2));
    ASSERT_FALSE(garbled.empty());
    EXPECT_NE(Text(garbled), Text(IdReply(2, 1000)));
    EXPECT_NE(Text(garbled), Text(IdReply(2, 2000)));
    EXPECT_FALSE(ktr::CheckCRC(garbled, static_cast<std::int16_t>(garbled.size()))) << Text(garbled);
    EXPECT_EQ(Text(client.Ask(IdRequest(1))), Text(IdReply(1, 23101)));
    EXPECT_EQ(Text(client.Ask(IdRequest(3))), Text(IdReply(3, 3000)));
}

TEST_F(SimBus, AUnitsAnswerTimeIsItsOwn) {
    Launch({"--station", "1:1:0", "--station", "2:2:300"});
    client.Send(IdRequest(1));
    const std::vector<Burst> prompt = client.ReceiveBursts();
    client.Send(IdRequest(2));
    const std::vector<Burst> late = client.ReceiveBursts();
    ASSERT_EQ(prompt.size(), 1u);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(Text(late[0].bytes), Text(IdReply(2, 2)));
    EXPECT_GE(late[0].atMs, 290);
    EXPECT_LT(prompt[0].atMs, late[0].atMs - 100);
}

// A replied collision, then a unit at one address answering alone once the other leaves.
TEST_F(SimBus, UnitsLeaveAndRejoinTheLineByControlCommand) {
    Launch({"--station", "1:1001", "--station", "1:1002:0:off", "--station", "5"});
    EXPECT_EQ(Text(client.Ask(IdRequest(1))), Text(IdReply(1, 1001))) << "the second starts off the line";
    ASSERT_TRUE(sim.Control("unit 1 off"));
    ASSERT_TRUE(sim.Control("unit 2 on"));
    EXPECT_EQ(Text(client.Ask(IdRequest(1))), Text(IdReply(1, 1002)));
    // Commands without "unit N" act on the first unit; with it, on that unit's registers alone.
    ASSERT_TRUE(sim.Control("unit 2 set 0x0021 4242"));
    EXPECT_EQ(Text(client.Ask(IdRequest(1))), Text(IdReply(1, 4242)));
    ASSERT_TRUE(sim.Control("on"));
    EXPECT_FALSE(ktr::CheckCRC(client.Ask(IdRequest(1)), 7)) << "both on the line again";
    EXPECT_FALSE(sim.Control("unit 4 off")) << "only three units";
    EXPECT_FALSE(sim.Control("unit 3")) << "no command";
}

// "leave N": the unit answers N more requests to it and is gone when the next arrives, which it
// neither applies nor answers.
TEST_F(SimBus, AUnitPulledMidWriteNeitherAppliesNorAnswersIt) {
    Launch({"--stations", "1,2"});
    ASSERT_TRUE(sim.Control("unit 2 leave 1"));
    EXPECT_EQ(Text(client.Ask(IdRequest(2))), Text(IdReply(2, 23102)));
    EXPECT_EQ(Text(client.Ask(IdRequest(1))), Text(IdReply(1, 23101))) << "others do not count";
    const Bytes moveTo9 = Frame("02 06 00 01 00 09");
    EXPECT_TRUE(client.Ask(moveTo9, kSilenceMs).empty());
    ASSERT_TRUE(sim.Control("unit 2 on"));
    EXPECT_EQ(Text(client.Ask(IdRequest(2))), Text(IdReply(2, 23102))) << "the write was not applied";
    EXPECT_TRUE(client.Ask(IdRequest(9), kSilenceMs).empty());
}

TEST_F(SimBus, ABusUnitTakesTheLineSettingsItIsGiven) {
    Launch({"--stations", "1-2"});
    // Unit 1 moves to 19200: at 9600 only unit 2 is heard, at 19200 only unit 1.
    EXPECT_EQ(Text(client.Ask(Frame("01 06 00 03 00 06"))), Text(Frame("01 06 00 03 00 06")));
    EXPECT_TRUE(client.Ask(IdRequest(1), kSilenceMs).empty());
    EXPECT_EQ(Text(client.Ask(IdRequest(2))), Text(IdReply(2, 23102)));
    ASSERT_TRUE(client.Program(19200));
    EXPECT_EQ(Text(client.Ask(IdRequest(1))), Text(IdReply(1, 23101)));
    EXPECT_TRUE(client.Ask(IdRequest(2), kSilenceMs).empty());
}

TEST(SimBusOptions, BadStationsAreRefusedWithWhatIsAllowed) {
    struct Case {
        QStringList args;
        const char* reason;
    };
    const Case cases[] = {
        {{"--station", "0"}, "--station needs ADDR[:ID[:DELAYMS[:off]]]"},
        {{"--station", "248"}, "--station needs ADDR"},
        {{"--station", "1:65536"}, "--station needs ADDR"},
        {{"--station", "1:2:10001"}, "--station needs ADDR"},
        {{"--station", "1:2:3:maybe"}, "--station needs ADDR"},
        {{"--station", "1:2:3:off:5"}, "--station needs ADDR"},
        {{"--stations", "5-2"}, "--stations needs addresses 1..247"},
        {{"--stations", "1,,3"}, "--stations needs addresses 1..247"},
        {{"--stations", "1-300"}, "--stations needs addresses 1..247"},
        {{"--stations", "1-247", "--station", "3"}, "at most 247 units on one line"},
        {{"--address", "3", "--station", "3"}, "--address is for one unit"},
    };
    for (const Case& c : cases) {
        QProcess p;
        p.start(QStringLiteral(KTR5160_SIM_PATH), QStringList{"--link", "/nonexistent/x"} + c.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(err.startsWith(QStringLiteral("ktr5160-sim: ") + c.reason)) << err.toStdString();
    }
}

}  // namespace
