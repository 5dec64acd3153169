// What the transmitter measures and holds, by kind, independent of any window or command line.
#pragma once

#include <string>

namespace ktr {

enum class Quantity {
    Temperatures,  // CH1..CH8, 0.1 degC (fine: 0.01 degC)
    Resistances,   // CH1..CH8, ohm, 16-bit (wide: 32-bit)
    Offsets,       // CH1..CH8, degC
    BValues,       // CH1..CH8, kelvin
    ModuleTemperature,
    HardwareId,
    StationAddress,
    BaudRate,
    Parity,
    StopBits,
};

// The unit a quantity is shown in ("°C", "Ω", "K", or "" for plain numbers and list values).
std::string UnitOf(Quantity quantity);
// CH1..CH8 each hold one (temperatures, resistances, offsets, B values).
bool PerChannel(Quantity quantity);
// The register holds a list code (baud rate, parity, stop bits).
bool IsListCode(Quantity quantity);

}  // namespace ktr
