// The command line's serial line as the device end of a real pseudo-terminal sees it: parity and
// stop bits, whether the line is named by path or as COMn, when opened and when reprogrammed. A
// pty's driver clears PARENB but keeps PARODD and CSTOPB, so odd and even stay apart there.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "../serial/pty_pair.h"
#include "cli/line.h"
#include "sim_process.h"

using serial_test::PtyPair;

namespace {

struct Case {
    const char* what;
    cli::Parity parity;
    int stopBits;
    bool parOdd;
    bool twoStop;
};
// clang-format off
const Case kCases[] = {
    {"8N1", cli::Parity::None, 1, false, false}, {"8N2", cli::Parity::None, 2, false, true},
    {"8O1", cli::Parity::Odd,  1, true,  false}, {"8O2", cli::Parity::Odd,  2, true,  true},
    {"8E1", cli::Parity::Even, 1, false, false}, {"8E2", cli::Parity::Even, 2, false, true},
};
// clang-format on

void ExpectFraming(const PtyPair& pty, const Case& c) {
    const termios t = pty.Attributes();
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parOdd) << "PARODD";
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop) << "CSTOPB";
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
}

cli::LineSettings SettingsOf(const Case& c) {
    cli::LineSettings s;
    s.baud = 19200;
    s.parity = c.parity;
    s.stopBits = c.stopBits;
    return s;
}

// Each case on a new pty, whose flags start clear, named by its path and as COMn.
TEST(CliLineTermios, OpenedWithEachParityAndStopBits) {
    PortDir dir;
    int com = 20;
    for (const Case& c : kCases) {
        for (const bool byPath : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (byPath ? " by path" : " as COMn"));
            PtyPair pty;
            ASSERT_TRUE(pty.Ok());
            cli::PortTarget target;
            if (byPath) {
                target.kind = cli::PortTarget::Kind::Path;
                target.path = pty.SlavePath();
            } else {
                target.kind = cli::PortTarget::Kind::Com;
                target.com = ++com;
                ASSERT_TRUE(pty.LinkAs(dir.Link(com)));
            }
            std::string error;
            const auto line = cli::OpenLine(target, SettingsOf(c), 1000, error);
            ASSERT_TRUE(line) << error;
            ExpectFraming(pty, c);
        }
    }
}

// Reprogramming an open line (after the device's own settings were written) takes the new parity
// and stop bits, whatever the line held before.
TEST(CliLineTermios, ReprogrammedToEachParityAndStopBits) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    cli::PortTarget target;
    target.kind = cli::PortTarget::Kind::Path;
    target.path = pty.SlavePath();
    std::string error;
    const auto line = cli::OpenLine(target, SettingsOf(kCases[0]), 1000, error);
    ASSERT_TRUE(line) << error;
    // Odd and even alternate, so each step must set or clear PARODD itself; none keeps the last
    // step's PARODD (harmless without PARENB) and is left out.
    for (const int i : {3, 4, 2, 5}) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(line->Reprogram(SettingsOf(c), error)) << error;
        ExpectFraming(pty, c);
    }
}

}  // namespace
