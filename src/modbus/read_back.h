// A write confirmed by reading it back: the read of exactly the registers a write sent, and whether
// the device holds what was written. Register level only; what a register means is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "modbus/frame_codec.h"

namespace ktr {

// The read (03) of the registers the write frame (06 or 10, CRC included) sent, closed by its CRC, to
// `station` (after a new station address the device answers there) or else the write's own station.
// nullopt for a frame that is no whole write.
std::optional<Bytes> ReadBackRequest(const Bytes& writeFrame,
                                     std::optional<std::uint8_t> station = std::nullopt);

// The register values a write frame sends, in register order.
std::vector<std::uint16_t> WrittenValues(const Bytes& writeFrame);

struct ReadBackCheck {
    bool kept = false;                   // every register holds what was written
    std::vector<std::size_t> differing;  // positions (0 = the first register written) that do not
    std::vector<std::uint16_t> held;     // what the device holds, in register order
};

// Compares the reply to ReadBackRequest (a read reply the judge has found good) with the write.
ReadBackCheck CompareReadBack(const Bytes& writeFrame, const Bytes& readReply);

}  // namespace ktr
