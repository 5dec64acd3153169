// What the list-code registers hold, as values: the baud rate, parity and stop bits the transmitter's
// own line runs at. Each list's index is the register's list code.
#pragma once

#include <optional>
#include <string>

namespace ktr {

enum class DeviceParity { None, Odd, Even };

// Bit/s of a baud rate code; nullopt for 0 ("不支持") and codes beyond the list.
std::optional<int> BaudOfCode(int code);
// The code of a rate in bit/s; nullopt for a rate the list lacks.
std::optional<int> CodeOfBaud(int baud);
// Every rate the transmitter can be set to, in code order (600 .. 115200).
const int* DeviceBauds(int& count);

// "none", "odd", "even" for codes 0..2; nullopt beyond.
std::optional<std::string> ParityNameOfCode(int code);
std::optional<int> CodeOfParityName(const std::string& name);
std::optional<DeviceParity> ParityOfCode(int code);

// Stop bits of a code: "1", "1.5", "2" for 0..2.
std::optional<std::string> StopTextOfCode(int code);
// The same as a number: 1, 1.5, 2.
std::optional<double> StopBitsOfCode(int code);
// The code of 1 or 2 stop bits (1.5 cannot be programmed on a PC port, so it is never offered).
std::optional<int> CodeOfStopBits(int stopBits);

}  // namespace ktr
