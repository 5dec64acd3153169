// The messages that name a field the window cannot compose a request from, and the hex tokens of values.
#pragma once

#include <cstdint>
#include <string>

#include "transmitter/field_error.h"

namespace ktr {

inline constexpr const char* kSlaveaddrField = "Slaveaddr";
inline constexpr const char* kStationAddressField = "fhGPRSaddr";

// "偏移值设置 CH3不是有效数字!"
FieldError NotANumber(const std::string& field);
// "偏移值设置 CH3超出范围(-327.68~327.67)!", with the range the field's encoding can hold.
FieldError OutOfRange(const std::string& field);

// Two upper-case hex digits.
std::string HexByteToken(std::uint8_t byte);
// High and low byte tokens of a 16-bit value, one space apart: 150 -> "00 96", -50 -> "FF CE".
std::string HexWordTokens(std::uint16_t word);

}  // namespace ktr
