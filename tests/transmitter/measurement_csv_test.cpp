/*
 * Checks how channel readings become lines of a CSV log: single cells, whole rows, the header, the
 * time stamp and the outcome text. Some tests fill a MeasurementRow with readings made by hand,
 * which pins the formatting alone. Others start from reply bytes and go through DecodeReply and
 * ChannelReadingsOf to the cells, which pins the decoding as well. In both, the state of a reading
 * decides whether its number may be written at all. The tests share helpers but no state, so their
 * order does not matter.
 */
#include "transmitter/measurement_csv.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "modbus/frame_codec.h"

namespace ktr {
namespace {

// Closes the message with its CRC, as the decoder expects a complete frame. The text must be valid
// hex, since the optional is dereferenced unchecked.
Bytes Reply(const std::string& hexWithoutCrc) {
    return CloseFrame(*GetByteArrForHexString(hexWithoutCrc, " "));
}

// Readings as the decoder gives them, for rows made by hand.
Reading Scaled(Quantity quantity, int raw, int decimals) {
    Reading r;
    r.quantity = quantity;
    r.raw = raw;
    r.decimals = decimals;
    // Two decimals divide by 100 and one by 10, anything else leaves the raw number: -5 with two
    // decimals is -0.05.
    r.value = raw / (decimals == 2 ? 100.0 : decimals == 1 ? 10.0 : 1.0);
    r.state = ValueState::Good;
    return r;
}
Reading Temp(int raw, int decimals) {
    return Scaled(Quantity::Temperatures, raw, decimals);
}
// The raw value is 64 bits wide because a wide resistance reaches 4294967295, more than an int
// holds; a double still represents it exactly.
Reading Ohms(std::int64_t raw, ValueState state = ValueState::Good) {
    Reading r;
    r.quantity = Quantity::Resistances;
    r.raw = raw;
    r.value = static_cast<double>(raw);
    r.state = state;
    return r;
}
// Keeps the raw -2048 but sets the value to NaN, so a cell printed in spite of the state could not
// pass for a temperature.
Reading Marker() {
    Reading r = Temp(-2048, 1);
    r.value = std::numeric_limits<double>::quiet_NaN();
    r.state = ValueState::ErrorMarker;
    return r;
}
// A reading that nothing was decoded into: its defaults alone must give an empty cell.
Reading Missing() {
    return Reading{};
}

using Cells = std::array<std::string, reg::kChannels>;

Cells CellsOf(const ChannelReadings& readings) {
    Cells cells;
    for (std::size_t k = 0; k < readings.size(); ++k) cells[k] = MeasurementCell(readings[k]);
    return cells;
}

// The code tells the decoder which request the reply answers: here 6 is the eight temperatures, 58
// the 16-bit resistances and 68 the 32-bit ones. With tempHigh set, temperatures count in
// hundredths instead of tenths.
Cells Decoded(int code, const Bytes& reply, bool tempHigh) {
    return CellsOf(ChannelReadingsOf(DecodeReply(code, reply, tempHigh)));
}

TEST(MeasurementCsv, HeaderNamesTimeStationSixteenValuesInTheirUnitsAndOutcome) {
    EXPECT_EQ(MeasurementCsvHeader(),
              "time,station,CH1 (°C),CH2 (°C),CH3 (°C),CH4 (°C),CH5 (°C),CH6 (°C),CH7 (°C),CH8 (°C),"
              "CH1 (Ω),CH2 (Ω),CH3 (Ω),CH4 (Ω),CH5 (Ω),CH6 (Ω),CH7 (Ω),CH8 (Ω),outcome\r\n");
}

TEST(MeasurementCsv, RowLeavesErrorAndUnreadColumnsEmpty) {
    MeasurementRow row;
    // The last argument is the offset from UTC in seconds, so 8 * 3600 comes out as +08:00.
    row.time = IsoLocalTime(2026, 12, 31, 9, 5, 7, 42, 8 * 3600);
    row.station = 1;
    // Each reading carries its own decimals, so one row can mix both resolutions: 5 with one
    // decimal is 0.5, -5 with two is -0.05. Trailing zeros are dropped, so 250 with one decimal is
    // written 25.
    row.temperatures = {Temp(250, 1), Temp(253, 1), Temp(-150, 1), Marker(),
                        Temp(5, 1),   Temp(-5, 2),  Temp(2505, 2), Missing()};
    row.outcome = Outcome::Good;
    // The marker in CH4 and the missing CH8 leave empty fields, as do all eight resistances. Their
    // commas stay, which keeps the outcome in the 19th column.
    EXPECT_EQ(MeasurementCsvRow(row),
              "2026-12-31T09:05:07.042+08:00,1,25,25.3,-15,,0.5,-0.05,25.05,,,,,,,,,,正常\r\n");

    // Clears the temperatures of the reused row, so only the resistances below can fill columns.
    row.temperatures = {};
    row.resistances = {Ohms(10000), Ohms(100000), Missing(), Ohms(1),
                       Ohms(2),     Ohms(3),      Ohms(4),   Ohms(4294967294)};
    row.station = 247;
    row.outcome = Outcome::Mismatch;
    EXPECT_EQ(
        MeasurementCsvRow(row),
        "2026-12-31T09:05:07.042+08:00,247,,,,,,,,,10000,100000,,1,2,3,4,4294967294,应答与请求不符\r\n");
}

// The row that marks where the port was lost: its time and station, no values even if the row
// held some, and "断开" whatever outcome it carries.
TEST(MeasurementCsv, GapRowHasTimeStationAndDisconnectedOnly) {
    MeasurementRow row;
    row.time = IsoLocalTime(2026, 12, 31, 9, 5, 7, 42, 8 * 3600);
    row.station = 1;
    row.temperatures = {Temp(250, 1), Temp(253, 1), Temp(-150, 1), Marker(),
                        Temp(5, 1),   Temp(-5, 2),  Temp(2505, 2), Missing()};
    // This outcome has a text of its own, "无应答", and the row holds good readings; the disconnected
    // flag has to override both.
    row.outcome = Outcome::LineLost;
    row.disconnected = true;
    EXPECT_EQ(MeasurementCsvRow(row), "2026-12-31T09:05:07.042+08:00,1,,,,,,,,,,,,,,,,,断开\r\n");
}

TEST(MeasurementCsv, EveryOutcomeHasItsOwnText) {
    // Texts are shared: NotKept reads like Mismatch, and Cancelled and LineLost read like NoReply.
    // The column therefore cannot be turned back into an exact outcome.
    const std::pair<Outcome, const char*> cases[] = {
        {Outcome::Good, "正常"},
        {Outcome::NoReply, "无应答"},
        {Outcome::BadFrame, "校验错误"},
        {Outcome::Exception, "异常应答"},
        {Outcome::Mismatch, "应答与请求不符"},
        // Never the outcome of a read, yet every outcome has a column text.
        {Outcome::NotKept, "应答与请求不符"},
        {Outcome::Cancelled, "无应答"},
        {Outcome::LineLost, "无应答"},
    };
    // STREQ compares the characters; EQ on C strings would compare pointers.
    for (const auto& [outcome, text] : cases) EXPECT_STREQ(MeasurementOutcomeText(outcome), text);
}

TEST(MeasurementCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
    // A comma, a quote, a CR or an LF forces quoting, and quotes inside are doubled. Text outside
    // ASCII needs none.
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
    // A zero offset is written +00:00, not Z, and milliseconds are padded to three digits.
    EXPECT_EQ(IsoLocalTime(2026, 1, 2, 3, 4, 5, 6, 0), "2026-01-02T03:04:05.006+00:00");
    // The sign covers hours and minutes together: -12600 s is -03:30, not -04:30.
    EXPECT_EQ(IsoLocalTime(2026, 6, 30, 23, 59, 59, 999, -(3 * 3600 + 30 * 60)),
              "2026-06-30T23:59:59.999-03:30");
    EXPECT_EQ(IsoLocalTime(2026, 6, 30, 0, 0, 0, 0, 5 * 3600 + 45 * 60), "2026-06-30T00:00:00.000+05:45");
}

TEST(MeasurementCsv, OverRangeResistancesAreMarkedNotWrittenAsNumbers) {
    MeasurementRow row;
    row.time = IsoLocalTime(2026, 12, 31, 9, 5, 7, 42, 8 * 3600);
    row.station = 1;
    // The state decides, not the size of the number: 65535 and 4294967295 become OL because they
    // are marked OverRange, while 65534 is written out.
    row.resistances = {
        Ohms(10000), Ohms(65535, ValueState::OverRange),     Ohms(65534), Ohms(1), Ohms(2), Ohms(3),
        Ohms(4),     Ohms(4294967295, ValueState::OverRange)};
    EXPECT_EQ(MeasurementCsvRow(row),
              "2026-12-31T09:05:07.042+08:00,1,,,,,,,,,10000,OL,65534,1,2,3,4,OL,正常\r\n");
}

TEST(MeasurementCsv, ACellHoldsGoodNumbersOnly) {
    // The value is left at its default, so the state alone has to empty the cell.
    Reading notSupported;
    notSupported.quantity = Quantity::BaudRate;
    notSupported.state = ValueState::NotSupported;
    const std::pair<Reading, const char*> cases[] = {
        {Temp(253, 1), "25.3"},
        {Temp(-5, 2), "-0.05"},
        {Ohms(100000), "100000"},
        {Temp(0, 1), "0"},
        {Marker(), ""},
        {Missing(), ""},
        {Ohms(65535, ValueState::OverRange), "OL"},
        {notSupported, ""},
    };
    for (const auto& [reading, cell] : cases) EXPECT_EQ(MeasurementCell(reading), cell) << cell;
}

// The values come out as the window's fields show them: by the decoder, at the resolution decoded.
TEST(MeasurementCsv, ChannelValuesFollowTheWindowsDecoding) {
    // CH1 250, CH2 253, CH3 -5, CH4 2505, CH5 0, CH6 -150, CH7 32767, CH8 the error marker.
    const Bytes temps = Reply("01 03 10 00 FA 00 FD FF FB 09 C9 00 00 FF 6A 7F FF F8 00");
    // In tenths, FF FB is -5 and gives -0.5, 09 C9 is 2505 and gives 250.5. F8 00 is the marker
    // and stays empty at either resolution.
    const Cells expectCoarse = {"25", "25.3", "-0.5", "250.5", "0", "-15", "3276.7", ""};
    EXPECT_EQ(Decoded(6, temps, false), expectCoarse);
    const Cells expectFine = {"2.5", "2.53", "-0.05", "25.05", "0", "-1.5", "327.67", ""};
    EXPECT_EQ(Decoded(6, temps, true), expectFine);
    const ChannelReadings readings = ChannelReadingsOf(DecodeReply(6, temps, true));
    EXPECT_EQ(readings[1].value, 2.53);
    EXPECT_EQ(readings[7].state, ValueState::ErrorMarker);

    // The top of the 16-bit block is over range; one ohm less is a value.
    const Bytes res16 = Reply("01 03 10 27 10 FF FF 00 01 00 00 27 10 27 10 FF FE 27 10");
    const Cells expect16 = {"10000", "OL", "1", "0", "10000", "10000", "65534", "10000"};
    EXPECT_EQ(Decoded(58, res16, false), expect16);

    // Each value takes two registers, high word first: 00 01 86 A0 is 65536 + 34464 = 100000. A
    // wide 65535 is an ordinary value; only FF FF FF FF is over range.
    const Bytes res32 = Reply(
        "01 03 20 00 01 86 A0 00 00 27 10 FF FF FF FE 00 00 00 00 "
        "00 00 00 01 00 00 00 02 00 00 FF FF FF FF FF FF");
    const Cells expect32 = {"100000", "10000", "4294967294", "0", "1", "2", "65535", "OL"};
    EXPECT_EQ(Decoded(68, res32, false), expect32);
}

TEST(MeasurementCsv, RejectedOrExceptionRepliesGiveNoValues) {
    const Cells none{};
    Bytes bad = Reply("01 03 10 00 FA 00 FD FF FB 09 C9 00 00 FF 6A 7F FF F8 00");
    // Spoils only the last CRC byte. The data remain readable, so nothing but the CRC check can
    // empty the cells.
    bad.back() ^= 0xFF;
    EXPECT_EQ(Decoded(6, bad, false), none);
    EXPECT_EQ(Decoded(6, Reply("01 83 02"), false), none);
    EXPECT_EQ(Decoded(6, {}, false), none);
    // A read of one channel is no row of the log.
    EXPECT_EQ(Decoded(2, Reply("01 03 02 00 FA"), false), none);
    // An empty cell could also come from an error marker, so the state is checked too: a rejected
    // reply must leave every channel Missing.
    for (const Reading& r : ChannelReadingsOf(DecodeReply(6, bad, false)))
        EXPECT_EQ(r.state, ValueState::Missing);
}

}  // namespace
}  // namespace ktr
