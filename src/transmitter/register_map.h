// The transmitter's holding registers as the tool uses them, and the values that carry meaning: the
// read and write tables (read_commands.cpp, write_commands.cpp) name their registers from here.
// Channels CH1..CH8 occupy consecutive registers from each block's first one.
#pragma once

#include <cstdint>

#include "transmitter/quantity.h"

namespace ktr::reg {

inline constexpr std::uint16_t kProbeBlock = 0x0000;  // 5 registers, read by the auto-detect probe only
inline constexpr std::uint16_t kProbeCount = 5;

inline constexpr std::uint16_t kStationAddress = 0x0001;
inline constexpr std::uint16_t kBaudRate = 0x0003;           // list code of the baud rate
inline constexpr std::uint16_t kStopBits = 0x0008;           // list code of the stop bits
inline constexpr std::uint16_t kParity = 0x0009;             // list code of the parity
inline constexpr std::uint16_t kModuleTemperature = 0x0020;  // 0.1 degC, error marker
inline constexpr std::uint16_t kHardwareId = 0x0021;

inline constexpr std::uint16_t kTemperature = 0x0028;      // CH1..CH8, 0.1 degC, error marker
inline constexpr std::uint16_t kFineTemperature = 0x003C;  // CH1..CH8, 0.01 degC, error marker
inline constexpr std::uint16_t kResistance = 0x0050;       // CH1..CH8, unsigned 16-bit ohm
inline constexpr std::uint16_t kOffset = 0x01F4;           // CH1..CH8, signed 0.01 degC, no marker
inline constexpr std::uint16_t kBValue = 0x0258;           // CH1..CH8, kelvin
inline constexpr std::uint16_t kHighResistance = 0x0320;   // CH1..CH8, two registers each, unsigned 32-bit

inline constexpr int kChannels = 8;
inline constexpr int kRegistersPerHighResistance = 2;

// Temperature registers hold this when the channel has no valid reading.
inline constexpr int kErrorMarker = -2048;

// Entries of the lists whose index is the register's list code.
inline constexpr int kBaudListSize = 12;
inline constexpr int kParityListSize = 3;
inline constexpr int kStopBitsListSize = 3;
inline constexpr int kBaudIndexUnsupported = 8;  // "43000"
inline constexpr int kBaudIndex9600 = 5;

// Entries of the list a quantity's list code selects from; 0 for a quantity that is no list code.
inline int ListSize(Quantity quantity) {
    switch (quantity) {
        case Quantity::BaudRate:
            return kBaudListSize;
        case Quantity::Parity:
            return kParityListSize;
        case Quantity::StopBits:
            return kStopBitsListSize;
        default:
            return 0;
    }
}

// What a calibration may write: the offset fields' range (0.01 degC) and the largest B value (kelvin) the
// write encodes, which sends a signed 16-bit value although the register reads back unsigned.
inline constexpr int kOffsetFieldMin = -1000;
inline constexpr int kOffsetFieldMax = 1000;
inline constexpr int kBValueWritableMax = 32767;

// The B values a channel works with, in kelvin: the register holds 16 unsigned bits, and a B value of 0
// or below gives no temperature at all (the channel reads the error marker).
inline constexpr int kBValueMin = 1;
inline constexpr int kBValueMax = 65535;
// The temperatures the unit measures, degC: a calibration's reference lies within them.
inline constexpr double kMeasuringLowC = -60.0;
inline constexpr double kMeasuringHighC = 200.0;

inline constexpr int kResetBValue = 3950;
inline constexpr int kResetOffset = 0;

// Scale divisors of the decimal fields.
inline constexpr int kTenths = 10;
inline constexpr int kHundredths = 100;

// The fine-resolution read of all eight channels marks in red what lies outside 24.95..25.05 degC.
inline constexpr int kFineInRangeLow = 2495;
inline constexpr int kFineInRangeHigh = 2505;

}  // namespace ktr::reg
