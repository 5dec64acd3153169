// The messages that name a value a request cannot be composed from, and the hex tokens of values.
#pragma once

#include <cstdint>
#include <string>

#include "transmitter/field_error.h"

namespace ktr {

// "偏移值设置 CH3不是有效数字!"
FieldError NotANumber(const FieldRef& field);
// "偏移值设置 CH3超出范围(-327.68~327.67)!", with the range the value's encoding can hold.
FieldError OutOfRange(const FieldRef& field);

// Two upper-case hex digits.
std::string HexByteToken(std::uint8_t byte);
// High and low byte tokens of a 16-bit value, one space apart: 150 -> "00 96", -50 -> "FF CE".
std::string HexWordTokens(std::uint16_t word);

}  // namespace ktr
