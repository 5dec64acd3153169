// The station address byte that opens every request, formed from the text the address is given as.
#pragma once

#include <string>
#include <variant>

#include "transmitter/field_error.h"

namespace ktr {

// Two upper-case hex digits: the low 8 bits of the nearest integer (halves to even) of the text.
// "1" -> "01", "256" -> "00", "-1" -> "FF", "2.5" -> "02". A text that holds no number, or a number
// outside the signed 32-bit range, gives a FieldError naming the station address.
std::variant<std::string, FieldError> StationAddressToken(const std::string& stationText);

}  // namespace ktr
