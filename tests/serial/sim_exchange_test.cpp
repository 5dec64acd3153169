// cComm against ktr5160-sim: a real request and its reply, framed by the idle gap, and a
// device that only answers its own line settings.
#include <gtest/gtest.h>

#include <QTimer>

#include "pty_pair.h"
#include "serial/comm.h"
#include "sim_process.h"

using ktr::Bytes;
using serial_test::Hex;

namespace {

constexpr int kPort = 3;
// Read the eight channel temperatures (register 40, eight registers), station 1.
const Bytes kReadTemperatures = ktr::CloseFrame(Hex("01 03 00 28 00 08"));

class SimExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        comm.InitObject(&timer);
        QObject::connect(&comm, &cComm::OnComm, [this] {
            ++onComm;
            replies.push_back(comm.GetData());
        });
    }
    void Start(const QStringList& extra, const QStringList& line = {"--baud", "9600"}) {
        ASSERT_TRUE(sim.Start(dir.Link(kPort), line + QStringList{"--noise", "0"} + extra))
            << sim.Output().constData();
    }

    PortDir dir;
    SimProcess sim;
    cComm comm;
    QTimer timer;
    int onComm = 0;
    std::vector<Bytes> replies;
};

void ExpectTemperatureReply(const Bytes& reply) {
    ASSERT_EQ(reply.size(), 21u) << ktr::GetHEXString(reply);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 3), Hex("01 03 10"));
    EXPECT_TRUE(ktr::CheckCRC(reply, static_cast<std::int16_t>(reply.size())));
}

TEST_F(SimExchange, RequestAndReply) {
    Start({});
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    comm.SendData(kReadTemperatures);
    ASSERT_TRUE(serial_test::RunUntil([&] { return onComm >= 1; }));
    serial_test::RunEventLoop(300);
    EXPECT_EQ(onComm, 1);
    ExpectTemperatureReply(replies.at(0));
}

TEST_F(SimExchange, TwoStopBitsAndEvenParityOnThePty) {
    Start({}, {"--baud", "9600", "--stop", "2"});
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 1, 2), 0);
    comm.SendData(kReadTemperatures);
    ASSERT_TRUE(serial_test::RunUntil([&] { return onComm >= 1; }));
    ExpectTemperatureReply(replies.at(0));
}

TEST_F(SimExchange, ReplySplitWithinTheGapIsOneFrame) {
    Start({"--split", "30"});
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    comm.SendData(kReadTemperatures);
    ASSERT_TRUE(serial_test::RunUntil([&] { return onComm >= 1; }));
    serial_test::RunEventLoop(400);
    EXPECT_EQ(onComm, 1);
    ExpectTemperatureReply(replies.at(0));
}

TEST_F(SimExchange, ReplySplitBeyondTheGapIsTwoFrames) {
    Start({"--split", "400"});
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    comm.SendData(kReadTemperatures);
    ASSERT_TRUE(serial_test::RunUntil([&] { return onComm >= 2; }));
    ASSERT_EQ(replies.size(), 2u);
    Bytes joined = replies[0];
    joined.insert(joined.end(), replies[1].begin(), replies[1].end());
    ExpectTemperatureReply(joined);
}

TEST_F(SimExchange, OtherLineSettingsGetNoAnswer) {
    Start({}, {"--baud", "19200"});
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    comm.SendData(kReadTemperatures);
    serial_test::RunEventLoop(800);
    EXPECT_EQ(onComm, 0);
}

}  // namespace
