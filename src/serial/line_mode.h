// The framing a line-mode word stands for, and the word for a framing: data bits in bits 0-1,
// stop bits in bit 2, parity in bits 3-5. Standard library only, so that the mapping is testable on
// its own and every opener of a line (the window's port, the command line) shares it.
#pragma once

#include <optional>

#include "modbus/line_timing.h"  // LineParity

namespace ktr {

// The parity and stop-bit codes, which line_tables.h lists beside their names; the data-bits code
// is the number of data bits less 5.
inline constexpr int kParityNoneCode = 0;
inline constexpr int kParityOddCode = 8;
inline constexpr int kParityEvenCode = 24;
inline constexpr int kParityMarkCode = 40;
inline constexpr int kParitySpaceCode = 56;
inline constexpr int kOneStopBitCode = 0;
inline constexpr int kTwoStopBitsCode = 4;

struct LineFraming {
    int dataBits = 8;  // 5..8
    LineParity parity = LineParity::None;
    int stopBits = 1;  // 1 or 2
};

// nullopt for a word with a bit outside the three fields or a parity field that holds no code.
std::optional<LineFraming> FramingOfLineMode(int mode);

// The word for a framing; nullopt for data bits outside 5..8 or stop bits other than 1 and 2.
std::optional<int> LineModeOf(const LineFraming& framing);

}  // namespace ktr
