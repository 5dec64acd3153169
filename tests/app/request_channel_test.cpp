// The request channel against the simulator: what SendCommand writes and logs, the closed port,
// input the encoders refuse, and bytes that come while no request is on the line.
#include "sim_window.h"

namespace {

using RequestChannel = SimWindow;

TEST_F(RequestChannel, SendCommandWritesTheClosedFrameAndLogsItInCapitals) {
    struct Case {
        const char* text;
        const char* frame;
    };
    const Case cases[] = {
        {"01 03 00 28 00 01", "01 03 00 28 00 01 04 02"},
        {"01 03 00 3c 00 01", "01 03 00 3C 00 01 44 06"},  // lower-case template digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString frame = QString::fromLatin1(c.frame);
        const auto sent = SentFrames(*window).size();
        window->SendCommand(c.text);
        ASSERT_EQ(SentFrames(*window).size(), sent + 1);
        EXPECT_EQ(SentFrames(*window).last(), frame);
        EXPECT_TRUE(WaitFor([&] { return SimLog().contains(QStringLiteral("RX ") + frame); }));
        // Let the reply settle before the next request.
        ASSERT_TRUE(
            WaitFor([&] { return !ReceivedFrames(*window).isEmpty() && !window->Timer1->isActive(); }));
        window->AppendMonitor(QStringLiteral("--"));
    }
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(RequestChannel, AClosedPortIsToldAndNothingGoesOut) {
    Button(*window, "cmdClosePort")->click();
    const int logged = static_cast<int>(SimLog().size());
    Edit(*window, "CH1")->setText(QStringLiteral("old"));

    Button(*window, "Command8")->click();  // 读取CH1
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("串口未打开!"));
    EXPECT_EQ(boxes.messages[0].icon, MsgIcon::Information);
    EXPECT_EQ(Text("CH1"), QStringLiteral(" "));  // the read's clear still happens
    EXPECT_EQ(window->PendingCode, 2);
    EXPECT_TRUE(SentFrames(*window).isEmpty());

    Button(*window, "Command3")->click();  // 设置 just1
    EXPECT_EQ(boxes.messages.size(), 2u);
    EXPECT_EQ(window->PendingCode, 0);
    Idle(300);
    EXPECT_EQ(SimLog().size(), logged);
    EXPECT_TRUE(SentFrames(*window).isEmpty());
}

TEST_F(RequestChannel, AMalformedRequestTextIsLoggedAndNotSent) {
    const int logged = static_cast<int>(SimLog().size());
    window->SendCommand("01 0G 00");
    EXPECT_EQ(MonitorLines(*window).last(), QStringLiteral("请求文本无效，未发送: 01 0G 00"));
    EXPECT_TRUE(SentFrames(*window).isEmpty());
    EXPECT_TRUE(boxes.messages.empty());
    Idle(200);
    EXPECT_EQ(SimLog().size(), logged);
}

TEST_F(RequestChannel, InputTheEncodersRefuseShowsOneWarningAndChangesNothing) {
    struct Case {
        const char* field;
        const char* text;
        const char* button;
        const char* seen;  // the field as the window shows it: its panel's caption and channel
    };
    const Case cases[] = {
        {"Slaveaddr", "abc", "Command8", "地址"},  // read: no station address
        {"Slaveaddr", "1e99", "Command12", "地址"},
        {"Slaveaddr", "", "Command3", "地址"},            // write: no station address
        {"just3", "x", "Command15", "偏移值设置 CH3"},    // offset that is no number
        {"just1", "400", "Command3", "偏移值设置 CH1"},   // offset the register cannot hold
        {"just8", "0,5", "Command19", "偏移值设置 CH8"},  // one bad field stops the whole "设置所有"
        {"Array_type_CH2", "40000", "Command41", "传感器B值设置 CH2"},
        {"Array_type_CH8", "", "Command55", "传感器B值设置 CH8"},
        {"fhGPRSaddr", "-1", "Command21", "站地址设置"},
        {"fhGPRSaddr", "3000000000", "Command21", "站地址设置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1=\"%2\" %3").arg(c.field, c.text, c.button).toStdString());
        Button(*window, "Command24")->click();  // Reset: offsets "0"
        Button(*window, "Command56")->click();  // Reset: B values "3950"
        Edit(*window, "Slaveaddr")->setText(QStringLiteral("0"));
        Edit(*window, "fhGPRSaddr")->setText(QStringLiteral("1"));
        Edit(*window, "CH1")->setText(QStringLiteral("kept"));
        Edit(*window, c.field)->setText(QString::fromUtf8(c.text));
        window->PendingCode = 77;
        boxes.messages.clear();

        Button(*window, c.button)->click();
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0].icon, MsgIcon::Warning);
        const QString seen = QString::fromUtf8(c.seen);
        EXPECT_TRUE(boxes.messages[0].text.startsWith(seen + QStringLiteral("不是有效数字")) ||
                    boxes.messages[0].text.startsWith(seen + QStringLiteral("超出范围")))
            << boxes.messages[0].text.toStdString();
        EXPECT_EQ(window->PendingCode, 77);
        EXPECT_EQ(Text("CH1"), QStringLiteral("kept"));
        EXPECT_EQ(Text(c.field), QString::fromUtf8(c.text));
        EXPECT_TRUE(SentFrames(*window).isEmpty());
    }
}

TEST_F(RequestChannel, AListWriteWithoutASelectionAsksForOne) {
    for (const char* button : {"Command60", "Command64", "Command6"}) {
        SCOPED_TRACE(button);
        boxes.messages.clear();
        window->PendingCode = 77;
        Button(*window, button)->click();
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0].text, QStringLiteral("请先选择\r\n"));
        EXPECT_EQ(boxes.messages[0].icon, MsgIcon::None);
        EXPECT_EQ(window->PendingCode, 77);
    }
    EXPECT_TRUE(SentFrames(*window).isEmpty());
}

// A reply whose exchange is over (here cancelled while the device answers) is named as such and
// decoded into nothing; the next request is not disturbed by it.
TEST_F(RequestChannel, BytesWithNoRequestOnTheLineAreLoggedAndNotDecoded) {
    Edit(*window, "CH1")->setText(QStringLiteral(" "));
    window->PendingCode = 2;
    window->SendCommand("01 03 00 28 00 01");
    window->Requests()->CancelAll();
    EXPECT_EQ(MonitorLines(*window).last(), QStringLiteral("已取消: 01 03 00 28 00 01 04 02"));
    EXPECT_TRUE(window->Requests()->IsIdle());
    ASSERT_TRUE(WaitFor([&] {
        return MonitorLines(*window).contains(
            QStringLiteral("无对应请求的数据，未解码: 01 03 02 00 FA 38 07"));
    }));
    EXPECT_EQ(Text("CH1"), QStringLiteral(" "));
    EXPECT_TRUE(ReceivedFrames(*window).isEmpty());

    Edit(*window, "random_ID")->setText(QStringLiteral(" "));
    window->PendingCode = 7;
    window->SendCommand("01 03 00 21 00 01");
    EXPECT_TRUE(WaitFor([&] { return Text("random_ID") == QStringLiteral("23100"); }));
    EXPECT_EQ(ReceivedFrames(*window), QStringList(QStringLiteral("01 03 02 5A 3C 82 F5")));
}

}  // namespace
