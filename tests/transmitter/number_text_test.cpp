/*
 * Checks the two steps from a decimal text to a whole number. ParseDecimalText gives a double, or
 * nothing when the notation is refused; RoundHalfEven gives a 64-bit integer, or nothing when the
 * double has none. Range is left to the second step: an enormous text parses to infinity, and
 * rounding then refuses it. One test changes the numeric locale of the whole process through
 * CommaLocale, which puts it back when it goes out of scope.
 */
#include "transmitter/number_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace ktr {
namespace {

TEST(ParseDecimalText, AcceptedNotations) {
    struct Case {
        const char* text;
        double value;
    };
    // clang-format off
    const Case cases[] = {
        {"0", 0},         {"1", 1},         {"-1", -1},        {"+1", 1},          {" 12 ", 12},
        {"   -0.5", -0.5}, {"1.5   ", 1.5},  {"1.", 1},         {".5", 0.5},        {"-.5", -0.5},
        {"+.25", 0.25},   {"0012.50", 12.5}, {"3950", 3950},    {"-327.68", -327.68}, {"-0", 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto value = ParseDecimalText(c.text);
        ASSERT_TRUE(value.has_value()) << '"' << c.text << '"';
        // Exact comparison, yet -0 equals 0, so the sign of a zero is not checked here.
        EXPECT_EQ(*value, c.value) << '"' << c.text << '"';
    }
}

TEST(ParseDecimalText, RefusedNotations) {
    // clang-format off
    const char* cases[] = {
        "",        " ",        "+",         "-",        ".",         "+.",        "-.",       // no digit
        "1e3",     "1E3",      "1e",        "1.5e-2",                                         // exponents
        "1,000",   "1 000",    "1'000",     "1_000",    "1,5",                                // grouping, comma
        "0x10",    "0X1A",     "0b1",       "1A",                                             // other bases
        "--1",     "+-1",      "-+1",       "++1",      "- 1",       "1-",        "1+",
        "1..2",    "1.2.3",    "1 .5",      "1. 5",
        "\xEF\xBC\x91\xEF\xBC\x92",          // full-width "１２"
        ("\xC2\xA0" "1"),                     // no-break space
        "NaN",     "nan",      "inf",       "-inf",     "infinity",  "INF",
        "1\n",     "\n1",      "1\t",       "\t1",      "1\r",       "1\n2",
        "一",      "abc",      "1abc",
    };
    // clang-format on
    for (const char* text : cases) {
        // Only plain spaces around the number are tolerated. A tab, a line break or a no-break
        // space refuses the whole text, as does a space within the number.
        EXPECT_FALSE(ParseDecimalText(text).has_value()) << '"' << text << '"';
    }
    // The explicit length keeps the NUL inside the string; built from a plain C string it would be
    // just "1" and be accepted.
    EXPECT_FALSE(ParseDecimalText(std::string("1\0", 2)).has_value());
}

TEST(ParseDecimalText, HugeTextsAreNumbersOutOfRange) {
    const std::string digits(10000, '9');
    const auto big = ParseDecimalText(digits);
    ASSERT_TRUE(big.has_value());
    // Ten thousand nines are far beyond the largest double, about 1.8e308. The notation is fine,
    // so the result is infinity and not a refusal.
    EXPECT_TRUE(std::isinf(*big) && *big > 0);
    EXPECT_FALSE(RoundHalfEven(*big).has_value());

    const auto negative = ParseDecimalText("-" + digits + ".5");
    ASSERT_TRUE(negative.has_value());
    EXPECT_TRUE(std::isinf(*negative) && *negative < 0);

    const auto tiny = ParseDecimalText("0." + std::string(10000, '0') + "1");
    ASSERT_TRUE(tiny.has_value());
    // Too small for any double, the value underflows to zero and still counts as a number.
    EXPECT_EQ(*tiny, 0.0);

    const auto longFraction = ParseDecimalText("12." + std::string(10000, '4'));
    ASSERT_TRUE(longFraction.has_value());
    EXPECT_EQ(RoundHalfEven(*longFraction), 12);
}

// Switches LC_NUMERIC to a locale whose decimal point is a comma, built on the spot when none is
// installed; puts the previous one back at the end.
class CommaLocale {
  public:
    // With a null name setlocale only queries. The answer is copied into a std::string because
    // later setlocale calls may overwrite the buffer it points to.
    CommaLocale() : m_saved(std::setlocale(LC_NUMERIC, nullptr)) {
#ifdef _WIN32
        // Windows names its locales otherwise and has no localedef to build one.
        for (const char* name : {"de-DE", "German_Germany.1252", "fr-FR", "French_France.1252"}) {
            if (Use(name)) return;
        }
#else
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
            // An installed locale ends the search here with m_dir empty, so the destructor has no
            // directory or LOCPATH to undo.
            if (Use(name)) return;
        }
        // A writable array, since mkdtemp replaces the X characters in place.
        char dir[] = "/tmp/ktr-locale-XXXXXX";
        // Without a directory active() stays false, and the test skips instead of failing.
        if (!mkdtemp(dir)) return;
        m_dir = dir;
        const std::string command = "localedef -i de_DE -f UTF-8 " + m_dir + "/de_DE.UTF-8 >/dev/null 2>&1";
        // LOCPATH has to be set before Use, or setlocale would not look in the new directory for
        // the locale just built.
        if (std::system(command.c_str()) == 0 && setenv("LOCPATH", m_dir.c_str(), 1) == 0) {
            Use("de_DE.UTF-8");
        }
#endif
    }
    ~CommaLocale() {
        // Restores the locale before the directory it may have been loaded from is removed.
        std::setlocale(LC_NUMERIC, m_saved.c_str());
#ifndef _WIN32
        if (!m_dir.empty()) {
            unsetenv("LOCPATH");
            std::system(("rm -rf " + m_dir).c_str());
        }
#endif
    }
    bool active() const {
        return m_active;
    }

  private:
    bool Use(const char* name) {
        // setlocale returns null for an unknown name, and the && then skips the second check. That
        // check looks at the decimal point really in force, since a name being accepted does not
        // prove it is a comma.
        m_active = std::setlocale(LC_NUMERIC, name) && std::strcmp(localeconv()->decimal_point, ",") == 0;
        return m_active;
    }
    std::string m_saved;
    std::string m_dir;
    bool m_active = false;
};

TEST(ParseDecimalText, IgnoresTheProcessLocale) {
    // A GUI takes LC_NUMERIC from the environment; a comma locale must not change what a text means.
    CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);  // the C library does follow it
    const auto point = ParseDecimalText("1.5");
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(*point, 1.5);
    EXPECT_FALSE(ParseDecimalText("1,5").has_value());
    // A negative fraction in the comma locale as well; the optional compares equal only when it
    // holds exactly this value.
    EXPECT_EQ(ParseDecimalText("-0.125"), -0.125);
}

// Ties go to the even side: 12.5 gives 12 and 37.5 gives 38. 0.49999999999999994 is the largest
// double below one half; adding 0.5 and taking the floor would give 1, because the sum itself
// rounds up to 1.0.
TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        std::int64_t rounded;
    };
    // clang-format off
    const Case cases[] = {
        {12.5, 12},   {37.5, 38},   {2.5, 2},     {3.5, 4},      {-0.5, 0},   {-1.5, -2},  {-2.5, -2},
        {0.49999999999999994, 0},   {12.500001, 13}, {-12.51, -13}, {-12.49, -12}, {0, 0},
        {4503599627370495.5, 4503599627370496},  // the last doubles with a half
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto rounded = RoundHalfEven(c.value);
        ASSERT_TRUE(rounded.has_value()) << c.value;
        EXPECT_EQ(*rounded, c.rounded) << c.value;
    }
    // This is 2^63, one more than the largest int64, while -2^63 in the table above still fits.
    // Doubles of this size are 2048 apart, so the next line tries the nearest one below the
    // minimum.
    EXPECT_FALSE(RoundHalfEven(9223372036854775808.0).has_value());
    EXPECT_FALSE(RoundHalfEven(-9223372036854777856.0).has_value());
    // NaN compares false with every bound, so a range check has to be written in a way that
    // refuses it.
    EXPECT_FALSE(RoundHalfEven(std::numeric_limits<double>::quiet_NaN()).has_value());
    EXPECT_FALSE(RoundHalfEven(std::numeric_limits<double>::infinity()).has_value());
}

}  // namespace
}  // namespace ktr
