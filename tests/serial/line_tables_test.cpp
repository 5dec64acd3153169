/*
 * Checks the tables that pair line settings with numeric codes: baud rates in both directions, and
 * the parity, data-bit and stop-bit rows whose codes make up a line-mode word. The tables are
 * globals shared by the tests, so each test calls InitLineTables before it reads them.
 */
#include "serial/line_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace ktr {
namespace {

TEST(LineTables, BaudToCode) {
    InitLineTables();
    struct Case {
        // A rate must match exactly: 9601 gives -1 rather than the code of 9600, as do zero and
        // negative rates.
        std::int32_t baud;
        std::int16_t code;
    };
    // clang-format off
    const Case cases[] = {
        {9600, 12},  {50, 0},       {921600, 19}, {115200, 16}, {134, 3},  {7200, 11},
        {43000, -1}, {56000, -1},   {0, -1},      {-9600, -1},  {-1, -1},  {9601, -1},
        {2147483647, -1},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(BaudToCode(c.baud), c.code) << c.baud;
}

TEST(LineTables, CodeToBaudIsTheInverse) {
    InitLineTables();
    for (std::int16_t code = 0; code < kBaudRows; ++code) {
        const std::int32_t baud = CodeToBaud(code);
        EXPECT_EQ(std::to_string(baud), BaudTexts[code]);
        EXPECT_EQ(BaudToCode(baud), code);
    }
    EXPECT_EQ(CodeToBaud(-1), -1);
    // One past code 19, which is 921600.
    EXPECT_EQ(CodeToBaud(20), -1);
}

TEST(LineTables, LineModeCodes) {
    InitLineTables();
    const char* parities[] = {"None", "Even", "Odd", "Mark", "Space"};
    // Codes follow the row order of the names, not numeric order: Even (24) comes before Odd (8).
    const std::int16_t parityCodes[] = {0, 24, 8, 40, 56};
    for (int i = 0; i < kParityRows; ++i) {
        EXPECT_STREQ(ParityNames[i], parities[i]);
        EXPECT_EQ(ParityCodes[i], parityCodes[i]);
    }
    for (int i = 0; i < kDataBitsRows; ++i) {
        EXPECT_EQ(std::string(DataBitsTexts[i]), std::to_string(5 + i));
        EXPECT_EQ(DataBitsCodes[i], i);
    }
    EXPECT_STREQ(StopBitsTexts[0], "1");
    EXPECT_EQ(StopBitsCodes[0], 0);
    EXPECT_STREQ(StopBitsTexts[1], "2");
    EXPECT_EQ(StopBitsCodes[1], 4);

    // The three codes occupy separate bits, so the line-mode word is their OR.
    for (auto parity : ParityCodes) {
        // For example, Even 24, 8 data bits 3 and 2 stop bits 4 give 31, and each part can be
        // masked out again.
        for (auto data : DataBitsCodes) {
            for (auto stop : StopBitsCodes) {
                EXPECT_EQ(parity & data, 0);
                EXPECT_EQ(parity & stop, 0);
                EXPECT_EQ(data & stop, 0);
            }
        }
    }
}

TEST(LineTables, SecondInitChangesNothing) {
    InitLineTables();
    ASSERT_TRUE(LineTablesReady);
    BaudCodes[12] = 99;  // a later fill would put 12 back
    InitLineTables();
    EXPECT_EQ(BaudCodes[12], 99);
    // The table outlives this test, so the real code goes back in.
    BaudCodes[12] = 12;
    EXPECT_EQ(BaudToCode(9600), 12);
}

}  // namespace
}  // namespace ktr
