#include "transmitter/measurement_csv.h"

#include <gtest/gtest.h>

#include "modbus/frame_codec.h"
#include "transmitter/read_commands.h"

namespace ktr {
namespace {

Bytes Reply(const std::string& hexWithoutCrc) {
    return CloseFrame(*GetByteArrForHexString(hexWithoutCrc, " "));
}

const std::vector<std::string>& FieldsOf(const char* control) {
    return FindReadCommand(control)->fields;
}

TEST(MeasurementCsv, HeaderNamesTimeStationSixteenValuesInTheirUnitsAndOutcome) {
    EXPECT_EQ(MeasurementCsvHeader(),
              "time,station,CH1 (°C),CH2 (°C),CH3 (°C),CH4 (°C),CH5 (°C),CH6 (°C),CH7 (°C),CH8 (°C),"
              "CH1 (Ω),CH2 (Ω),CH3 (Ω),CH4 (Ω),CH5 (Ω),CH6 (Ω),CH7 (Ω),CH8 (Ω),outcome\r\n");
}

TEST(MeasurementCsv, RowLeavesErrorAndUnreadColumnsEmpty) {
    MeasurementRow row;
    row.time = IsoLocalTime(2026, 12, 31, 9, 5, 7, 42, 8 * 3600);
    row.station = 1;
    row.temperatures = {"25", "25.3", "-15", std::nullopt, "0.5", "-0.05", "25.05", std::nullopt};
    row.outcome = MeasurementOutcome::Good;
    EXPECT_EQ(MeasurementCsvRow(row),
              "2026-12-31T09:05:07.042+08:00,1,25,25.3,-15,,0.5,-0.05,25.05,,,,,,,,,,正常\r\n");

    row.temperatures = {};
    row.resistances = {"10000", "100000", std::nullopt, "1", "2", "3", "4", "4294967294"};
    row.station = 247;
    row.outcome = MeasurementOutcome::Mismatch;
    EXPECT_EQ(
        MeasurementCsvRow(row),
        "2026-12-31T09:05:07.042+08:00,247,,,,,,,,,10000,100000,,1,2,3,4,4294967294,应答与请求不符\r\n");
}

TEST(MeasurementCsv, EveryOutcomeHasItsOwnText) {
    const std::pair<MeasurementOutcome, const char*> cases[] = {
        {MeasurementOutcome::Good, "正常"},
        {MeasurementOutcome::NoReply, "无应答"},
        {MeasurementOutcome::CrcError, "校验错误"},
        {MeasurementOutcome::Exception, "异常应答"},
        {MeasurementOutcome::Mismatch, "应答与请求不符"},
    };
    for (const auto& [outcome, text] : cases) EXPECT_STREQ(MeasurementOutcomeText(outcome), text);
}

TEST(MeasurementCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\n", "\"lf\n\""},
        {"应答与请求不符", "应答与请求不符"},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(CsvField(text), field) << text;
}

TEST(MeasurementCsv, LocalTimeCarriesMillisecondsAndASignedOffset) {
    EXPECT_EQ(IsoLocalTime(2026, 1, 2, 3, 4, 5, 6, 0), "2026-01-02T03:04:05.006+00:00");
    EXPECT_EQ(IsoLocalTime(2026, 6, 30, 23, 59, 59, 999, -(3 * 3600 + 30 * 60)),
              "2026-06-30T23:59:59.999-03:30");
    EXPECT_EQ(IsoLocalTime(2026, 6, 30, 0, 0, 0, 0, 5 * 3600 + 45 * 60), "2026-06-30T00:00:00.000+05:45");
}

TEST(MeasurementCsv, MeasuredTextKeepsNumbersOnly) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"25.3", "25.3"},       {"-0.05", "-0.05"},  {"100000", "100000"}, {" 25 ", "25"},
        {"错误", std::nullopt}, {" ", std::nullopt}, {"", std::nullopt},   {"abc", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(MeasuredText(text), value) << text;
}

// The values come out as the window's fields show them: by the decoder, at the resolution decoded.
TEST(MeasurementCsv, ChannelValuesFollowTheWindowsDecoding) {
    // CH1 250, CH2 253, CH3 -5, CH4 2505, CH5 0, CH6 -150, CH7 32767, CH8 the error marker.
    const Bytes temps = Reply("01 03 10 00 FA 00 FD FF FB 09 C9 00 00 FF 6A 7F FF F8 00");
    const ChannelTexts coarse = DecodeChannelValues(FieldsOf("Command12"), 6, temps, false);
    const ChannelTexts expectCoarse = {"25", "25.3", "-0.5", "250.5", "0", "-15", "3276.7", std::nullopt};
    EXPECT_EQ(coarse, expectCoarse);
    const ChannelTexts fine = DecodeChannelValues(FieldsOf("Command12"), 6, temps, true);
    const ChannelTexts expectFine = {"2.5", "2.53", "-0.05", "25.05", "0", "-1.5", "327.67", std::nullopt};
    EXPECT_EQ(fine, expectFine);

    const Bytes res16 = Reply("01 03 10 27 10 FF FF 00 01 00 00 27 10 27 10 27 10 27 10");
    const ChannelTexts r16 = DecodeChannelValues(FieldsOf("Command66"), 58, res16, false);
    const ChannelTexts expect16 = {"10000", "65535", "1", "0", "10000", "10000", "10000", "10000"};
    EXPECT_EQ(r16, expect16);

    const Bytes res32 = Reply(
        "01 03 20 00 01 86 A0 00 00 27 10 FF FF FF FE 00 00 00 00 "
        "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04");
    const ChannelTexts r32 = DecodeChannelValues(FieldsOf("Command66"), 68, res32, false);
    const ChannelTexts expect32 = {"100000", "10000", "4294967294", "0", "1", "2", "3", "4"};
    EXPECT_EQ(r32, expect32);
}

TEST(MeasurementCsv, RejectedOrExceptionRepliesGiveNoValues) {
    const ChannelTexts none{};
    Bytes bad = Reply("01 03 10 00 FA 00 FD FF FB 09 C9 00 00 FF 6A 7F FF F8 00");
    bad.back() ^= 0xFF;
    EXPECT_EQ(DecodeChannelValues(FieldsOf("Command12"), 6, bad, false), none);
    EXPECT_EQ(DecodeChannelValues(FieldsOf("Command12"), 6, Reply("01 83 02"), false), none);
    EXPECT_EQ(DecodeChannelValues(FieldsOf("Command12"), 6, {}, false), none);
}

}  // namespace
}  // namespace ktr
