// cComm over real pseudo-terminals: the test drives the master side as the transmitter.
// Framing by the idle gap runs on a stepped clock where the exact tick matters, and on the
// real clock and event loop where the order of events is the point.
#include "serial/comm.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "pty_pair.h"
#include "serial/sio.h"
#include "serial/tick_source.h"
#include "sim_process.h"

using ktr::Bytes;
using serial_test::Hex;
using serial_test::PtyPair;

namespace {

// Differs from the port number 1 of a new cComm, so a test can tell a recorded port from the
// default.
constexpr int kPort = 3;

// Each test gets a fresh pseudo-terminal linked into a port directory as kPort. The test writes to
// the master side, cComm opens the link, and onComm counts the OnComm signals.
class CommTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(pty.LinkAs(dir.Link(kPort)));
        QObject::connect(&comm, &cComm::OnComm, [this] { ++onComm; });
    }
    // Both hooks belong to the serial layer, not to the fixture, and hold references into the
    // fixture or the test body. They must be removed before the next test, or they would be called
    // on dead objects.
    void TearDown() override {
        ktr::SetTickSource({});
        ktr::sio_SetWriteObserver({});
    }

    // The tick source reads now at every call, so after this a test moves time just by changing
    // now. Calling it again jumps to a new start tick.
    void UseSteppedClock(std::uint32_t start) {
        now = start;
        ktr::SetTickSource([this] { return now; });
    }

    // Writes bytes as the device and polls, without moving the clock, until all have arrived.
    void Feed(const Bytes& bytes) {
        // The target counts on top of bytes not yet taken, so Feed can add a second piece. It
        // can't be used past kRecvBufferSize, where DataLen stops growing and the wait would run
        // out.
        const int want = comm.DataLen() + static_cast<int>(bytes.size());
        ASSERT_TRUE(pty.Write(bytes));
        ASSERT_TRUE(serial_test::RunUntil([&] {
            comm.Poll();
            return comm.DataLen() >= want;
        })) << "bytes did not arrive";
        ASSERT_EQ(comm.DataLen(), want);
    }

    PortDir dir;
    PtyPair pty;
    cComm comm;
    QTimer timer;
    int onComm = 0;
    std::uint32_t now = 0;
};

// 21 bytes whose checksum passes ktr::CheckCRC. The framing tests cut it into pieces and expect it
// back whole.
const Bytes kReply = Hex("01 03 10 01 0A 01 0B 01 0C 01 0D 01 0E 01 0F 01 10 01 11 C4 3B");

TEST_F(CommTest, NewObject) {
    EXPECT_EQ(comm.PortNumber(), 1);
    EXPECT_EQ(comm.BaudCode(), 12);
    EXPECT_EQ(comm.ParityCode(), 0);
    EXPECT_EQ(comm.DataBitsCode(), 3);
    EXPECT_EQ(comm.StopBitsCode(), 0);
    EXPECT_EQ(comm.DataLen(), 0);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(comm.RecvIdle());
    EXPECT_FALSE(comm.DeviceGone());
    // GetData never gives an empty array here, so its size can't tell whether anything came;
    // DataLen can.
    const Bytes none = comm.GetData();
    EXPECT_EQ(none.size(), 1u) << "one element when nothing was received";
    EXPECT_EQ(comm.DataLen(), 0);
}

TEST_F(CommTest, InitObjectStopsTheTimerAndSetsFiftyMs) {
    // Started with another interval, so that both the stop and the change to 50 ms come from
    // InitObject.
    timer.start(1000);
    comm.InitObject(&timer);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), cComm::kPollIntervalMs);
    EXPECT_EQ(timer.interval(), 50);
}

// OpenComm returns 0 when the port opened, 2 when this object already has one open and 3 for an
// unlisted rate; the next test covers 1. The order of the steps matters, because each one checks
// codes and timer state left by the step before.
TEST_F(CommTest, OpenCommResults) {
    comm.InitObject(&timer);
    timer.start();

    // A rate outside the baud table: the request is recorded, the port is not touched.
    EXPECT_EQ(comm.OpenComm(kPort, 43000, 1, 2), 3);
    EXPECT_EQ(comm.BaudCode(), -1);
    EXPECT_EQ(comm.PortNumber(), kPort);
    EXPECT_EQ(comm.StopBitsCode(), 4);
    EXPECT_EQ(comm.ParityCode(), 24);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(timer.isActive()) << "timer as before";
    // Opening below cComm shows that the refused call holds nothing. It is closed at once so that
    // the later OpenComm finds the port free.
    ASSERT_EQ(ktr::sio_open(kPort), ktr::SIO_OK) << "port left free";
    ktr::sio_close(kPort);
    EXPECT_EQ(comm.OpenComm(kPort, 56000, 0, 0), 3);

    // Stopped by hand, so the active timer below can only have been started by the successful
    // open.
    timer.stop();
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 1, 2), 0);
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(comm.BaudCode(), 12);
    // The three codes use separate bits: 24 for parity, 3 for data bits and 4 for stop bits
    // combine to 31.
    EXPECT_EQ(comm.ParityCode() | comm.DataBitsCode() | comm.StopBitsCode(), 31);
    const termios t = pty.Attributes();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u) << "two stop bits";

    // Already open: nothing changes.
    EXPECT_EQ(comm.OpenComm(5, 19200, 0, 0), 2);
    EXPECT_EQ(comm.PortNumber(), kPort);
    EXPECT_EQ(comm.BaudCode(), 12);
    EXPECT_EQ(comm.StopBitsCode(), 4);
    EXPECT_EQ(comm.ParityCode(), 24);
    EXPECT_TRUE(comm.PortOpen());

    comm.CloseComm();
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(timer.isActive()) << "polling goes on after CloseComm";

    // Stop bit and parity values outside their ranges keep the previous codes.
    ASSERT_EQ(comm.OpenComm(kPort, 19200, 5, 7), 0);
    EXPECT_EQ(comm.StopBitsCode(), 4);
    EXPECT_EQ(comm.ParityCode(), 24);
    EXPECT_EQ(comm.BaudCode(), 13);
    const termios t2 = pty.Attributes();
    EXPECT_EQ(cfgetospeed(&t2), static_cast<speed_t>(B19200));
    EXPECT_NE(t2.c_cflag & CSTOPB, 0u);
    comm.CloseComm();

    // With no earlier open to keep codes from, the same kind of out-of-range values leaves the
    // initial zeros. This shows that the 4 and 24 above were carried over, not defaults for bad
    // input.
    cComm fresh;
    ASSERT_EQ(fresh.OpenComm(kPort, 9600, 5, 9), 0);
    EXPECT_EQ(fresh.StopBitsCode(), 0) << "one stop bit on a new object";
    EXPECT_EQ(fresh.ParityCode(), 0);
    EXPECT_EQ(pty.Attributes().c_cflag & CSTOPB, 0u);
}

// Result 1 covers several causes, which only LastOpenError tells apart. Unlike result 3, it stops
// the timer, and the port number is still recorded.
TEST_F(CommTest, OpenCommFailsWithOne) {
    dir.AddDeadLink(4);
    PtyPair other;
    ASSERT_TRUE(other.LinkAs(dir.Link(6)));
    // The holder uses the slave's own path while cComm goes through the link, so a busy port must
    // be recognised under either name.
    serial_test::PortHolder holder(other.SlavePath());
    ASSERT_TRUE(holder.Holding());
    struct Case {
        int port;
        ktr::SioOpenError why;
        const char* what;
    } cases[] = {
        {9, ktr::SioOpenError::NoDevice, "no such entry"},
        {4, ktr::SioOpenError::NoDevice, "link to nothing"},
        {6, ktr::SioOpenError::Busy, "held by another process"},
    };
    comm.InitObject(&timer);
    for (const auto& c : cases) {
        // Restarted in each round, otherwise the stop made by the first failure would satisfy the
        // check for the later ones.
        timer.start();
        EXPECT_EQ(comm.OpenComm(c.port, 9600, 0, 0), 1) << c.what;
        EXPECT_FALSE(comm.PortOpen()) << c.what;
        EXPECT_FALSE(timer.isActive()) << c.what;
        EXPECT_EQ(comm.LastOpenError(), c.why) << c.what;
        EXPECT_EQ(comm.PortNumber(), c.port);
    }
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0) << "a later open succeeds";
    EXPECT_EQ(comm.LastOpenError(), ktr::SioOpenError::None);
    EXPECT_TRUE(timer.isActive());
}

TEST_F(CommTest, GetComPortListFindsTheDirectoryEntriesThatOpen) {
    PtyPair com5;
    ASSERT_TRUE(com5.LinkAs(dir.Link(5)));
    dir.AddDeadLink(4);
    // The leftover 42 shows that old content is replaced. The result is always a list of 100 with
    // the ports found first, here 3 and 5, and zeros after them; the return value is the count.
    std::vector<std::int32_t> list{42};
    EXPECT_EQ(comm.GetComPortList(list), 2);
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[0], 3);
    EXPECT_EQ(list[1], 5);
    for (size_t i = 2; i < list.size(); ++i) ASSERT_EQ(list[i], 0) << i;
    EXPECT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0) << "every probed port is closed again";
}

// The expected values for this frame follow 512000 divided by the rate, rounded, and never below
// 512. At 300 that is 1706.7, so 1707; at 1200 it would be 427, so 512 applies.
TEST_F(CommTest, WriteTimeOutDuringSendAndAfter) {
    struct Case {
        int baud;
        std::uint32_t duringMs;
    } cases[] = {{9600, 512}, {1200, 512}, {115200, 512}, {921600, 512},
                 {600, 853},  {300, 1707}, {150, 3413},   {50, 10240}};
    std::vector<std::uint32_t> seen;
    // The raised timeout is gone once SendData returns, so only an observer called during the
    // write can see it. Reading the timeout afterwards shows just the restored 100.
    ktr::sio_SetWriteObserver([&](int port, std::uint32_t ms) {
        if (port == kPort) seen.push_back(ms);
    });
    std::vector<Bytes> sent;
    QObject::connect(&comm, &cComm::OnSend, [&](const Bytes& b) { sent.push_back(b); });
    const Bytes frame = Hex("01 03 00 28 00 01 04 02");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        seen.clear();
        sent.clear();
        ASSERT_EQ(comm.OpenComm(kPort, c.baud, 0, 0), 0);
        std::uint32_t ms = 0;
        ASSERT_EQ(ktr::sio_GetWriteTimeouts(kPort, ms), ktr::SIO_OK);
        EXPECT_EQ(ms, 100u) << "after an open";
        comm.SendData(frame);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.duringMs);
        ASSERT_EQ(ktr::sio_GetWriteTimeouts(kPort, ms), ktr::SIO_OK);
        EXPECT_EQ(ms, 100u) << "restored";
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], frame);
        EXPECT_EQ(pty.Read(frame.size()), frame);
        comm.CloseComm();
    }
}

// OnSend reports that SendData was called, not that bytes left: it comes with no open port, and
// for an empty array too.
TEST_F(CommTest, SendDataOnAClosedPortStillRaisesOnSend) {
    int sends = 0;
    QObject::connect(&comm, &cComm::OnSend, [&](const Bytes&) { ++sends; });
    comm.SendData(Hex("01 06 00 01 00 02 59 CB"));
    comm.SendData({});
    EXPECT_EQ(sends, 2);
}

// Before index firesAt the count must be 0, and from there on it must stay 1, so polls after the
// signal also prove that it isn't raised twice.
struct GapCase {
    const char* what;
    std::uint32_t start;
    std::vector<std::uint32_t> pollsAfter;  // ms after the last bytes
    int firesAt;                            // index of the poll that raises OnComm
};

// OnComm needs more than 100 ms without bytes, measured as an unsigned 32-bit difference. From
// 0xFFFFFF9C, a poll 100 ms later reads tick 0 and must not fire; tick 1 makes 101 and does. Tick
// 0 is a valid time, so it can't stand for "no bytes yet".
TEST_F(CommTest, IdleGapOnASteppedClock) {
    const GapCase cases[] = {
        {"50 ms polls", 1000, {50, 100, 150, 200}, 2},
        {"strictly more than 100", 1000, {100, 101}, 1},
        {"from tick 0", 0, {50, 100, 150}, 2},
        {"wrap between the polls", 0xFFFFFFFFu - 60, {50, 100, 150}, 2},
        {"wrap at exactly 100", 0xFFFFFF9Cu, {100, 101}, 1},
        {"wrap right after the bytes", 0xFFFFFFFFu, {1, 100, 101}, 2},
        {"signed overflow", 0x7FFFFFF0u, {50, 100, 150}, 2},
    };
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Jumping the clock between cases is harmless because the previous burst was already
        // framed and taken.
        UseSteppedClock(c.start);
        onComm = 0;
        Feed(kReply);
        EXPECT_FALSE(comm.RecvIdle());
        for (size_t i = 0; i < c.pollsAfter.size(); ++i) {
            now = c.start + c.pollsAfter[i];
            comm.Poll();
            EXPECT_EQ(onComm, static_cast<int>(i) >= c.firesAt ? 1 : 0) << "poll at +" << c.pollsAfter[i];
        }
        EXPECT_TRUE(comm.RecvIdle());
        // Also empties the buffer, so the next case begins with no bytes held.
        EXPECT_EQ(comm.GetData(), kReply);
    }
}

TEST_F(CommTest, BytesWithinTheGapRestartIt) {
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    // 64 ticks before the wrap: the first piece comes before it and the second, 90 ms later, at
    // tick 26.
    UseSteppedClock(0xFFFFFFC0u);
    const Bytes first(kReply.begin(), kReply.begin() + 9);
    const Bytes second(kReply.begin() + 9, kReply.end());
    Feed(first);
    now += 90;
    Feed(second);
    now += 60;
    comm.Poll();
    EXPECT_EQ(onComm, 0) << "150 ms after the first piece, 60 after the second";
    // 60 and 41 make 101 ms since the second piece, the first tick at which the gap is long
    // enough.
    now += 41;
    comm.Poll();
    EXPECT_EQ(onComm, 1);
    EXPECT_EQ(comm.GetData(), kReply);
}

// Each burst raises its own OnComm, but the buffer keeps no border between them. A handler that
// skips a signal gets 8 and 7 bytes as one block of 15.
TEST_F(CommTest, TwoBurstsUntakenComeTogether) {
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    UseSteppedClock(5000);
    const Bytes a = Hex("01 06 00 01 00 02 59 CB");
    const Bytes b = Hex("01 03 02 00 19 79 8E");
    Feed(a);
    now += 150;
    comm.Poll();
    Feed(b);
    now += 150;
    comm.Poll();
    EXPECT_EQ(onComm, 2);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(comm.GetData(), both);
    EXPECT_EQ(comm.DataLen(), 0);
    const Bytes again = comm.GetData();
    ASSERT_EQ(again.size(), 1u) << "nothing left: one element, the buffer's first byte";
    // Taking the data resets the length and leaves the buffer's content, so this element is a
    // stale byte, not a new one.
    EXPECT_EQ(again[0], 0x01);
}

TEST_F(CommTest, OverrunKeepsTheNewestBytes) {
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    UseSteppedClock(100);
    Bytes sent(24000);
    // The factor 7 is odd, so the pattern runs through all 256 values before repeating, and a lost
    // or swapped byte shows up as a mismatch.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
    sent.insert(sent.end(), kReply.begin(), kReply.end());
    // The pty holds only a few kilobytes: write and poll in turn, on a clock that stands still.
    size_t written = 0;
    ASSERT_TRUE(serial_test::RunUntil(
        [&] {
            // The pty may take part of the data or none, so the position moves on only by what was
            // accepted.
            const ssize_t n = ::write(pty.Master(), sent.data() + written, sent.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            comm.Poll();
            return written == sent.size();
        },
        10000));
    // The last bytes written may still be on their way up. This wait uses real time, since the
    // stepped clock must stand still to keep the burst unframed.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) comm.Poll();
    EXPECT_EQ(comm.DataLen(), cComm::kRecvBufferSize);
    EXPECT_EQ(onComm, 0);
    now += 101;
    comm.Poll();
    EXPECT_EQ(onComm, 1);
    const Bytes got = comm.GetData();
    ASSERT_EQ(got.size(), static_cast<size_t>(cComm::kRecvBufferSize));
    const auto mismatch = std::mismatch(got.begin(), got.end(), sent.end() - cComm::kRecvBufferSize);
    EXPECT_EQ(mismatch.first, got.end())
        << "the newest, in order; first difference at " << (mismatch.first - got.begin());
    const Bytes tail(got.end() - kReply.size(), got.end());
    EXPECT_EQ(tail, kReply);
    EXPECT_TRUE(ktr::CheckCRC(tail, static_cast<std::int16_t>(tail.size())));

    Feed(Hex("01 02 03"));
    EXPECT_EQ(comm.GetData(), Hex("01 02 03")) << "normal again after the overrun";
}

// A backlog as large as the line and the layer below hold it: one poll takes all of it, keeping the
// newest bytes, and leaves nothing for the next poll to frame as a second burst.
TEST_F(CommTest, OnePollTakesTheWholeBacklog) {
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    UseSteppedClock(100);
    // A fixed seed makes runs repeatable. Random bytes matter because a repeating pattern could be
    // found too early in the search below and give a wrong count.
    std::mt19937 rng(11);
    // Fill the pty and let the serial layer read ahead, until neither takes more.
    Bytes sent;
    int idleRounds = 0;
    // A refused write may succeed once the event loop has let the serial layer read, so three
    // refusals in a row are needed. The size limit ends the loop if writes are never refused.
    while (idleRounds < 3 && sent.size() < 4u * 1024 * 1024) {
        std::uint8_t chunk[4096];
        for (std::uint8_t& b : chunk) b = static_cast<std::uint8_t>(rng());
        const ssize_t n = ::write(pty.Master(), chunk, sizeof chunk);
        if (n > 0) {
            sent.insert(sent.end(), chunk, chunk + n);
            idleRounds = 0;
        } else {
            ++idleRounds;
        }
        serial_test::RunEventLoop(5);
    }
    ASSERT_GT(sent.size(), 2u * cComm::kRecvBufferSize) << "the backlog is smaller than the buffer";
    comm.Poll();
    ASSERT_EQ(comm.DataLen(), cComm::kRecvBufferSize);
    const Bytes got = comm.GetData();
    const auto at = std::search(sent.begin(), sent.end(), got.begin(), got.end());
    ASSERT_NE(at, sent.end()) << "not the bytes sent, in order";
    // The position in the sent stream just after the last byte kept. Had the final 10 bytes stayed
    // below, this would be 10 short of sent.size().
    const auto taken = static_cast<size_t>(at - sent.begin()) + got.size();
    EXPECT_EQ(taken, sent.size()) << "one poll took " << taken << " of " << sent.size();

    serial_test::RunEventLoop(50);
    comm.Poll();
    EXPECT_EQ(comm.DataLen(), 0) << "bytes were left for the next poll";
    std::printf("[ backlog  ] %zu bytes held below cComm, %zu taken by one poll\n", sent.size(), taken);
}

TEST_F(CommTest, PiecesWithinTheGapGiveOneOnComm) {
    comm.InitObject(&timer);
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    Bytes got;
    // Connected after the fixture's counter, so it runs second: when onComm reaches 1, got is
    // filled before RunUntil looks again.
    QObject::connect(&comm, &cComm::OnComm, [&] { got = comm.GetData(); });
    for (int i = 0; i < 3; ++i) {
        QTimer::singleShot(10 * i, [this, i] {
            const size_t from = i * 7;
            const size_t to = i == 2 ? kReply.size() : from + 7;
            pty.Write(Bytes(kReply.begin() + from, kReply.begin() + to));
        });
    }
    ASSERT_TRUE(serial_test::RunUntil([&] { return onComm >= 1; }));
    // Long enough for another gap and several 50 ms polls, so a wrongly split reply would raise
    // its second signal here.
    serial_test::RunEventLoop(300);
    EXPECT_EQ(onComm, 1);
    EXPECT_EQ(got, kReply);
}

TEST_F(CommTest, BurstsApartGiveTwoOnComm) {
    comm.InitObject(&timer);
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    const Bytes a = Hex("01 06 00 01 00 02 59 CB");
    const Bytes b = Hex("01 03 02 00 19 79 8E");
    pty.Write(a);
    // 500 ms is well beyond the 100 ms gap plus one poll interval, so the first burst is framed
    // before the second arrives.
    QTimer::singleShot(500, [&] { pty.Write(b); });
    ASSERT_TRUE(serial_test::RunUntil([&] { return onComm >= 2; }));
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(comm.GetData(), both);
}

TEST_F(CommTest, CloseCommKeepsWhatWasReceived) {
    comm.InitObject(&timer);
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    UseSteppedClock(0);
    Feed(kReply);
    comm.CloseComm();
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(timer.isActive());
    // Written after the close, these bytes must not join the reply still held, even when Poll is
    // called.
    pty.Write(Hex("FF FF"));
    comm.Poll();
    EXPECT_EQ(comm.DataLen(), static_cast<int>(kReply.size()));
    EXPECT_EQ(comm.GetData(), kReply);
}

// A reply that came on the line before (the scanner's previous try) is never framed on the next.
TEST_F(CommTest, OpeningAgainDropsWhatTheLineBeforeLeft) {
    comm.InitObject(&timer);
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    UseSteppedClock(0);
    Feed(kReply);
    // The burst must still be unfinished here, otherwise the idle state after the second open
    // would prove nothing.
    ASSERT_FALSE(comm.RecvIdle());
    comm.CloseComm();
    ASSERT_EQ(comm.OpenComm(kPort, 19200, 0, 0), 0);
    EXPECT_EQ(comm.DataLen(), 0);
    EXPECT_TRUE(comm.RecvIdle());
    // Far past the gap: if the open had dropped the bytes but not the pending gap, this poll would
    // raise OnComm.
    now += 1000;
    comm.Poll();
    EXPECT_EQ(onComm, 0);
    EXPECT_EQ(comm.OpenComm(kPort, 19200, 0, 0), 2);  // an open port keeps what it has
}

TEST_F(CommTest, EndingTheObjectStopsTheTimerAndFreesThePort) {
    // A separate object, so it can be destroyed while the timer lives on to be checked.
    auto owned = std::make_unique<cComm>();
    owned->InitObject(&timer);
    ASSERT_EQ(owned->OpenComm(kPort, 9600, 0, 0), 0);
    EXPECT_TRUE(timer.isActive());
    owned.reset();
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(ktr::sio_open(kPort), ktr::SIO_OK);
    ktr::sio_close(kPort);
}

TEST_F(CommTest, DeviceGoneWhileOpen) {
    comm.InitObject(&timer);
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    pty.CloseMaster();
    // Nothing here calls Poll, so the loss must be noticed by the running event loop alone.
    ASSERT_TRUE(serial_test::RunUntil([&] { return comm.DeviceGone(); }));
    EXPECT_TRUE(comm.PortOpen()) << "the window decides";
    std::uint8_t buf[8];
    EXPECT_LT(ktr::sio_read(kPort, buf, sizeof buf), 0);
    const double before = serial_test::ProcessCpuMs();
    serial_test::RunEventLoop(1000);
    // One second holds about 20 polls at 50 ms. A loop spinning on the dead descriptor would use
    // close to the whole second of processor time.
    EXPECT_LT(serial_test::ProcessCpuMs() - before, 300.0) << "polling a vanished device costs nothing";
    EXPECT_EQ(onComm, 0);
    comm.SendData(Hex("01 03 00 28 00 01 04 02"));  // no crash, no hang
    comm.CloseComm();
    // The gone state lasts until CloseComm, which clears it together with the open state.
    EXPECT_FALSE(comm.DeviceGone());
    EXPECT_FALSE(comm.PortOpen());
}

}  // namespace
