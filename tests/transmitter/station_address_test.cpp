/*
 * Checks that the typed station address becomes either a two-digit hex token or an error naming
 * the station field, with both ends of the signed 32-bit range covered.
 */
#include "transmitter/station_address.h"

#include <gtest/gtest.h>

namespace ktr {
namespace {

// Halves go to the even integer, so 2.5 gives 02 but 3.5 gives 04. Rounding comes before the range
// check: 2147483647.4 still fits, while 2147483647.5 in the next test does not.
TEST(StationAddressToken, LowEightBitsOfTheNearestInteger) {
    struct Case {
        const char* text;
        const char* token;
    };
    // clang-format off
    const Case cases[] = {
        {"0", "00"},   {"1", "01"},    {"10", "0A"},   {"255", "FF"},         {"256", "00"},
        {"-1", "FF"},  {"2.5", "02"},  {"3.5", "04"},  {" 17 ", "11"},        {"+1", "01"},
        {"-256", "00"}, {"-255", "01"}, {"2147483647", "FF"}, {"-2147483648", "00"}, {"2147483647.4", "FF"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto token = StationAddressToken(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(token)) << c.text;
        EXPECT_EQ(std::get<std::string>(token), c.token) << c.text;
    }
}

TEST(StationAddressToken, NoNumberOrOutsideSigned32BitsNamesTheStationAddress) {
    struct Case {
        const char* text;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"", "地址不是有效数字!"},
        {"abc", "地址不是有效数字!"},
        {"1e2", "地址不是有效数字!"},
        {"0x01", "地址不是有效数字!"},
        {"2147483648", "地址超出范围(-2147483648~2147483647)!"},
        {"2147483647.5", "地址超出范围(-2147483648~2147483647)!"},
        {"-2147483649", "地址超出范围(-2147483648~2147483647)!"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto token = StationAddressToken(c.text);
        ASSERT_TRUE(std::holds_alternative<FieldError>(token)) << c.text;
        // The error carries the field as well as the text, so a caller can tell which input is
        // wrong.
        EXPECT_EQ(std::get<FieldError>(token).field, FieldRef::Station());
        EXPECT_EQ(std::get<FieldError>(token).message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace ktr
