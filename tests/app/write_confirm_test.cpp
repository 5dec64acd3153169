/*
 * Checks the texts that close a write: kept, not kept with the value the unit holds, or
 * unconfirmed with a reason. Shown builds the write as it was sent, the tests pair it with a
 * read-back reply or an outcome, and the line builders are compared with the whole expected text.
 * No port or window is involved, so a failure points at the wording or at the decoding of the
 * frames.
 */
#include "write_confirm.h"

#include <gtest/gtest.h>

#include "../support/verdict_cases.h"
#include "controls.h"
#include "outcome_lines.h"
#include "transmitter/write_commands.h"

namespace {

using verdict_cases::Frame;

// The label is the fixed "W", so the expected lines depend only on the frames and on the button's
// row.
Request::WriteShown Shown(const char* control, const char* message) {
    return {Frame(message), QStringLiteral("W"), ktr::WriteButton(control)};
}

TEST(WriteConfirmLines, NameWhatTheDeviceHoldsWhereItDiffers) {
    const char* eight = "01 10 01 F4 00 08 10 00 0A 00 14 00 1E 00 28 00 32 00 3C 00 46 00 50";
    struct Row {
        const char* control;
        const char* write;
        const char* reply;
        const char* line;
    };
    // FF F6 is -10 as a signed 16-bit value and shows as -0.1; 01 50 is 336 and shows as 3.36. B
    // values stay unscaled, 0F 6F being 3951. Writes of several registers name the channel that
    // differs, a single one has no prefix.
    const Row rows[] = {
        {"Command3", "01 06 01 F4 00 0A", "01 03 02 FF F6", "写入未保持: W，设备中为-0.1"},
        {"Command19", eight, "01 03 10 00 00 00 14 00 1E 00 28 00 32 00 3C 00 46 00 50",
         "写入未保持: W，设备中为CH1 0"},
        {"Command19", eight, "01 03 10 00 0A 00 14 00 1E 00 28 00 32 00 3C 00 46 01 50",
         "写入未保持: W，设备中为CH8 3.36"},
        {"Command55", "01 10 02 58 00 02 04 0F 6E 0F 6E", "01 03 04 0F 6E 0F 6F",
         "写入未保持: W，设备中为CH2 3951"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(WriteNotKeptLine(Shown(r.control, r.write), Frame(r.reply)), QString::fromUtf8(r.line));
    }
}

TEST(WriteConfirmLines, AnUnconfirmedLineSaysWhy) {
    const auto offset = Shown("Command3", "01 06 01 F4 00 0A");
    EXPECT_EQ(WriteKeptLine(offset), QStringLiteral("写入成功: W"));
    EXPECT_EQ(WriteUnconfirmedLine(offset, ktr::Outcome::NoReply),
              QStringLiteral("写入未确认: W，回读无应答"));
    EXPECT_EQ(WriteUnconfirmedLine(offset, ktr::Outcome::BadFrame),
              QStringLiteral("写入未确认: W，回读校验错误"));
    // No outcome at all stands for a read-back that was never sent.
    EXPECT_EQ(WriteUnconfirmedLine(offset, std::nullopt), QStringLiteral("写入未确认: W，回读未能发送"));
    // Every way a read-back ends, in the monitor's own word of its outcome.
    const std::pair<ktr::Outcome, const char*> ends[] = {
        {ktr::Outcome::NoReply, "回读无应答"},     {ktr::Outcome::BadFrame, "回读校验错误"},
        {ktr::Outcome::Exception, "回读异常应答"}, {ktr::Outcome::Mismatch, "回读应答与请求不符"},
        {ktr::Outcome::Cancelled, "回读已取消"},   {ktr::Outcome::LineLost, "回读时连接已断开"},
    };
    for (const auto& [outcome, why] : ends) {
        SCOPED_TRACE(why);
        const QString line = WriteUnconfirmedLine(offset, outcome);
        EXPECT_EQ(line, QStringLiteral("写入未确认: W，") + QString::fromUtf8(why));
        EXPECT_TRUE(line.endsWith(OutcomeWord(outcome))) << line.toStdString();
    }
    // A new baud rate takes effect with the echo: the read-back at the old one cannot be answered.
    EXPECT_TRUE(WriteUnconfirmedLine(Shown("Command6", "01 06 00 03 00 06"), ktr::Outcome::NoReply)
                    .endsWith(QStringLiteral("请以新设置重新打开串口后读取")));
}

}  // namespace
