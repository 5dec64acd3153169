// The Modbus function codes the tool sends, and the marks and sizes of their replies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktr {

inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kWriteSingleRegister = 0x06;
inline constexpr std::uint8_t kWriteMultipleRegisters = 0x10;

// An exception reply carries the request's function code with this bit set.
inline constexpr std::uint8_t kExceptionBit = 0x80;

// Reply sizes, CRC included.
inline constexpr std::size_t kCrcBytes = 2;
inline constexpr std::size_t kReadReplyOverhead = 5;    // station, function, byte count, CRC
inline constexpr std::size_t kWriteReplyBytes = 8;      // station, function, register, value or count, CRC
inline constexpr std::size_t kExceptionReplyBytes = 5;  // station, function | 0x80, exception code, CRC

// The one transmitter on the line answers this station address whatever its own.
inline constexpr std::uint8_t kAnyStation = 0x00;

}  // namespace ktr
