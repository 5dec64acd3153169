// Parity and stop bits as the device end of a real pseudo-terminal sees them, through each way the
// window programs its line (sio_ioctl, cComm::OpenComm). A pty's driver clears PARENB but keeps
// PARODD, CMSPAR and CSTOPB, so odd and even stay apart there; each case starts from a new pty,
// whose flags are all clear.
#include <gtest/gtest.h>
#include <termios.h>

#include <memory>

#include "pty_pair.h"
#include "serial/comm.h"
#include "serial/sio.h"
#include "sim_process.h"

using serial_test::PtyPair;

namespace {

constexpr int kBaud9600Code = 12;
constexpr int kEightDataBits = 3;

// The framing flags a pty keeps, as the master reads them.
struct Flags {
    bool parOdd;
    bool markOrSpace;
    bool twoStop;
};

void ExpectFlags(const PtyPair& pty, const Flags& want) {
    const termios t = pty.Attributes();
    EXPECT_EQ((t.c_cflag & PARODD) != 0, want.parOdd) << "PARODD";
    EXPECT_EQ((t.c_cflag & CMSPAR) != 0, want.markOrSpace) << "CMSPAR";
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, want.twoStop) << "CSTOPB";
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
}

class LineFramingTest : public ::testing::Test {
  protected:
    // A new pty as COMn, n counting up so that no case meets an earlier one's line.
    std::unique_ptr<PtyPair> NewPort(int& port) {
        auto pty = std::make_unique<PtyPair>();
        port = ++m_lastPort;
        EXPECT_TRUE(pty->Ok());
        EXPECT_TRUE(pty->LinkAs(m_dir.Link(port)));
        return pty;
    }

  private:
    PortDir m_dir;
    int m_lastPort = 10;
};

TEST_F(LineFramingTest, EveryParityAndStopCodeThroughSioIoctl) {
    const struct {
        const char* parity;
        int code;
        bool parOdd;
        bool markOrSpace;
    } parities[] = {
        {"none", 0, false, false}, {"odd", 8, true, false},    {"even", 24, false, false},
        {"mark", 40, true, true},  {"space", 56, false, true},
    };
    const struct {
        int code;
        bool two;
    } stops[] = {{0, false}, {4, true}};
    for (const auto& p : parities) {
        for (const auto& s : stops) {
            SCOPED_TRACE(testing::Message() << p.parity << ", " << (s.two ? 2 : 1) << " stop bits");
            int port = 0;
            const auto pty = NewPort(port);
            ASSERT_EQ(ktr::sio_open(port), ktr::SIO_OK);
            EXPECT_EQ(ktr::sio_ioctl(port, kBaud9600Code, kEightDataBits | p.code | s.code), ktr::SIO_OK);
            ExpectFlags(*pty, {p.parOdd, p.markOrSpace, s.two});
            ktr::sio_close(port);
        }
    }
}

// The window's lists: parity 0 none, 1 odd, 2 even; stop bits 0 one, 1 two.
TEST_F(LineFramingTest, EveryParityAndStopBitThroughOpenComm) {
    const struct {
        const char* what;
        int parity;
        bool parOdd;
    } parities[] = {{"none", 0, false}, {"odd", 1, true}, {"even", 2, false}};
    for (const auto& p : parities) {
        for (const int stopBit : {0, 1}) {
            SCOPED_TRACE(testing::Message() << p.what << ", StopBit " << stopBit);
            int port = 0;
            const auto pty = NewPort(port);
            cComm comm;
            ASSERT_EQ(comm.OpenComm(port, 9600, stopBit, p.parity), 0);
            ExpectFlags(*pty, {p.parOdd, false, stopBit == 1});
            comm.CloseComm();
        }
    }
}

// Programming an open line again takes the new parity and stop bits, not a mix with the old ones.
TEST_F(LineFramingTest, AReprogrammedLineTakesTheNewFraming) {
    int port = 0;
    const auto pty = NewPort(port);
    ASSERT_EQ(ktr::sio_open(port), ktr::SIO_OK);
    const struct {
        int mode;
        Flags flags;
    } steps[] = {
        {kEightDataBits | 8 | 4, {true, false, true}},    // odd, 2
        {kEightDataBits | 24, {false, false, false}},     // even, 1
        {kEightDataBits | 8, {true, false, false}},       // odd, 1
        {kEightDataBits | 24 | 4, {false, false, true}},  // even, 2
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "mode " << step.mode);
        ASSERT_EQ(ktr::sio_ioctl(port, kBaud9600Code, step.mode), ktr::SIO_OK);
        ExpectFlags(*pty, step.flags);
    }
    ktr::sio_close(port);
}

}  // namespace
