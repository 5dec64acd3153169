// The Modbus function codes the tool sends, and the marks that replies carry.
#pragma once

#include <cstdint>

namespace ktr {

inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kWriteSingleRegister = 0x06;
inline constexpr std::uint8_t kWriteMultipleRegisters = 0x10;

// An exception reply carries the request's function code with this bit set.
inline constexpr std::uint8_t kExceptionBit = 0x80;

// The one transmitter on the line answers this station address whatever its own.
inline constexpr std::uint8_t kAnyStation = 0x00;

}  // namespace ktr
