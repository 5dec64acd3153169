// Modbus RTU frame codec: CRC-16/MODBUS, hex text <-> bytes, signed 16-bit from two bytes.
// Pure functions: no state, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ktr {

using Bytes = std::vector<std::uint8_t>;

// crcL/crcH = low/high byte of the CRC-16/MODBUS of Data[0 .. Nums-1] (bitwise, no table).
// Nums <= 0 covers no byte (0xFF, 0xFF); Nums is clamped to Data.size().
void GetCRC(const Bytes& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH);

// True when Nums >= 3 and the last two of the first Nums bytes are the CRC of those before, low first.
bool CheckCRC(const Bytes& Data, std::int16_t Nums);

// CheckCRC over a whole frame of any length (a flooded line can deliver more than 32767 bytes).
bool CheckFrameCRC(const Bytes& frame);

// Upper-case two-digit tokens separated by single spaces; "" for an empty array.
std::string GetHEXString(const Bytes& bData);

// Splits the text (outer spaces removed) at Delimiter and reads each token as hex 0..255.
// nullopt when any token is empty, not hex, or above 255, and for an empty or all-space text.
std::optional<Bytes> GetByteArrForHexString(const std::string& inHexString, const std::string& Delimiter);

// Nums = the two bytes as one signed 16-bit value, a the high byte, B the low byte.
void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B);

// The message followed by its CRC-16, low byte first.
Bytes CloseFrame(const Bytes& message);

}  // namespace ktr
