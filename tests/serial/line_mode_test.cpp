// The line-mode word and the framing it stands for, both ways: every code the line tables hold, and
// the words no opener may be given.
#include "serial/line_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "serial/line_tables.h"

namespace ktr {
namespace {

const char* NameOf(LineParity parity) {
    switch (parity) {
        case LineParity::None:
            return "None";
        case LineParity::Odd:
            return "Odd";
        case LineParity::Even:
            return "Even";
        case LineParity::Mark:
            return "Mark";
        case LineParity::Space:
            return "Space";
    }
    return "?";
}

TEST(LineMode, WordsAndTheirFraming) {
    struct Case {
        int mode;
        int dataBits;
        LineParity parity;
        int stopBits;
    };
    // clang-format off
    const Case cases[] = {
        {3,          8, LineParity::None,  1},  // 8N1
        {3 | 8,      8, LineParity::Odd,   1},  // 8O1
        {3 | 24,     8, LineParity::Even,  1},  // 8E1
        {3 | 4,      8, LineParity::None,  2},  // 8N2
        {3 | 4 | 8,  8, LineParity::Odd,   2},
        {3 | 4 | 24, 8, LineParity::Even,  2},
        {2 | 40,     7, LineParity::Mark,  1},
        {1 | 4 | 56, 6, LineParity::Space, 2},
        {0,          5, LineParity::None,  1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        const std::optional<LineFraming> f = FramingOfLineMode(c.mode);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->dataBits, c.dataBits);
        EXPECT_STREQ(NameOf(f->parity), NameOf(c.parity));
        EXPECT_EQ(f->stopBits, c.stopBits);
        EXPECT_EQ(LineModeOf({c.dataBits, c.parity, c.stopBits}), c.mode);
    }
}

// Every combination of the tables' codes decodes to what the tables' texts say, and back.
TEST(LineMode, EveryCodeOfTheTablesMeansWhatItsTextSays) {
    InitLineTables();
    for (int p = 0; p < kParityRows; ++p) {
        for (int d = 0; d < kDataBitsRows; ++d) {
            for (int s = 0; s < kStopBitsRows; ++s) {
                const int mode = ParityCodes[p] | DataBitsCodes[d] | StopBitsCodes[s];
                SCOPED_TRACE(testing::Message() << ParityNames[p] << " " << DataBitsTexts[d] << " "
                                                << StopBitsTexts[s] << " (mode " << mode << ")");
                const std::optional<LineFraming> f = FramingOfLineMode(mode);
                ASSERT_TRUE(f);
                EXPECT_STREQ(NameOf(f->parity), ParityNames[p]);
                EXPECT_EQ(f->dataBits, std::atoi(DataBitsTexts[d]));
                EXPECT_EQ(f->stopBits, std::atoi(StopBitsTexts[s]));
                EXPECT_EQ(LineModeOf(*f), mode);
            }
        }
    }
}

TEST(LineMode, WordsAndFramingsThatStandForNothing) {
    // Parity fields 16, 32 and 48 hold no code; bit 6 and above, and negative words, are no field.
    for (int mode : {16, 32, 48, 3 | 16, 64, 3 | 64, 128, 0x7FFF, -1, -64})
        EXPECT_FALSE(FramingOfLineMode(mode)) << mode;
    const LineFraming bad[] = {
        {4, LineParity::None, 1}, {9, LineParity::None, 1},           {8, LineParity::Odd, 0},
        {8, LineParity::Even, 3}, {8, static_cast<LineParity>(9), 1},
    };
    for (const LineFraming& f : bad)
        EXPECT_FALSE(LineModeOf(f)) << f.dataBits << " data bits, " << f.stopBits << " stop bits";
}

}  // namespace
}  // namespace ktr
