// The serial library's codes for baud rate, parity, data bits and stop bits, as parallel tables.
#pragma once

#include <cstdint>

namespace ktr {

inline constexpr int kBaudRows = 20;
inline constexpr int kParityRows = 5;
inline constexpr int kDataBitsRows = 4;
inline constexpr int kStopBitsRows = 2;

extern bool LineTablesReady;
extern const char* BaudTexts[kBaudRows];
extern std::int16_t BaudCodes[kBaudRows];
extern const char* ParityNames[kParityRows];
extern std::int16_t ParityCodes[kParityRows];
extern const char* DataBitsTexts[kDataBitsRows];
extern std::int16_t DataBitsCodes[kDataBitsRows];
extern const char* StopBitsTexts[kStopBitsRows];
extern std::int16_t StopBitsCodes[kStopBitsRows];

// Fills the tables once per run; later calls change nothing.
void InitLineTables();

// The baud code (0..19) of a rate in bit/s, or -1 when the table lacks it.
std::int16_t BaudToCode(std::int32_t baud);

// The rate in bit/s of a baud code, or -1 for a code outside the table (used by the sio_ layer).
std::int32_t CodeToBaud(std::int16_t code);

}  // namespace ktr
