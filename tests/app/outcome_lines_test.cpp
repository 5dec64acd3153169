// Every exchange ends in one outcome line after the frames: against the simulator's faults, and
// against hand-made replies from a line the test plays as the device.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QRegularExpression>

#include "sim_window.h"
#include "skipping_ticks.h"

namespace {

// The lines the monitor gained since `from`.
QStringList LinesSince(frmMain& w, qsizetype from) {
    return MonitorLines(w).mid(from);
}

using Outcomes = SimWindow;

TEST_F(Outcomes, EachFaultOfTheLineEndsInItsOwnLine) {
    struct Case {
        const char* fault;
        const char* button;
        const char* pattern;  // the last monitor line
        const char* ch1;      // CH1 afterwards (the read clears it first)
        const char* slaveaddr = "1";
        const char* offset = "1.5";  // just1, for the writes
    };
    const Case cases[] = {
        {"fault silent", "Command8",
         "^无应答: 实时温度\\(℃\\) 读取CH1 01 03 00 28 00 01 04 02，\\d+ ms内没有收到应答$", " "},
        {"fault bad-crc", "Command8", "^校验错误: 01 03 02 00 FA [0-9A-F]{2} [0-9A-F]{2}$", " "},
        {"fault one-byte", "Command8", "^校验错误: [0-9A-F]{2}$", " "},
        // Slow but valid: just under the device's answer time, and never called missing.
        {"fault delay 1200", "Command8", "^01 03 02 00 FA 38 07$", "25"},
        {"fault silent", "Command3",
         "^无应答: 偏移值设置 设置 01 06 01 F4 00 96 49 AA，\\d+ ms内没有收到应答，写入未确认$", " "},
        {"fault none", "Command3", "^写入成功: 偏移值设置 设置 01 06 01 F4 00 96 49 AA$", " "},
        // Station 0: the transmitter echoes the write from its own address 1.
        {"fault none", "Command3", "^写入成功: 偏移值设置 设置 00 06 01 F4 00 96 48 7B$", " ", "0"},
        // Echoed but not kept: the read-back shows what the device holds.
        {"fault ignore-writes", "Command3",
         "^写入未保持: 偏移值设置 设置 01 06 01 F4 00 FA [0-9A-F]{2} [0-9A-F]{2}，设备中为1.5$", " ", "1",
         "2.5"},
    };
    SkippingTicks ticks;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.button + " " + c.pattern);
        Edit(*window, "Slaveaddr")->setText(QString::fromLatin1(c.slaveaddr));
        ASSERT_TRUE(sim->Control(QString::fromLatin1(c.fault)));
        Edit(*window, "CH1")->setText(QStringLiteral(" "));
        Edit(*window, "just1")->setText(QString::fromLatin1(c.offset));
        const auto from = MonitorLines(*window).size();
        Button(*window, c.button)->click();
        const bool silent = QString::fromLatin1(c.fault) == QStringLiteral("fault silent");
        // A slow reply is waited for in real time; no reply at all, on the stepped ticks.
        if (silent)
            ASSERT_TRUE(ticks.SkipUntilIdle(*window->Requests()));
        else
            ASSERT_TRUE(WaitFor([&] { return window->Requests()->IsIdle(); }, 10000));
        const QStringList lines = LinesSince(*window, from);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.pattern)).match(lines.last()).hasMatch())
            << lines.join(QLatin1Char('|')).toStdString();
        if (!silent) {
            EXPECT_TRUE(lines.filter(QStringLiteral("无应答")).isEmpty());
        }
        EXPECT_EQ(Text("CH1"), QString::fromUtf8(c.ch1));
    }
    EXPECT_TRUE(boxes.messages.empty());
    window.reset();  // on the ticks it ran on
}

// The ID, module temperature and baud rate reads clear their field too: with no reply the old
// value is gone, not left standing as the answer.
TEST_F(Outcomes, AReadWithNoReplyLeavesNoOlderValueStanding) {
    SkippingTicks ticks;
    ASSERT_TRUE(sim->Control(QStringLiteral("fault silent")));
    Edit(*window, "NtcTemp")->setText(QStringLiteral("26.5"));
    Edit(*window, "random_ID")->setText(QStringLiteral("23100"));
    List(*window, "bt")->setCurrentIndex(5);
    const auto from = MonitorLines(*window).size();
    for (const char* button : {"Command25", "Command58", "Command7"}) Button(*window, button)->click();
    ASSERT_TRUE(ticks.SkipUntilIdle(*window->Requests()));
    EXPECT_EQ(Text("NtcTemp"), QString());
    EXPECT_EQ(Text("random_ID"), QString());
    EXPECT_EQ(List(*window, "bt")->currentIndex(), -1);
    const QStringList silent =
        LinesSince(*window, from).filter(QRegularExpression(QStringLiteral("^无应答: ")));
    EXPECT_EQ(silent.size(), 3) << silent.join(QLatin1Char('|')).toStdString();
    window.reset();  // on the ticks it ran on
}

TEST_F(Outcomes, AnExceptionReplyIsNamedAndFillsNothing) {
    // Register 0x0010 is not mapped: 01 83 02 C0 F1.
    Edit(*window, "CH1")->setText(QStringLiteral(" "));
    window->PendingCode = 2;
    window->SendCommand("01 03 00 10 00 01");
    ASSERT_TRUE(WaitFor([&] { return window->Requests()->IsIdle(); }, 8000));
    const QStringList lines = MonitorLines(*window);
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{QStringLiteral("接收: "), QStringLiteral("01 83 02 C0 F1"),
                           QStringLiteral("异常应答: 功能码83，异常码02 非法数据地址")}));
    EXPECT_EQ(Text("CH1"), QStringLiteral(" "));
}

// COM2 is a pseudo-terminal whose device end the test holds: each request is answered with the
// reply of the case, as a device that misbehaves would.
class HandMadeReplies : public ::testing::Test {
  protected:
    void SetUp() override {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(::ptsname(m_master)), ports.Link(2)));
        window = std::make_unique<frmMain>();
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM2")));
        Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
    }
    void TearDown() override {
        window.reset();
        if (m_master >= 0) ::close(m_master);
    }
    // Waits for a whole request on the line and answers it with `reply`.
    bool Answer(const ktr::Bytes& reply, std::size_t requestBytes) {
        ktr::Bytes got;
        const bool in = WaitFor([&] {
            std::uint8_t buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
            return got.size() >= requestBytes;
        });
        return in && ::write(m_master, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
    }

    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    std::unique_ptr<frmMain> window;
    int m_master = -1;
};

ktr::Bytes Frame(const char* message) {
    return ktr::CloseFrame(ktr::GetByteArrForHexString(message, " ").value());
}

TEST_F(HandMadeReplies, AReplyThatDoesNotFitItsRequestIsNamedAndChangesNoField) {
    struct Case {
        const char* button;
        std::size_t requestBytes;
        const char* reply;  // without CRC
        const char* line;
    };
    const Case cases[] = {
        {"Command8", 8, "02 03 02 00 FA", "应答与请求不符: 站地址02，请求的是01"},
        {"Command8", 8, "01 04 02 00 FA", "应答与请求不符: 功能码04，请求的是03"},
        {"Command8", 8, "01 03 04 00 FA 00 FA", "应答与请求不符: 字节数4，请求1个寄存器"},
        {"Command12", 8, "01 03 02 00 FA", "应答与请求不符: 字节数2，请求8个寄存器"},
        {"Command3", 8, "01 06 01 F4 00 97", "应答与请求不符: 写入应答未回显请求，写入未确认"},
        {"Command3", 8, "01 86 04", "异常应答: 功能码86，异常码04 从站设备故障，写入失败"},
        {"Command19", 25, "01 10 01 F4 00 07", "应答与请求不符: 写入应答未回显请求，写入未确认"},
        // The echo fits; the read-back that follows gets no answer here, so the write stays unconfirmed.
        {"Command19", 25, "01 10 01 F4 00 08",
         "写入未确认: 偏移值设置 设置所有 01 10 01 F4 00 08 10 00 96 00 "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 BA 13，回读无应答"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " <- " + c.reply);
        for (int k = 1; k <= 8; ++k)
            Edit(*window, ("just" + std::to_string(k)).c_str())->setText(QStringLiteral("0"));
        Edit(*window, "just1")->setText(QStringLiteral("1.5"));
        for (int k = 1; k <= 8; ++k)
            Edit(*window, ("CH" + std::to_string(k)).c_str())->setText(QStringLiteral("x"));
        Button(*window, c.button)->click();
        ASSERT_TRUE(Answer(Frame(c.reply), c.requestBytes));
        ASSERT_TRUE(WaitFor([&] { return window->Requests()->IsIdle(); }, 8000));
        const QStringList lines = MonitorLines(*window);
        EXPECT_EQ(lines.last(), QString::fromUtf8(c.line));
        EXPECT_TRUE(lines.contains(QString::fromStdString(ktr::GetHEXString(Frame(c.reply)))));
        for (int k = 1; k <= 8; ++k) {
            // A read clears its fields and no reply that does not fit fills them.
            const bool cleared = (QString::fromLatin1(c.button) == QStringLiteral("Command12")) ||
                                 (k == 1 && QString::fromLatin1(c.button) == QStringLiteral("Command8"));
            EXPECT_EQ(Edit(*window, ("CH" + std::to_string(k)).c_str())->text(),
                      cleared ? QStringLiteral(" ") : QStringLiteral("x"))
                << k;
        }
    }
    EXPECT_TRUE(boxes.messages.empty());
}

// The verdict is the exchange core's: a good frame answers whatever follows it, a frame is as long
// as its own byte count says, and a lone byte is no frame.
TEST_F(HandMadeReplies, AFrameIsJudgedByItsOwnLengthAndWhatFollowsItIsStray) {
    const ktr::Bytes good = Frame("01 03 02 00 FA");
    const auto cat = [](ktr::Bytes a, const ktr::Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        ktr::Bytes reply;
        const char* ch1;
        QStringList lastLines;
    };
    const Case cases[] = {
        {"stray bytes after the frame",
         cat(good, {0x00, 0x11, 0x22}),
         "25",
         {QStringLiteral("接收: "), QStringLiteral("01 03 02 00 FA 38 07"),
          QStringLiteral("无对应请求的数据，未解码: 00 11 22")}},
        {"the reply twice",
         cat(good, good),
         "25",
         {QStringLiteral("接收: "), QStringLiteral("01 03 02 00 FA 38 07"),
          QStringLiteral("无对应请求的数据，未解码: 01 03 02 00 FA 38 07")}},
        {"a byte count under a CRC over more",
         Frame("01 03 02 00 FA 00 FB"),
         " ",
         {QStringLiteral("校验错误: ") + ktr::GetHEXString(Frame("01 03 02 00 FA 00 FB")).c_str()}},
        {"one byte", {0x01}, " ", {QStringLiteral("校验错误: 01")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Edit(*window, "CH1")->setText(QStringLiteral("x"));
        Button(*window, "Command8")->click();
        ASSERT_TRUE(Answer(c.reply, 8));
        ASSERT_TRUE(
            WaitFor([&] { return window->Requests()->IsIdle() && !window->Timer1->isActive(); }, 8000));
        const QStringList lines = MonitorLines(*window);
        EXPECT_EQ(lines.mid(lines.size() - c.lastLines.size()), c.lastLines);
        EXPECT_EQ(Edit(*window, "CH1")->text(), QString::fromLatin1(c.ch1));
    }
}

// A reply that is in but not yet settled when the port is closed belongs to the cancelled request:
// the settle tick after the close must not report it as bytes that came with no request.
TEST_F(HandMadeReplies, AReplyCaughtByTheCloseEndsAsCancelledOnly) {
    Button(*window, "Command8")->click();
    ASSERT_TRUE(Answer(Frame("01 03 02 00 FA"), 8));
    ASSERT_TRUE(WaitFor([&] { return window->Timer1->isActive(); }));
    Button(*window, "cmdClosePort")->click();
    Idle(2 * frmMain::kSettleMs);
    const QStringList lines = MonitorLines(*window);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("已取消: "))) << lines.last().toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("无对应请求的数据")).isEmpty());
    EXPECT_EQ(Edit(*window, "CH1")->text(), QStringLiteral(" "));
}

// A device that answers after the time-out: its reply is no answer to the request queued behind,
// which has the same shape (station, function, byte count) and would take the value as its own.
TEST_F(HandMadeReplies, AReplyAfterItsTimeOutNeverFillsTheNextRequestsField) {
    Button(*window, "Command8")->click();   // 读取CH1
    Button(*window, "Command58")->click();  // ID 读取, waits behind it
    ktr::Bytes got;
    auto read = [&] {
        std::uint8_t buf[256];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
    };
    ASSERT_TRUE(
        WaitFor([&] { return !MonitorLines(*window).filter(QStringLiteral("无应答: ")).isEmpty(); }, 8000));
    read();
    ASSERT_EQ(got.size(), 8u);  // the ID read has not gone out yet
    const ktr::Bytes late = Frame("01 03 02 00 FA");
    ASSERT_EQ(::write(m_master, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    ASSERT_TRUE(Answer(Frame("01 03 02 5A 3C"), 8));
    ASSERT_TRUE(WaitFor([&] { return window->Requests()->IsIdle() && !window->Timer1->isActive(); }, 8000));
    EXPECT_EQ(Edit(*window, "random_ID")->text(), QStringLiteral("23100"));
    EXPECT_FALSE(
        MonitorLines(*window).filter(QStringLiteral("无对应请求的数据，未解码: 01 03 02 00 FA")).isEmpty());
}

// Callers that pace themselves by the queue (the live panel) see it busy while a late reply may
// still come, and hear Idle once when that time is over.
TEST_F(HandMadeReplies, TheQueueIsIdleOnlyOnceALateReplyCanNoLongerCome) {
    int idles = 0;
    QObject::connect(window->Requests(), &RequestQueue::Idle, [&] { ++idles; });
    Button(*window, "Command8")->click();
    ASSERT_TRUE(
        WaitFor([&] { return !MonitorLines(*window).filter(QStringLiteral("无应答: ")).isEmpty(); }, 8000));
    EXPECT_FALSE(window->Requests()->IsIdle());
    EXPECT_EQ(idles, 0);
    ASSERT_TRUE(WaitFor([&] { return idles == 1; }, 2 * RequestQueue::kDeviceAnswerMs));
    EXPECT_TRUE(window->Requests()->IsIdle());
}

}  // namespace
