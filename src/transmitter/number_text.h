// Decimal number texts of the window's fields, and rounding to the nearest integer, halves to even.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ktr {

// Accepts optional surrounding spaces, an optional "+" or "-", digits, an optional point and fraction
// (at least one digit in all). Refuses everything else: exponents, grouping marks, a decimal comma,
// hex, full-width digits, NaN, inf.
std::optional<double> ParseDecimalText(const std::string& text);

// Nearest integer, a half going to the even neighbour; nullopt outside the 64-bit range or for NaN.
std::optional<std::int64_t> RoundHalfEven(double value);

}  // namespace ktr
