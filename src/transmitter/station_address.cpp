/*
 * Parses the text, rounds it, checks the range and only then cuts it to one byte; the first step
 * that fails returns its FieldError and ends the work.
 */
#include "transmitter/station_address.h"

#include <cstdint>
#include <limits>

#include "transmitter/field_messages.h"
#include "transmitter/number_text.h"

namespace ktr {

std::variant<std::string, FieldError> StationAddressToken(const std::string& stationText) {
    const auto number = ParseDecimalText(stationText);
    if (!number) return NotANumber(FieldRef::Station());
    const auto value = RoundHalfEven(*number);
    // Without this check the mask would fold 4294967297 into a plausible 01.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return OutOfRange(FieldRef::Station());
    }
    // Low 8 bits of the two's complement, so -1 gives FF.
    return HexByteToken(static_cast<std::uint8_t>(static_cast<std::uint32_t>(*value) & 0xFF));
}

}  // namespace ktr
