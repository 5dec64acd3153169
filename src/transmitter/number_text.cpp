#include "transmitter/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ktr {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<double> ParseDecimalText(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;

    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }

    // Only [digits][.digits] from here, with at least one digit; checked by hand so that nothing the
    // converter would also take (exponents, "inf", "nan", hex) slips through.
    std::size_t pos = begin;
    std::size_t intDigits = 0;
    bool nonZeroInteger = false;
    while (pos < end && IsDigit(text[pos])) {
        nonZeroInteger = nonZeroInteger || text[pos] != '0';
        ++intDigits;
        ++pos;
    }
    std::size_t fracDigits = 0;
    if (pos < end && text[pos] == '.') {
        ++pos;
        while (pos < end && IsDigit(text[pos])) {
            ++fracDigits;
            ++pos;
        }
    }
    if (pos != end || intDigits + fracDigits == 0) return std::nullopt;

    // from_chars ignores the process locale, which the GUI sets from the environment.
    double value = 0.0;
    const auto [ptr, ec] =
        std::from_chars(text.data() + begin, text.data() + end, value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // A well-formed number too large or too small for a double.
        value = nonZeroInteger ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != text.data() + end) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> RoundHalfEven(double value) {
    if (std::isnan(value)) return std::nullopt;
    const double lower = std::floor(value);
    const double fraction = value - lower;
    double rounded = lower;
    if (fraction > 0.5) {
        rounded = lower + 1.0;
    } else if (fraction == 0.5) {
        rounded = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
    }
    // -2^63 is exact in double; 2^63 is the first value past the range.
    constexpr double kMin = -9223372036854775808.0;
    constexpr double kLimit = 9223372036854775808.0;
    if (!(rounded >= kMin && rounded < kLimit)) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

}  // namespace ktr
