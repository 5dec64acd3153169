/*
 * Translates between the device's list codes and the baud rates, parities and stop bits they stand
 * for. Each table is indexed by code, so its order is fixed by the device, and a code outside a
 * table gives nullopt.
 */
#include "transmitter/device_lists.h"

#include "transmitter/register_map.h"

namespace ktr {

namespace {

// Index = list code; 0 is "不支持".
constexpr int kBaudOfCode[reg::kBaudListSize] = {0,     600,   1200,  2400,  4800,  9600,
                                                 19200, 38400, 43000, 56000, 57600, 115200};
// Must keep the order of DeviceParity, because ParityOfCode casts the code straight to that enum.
constexpr const char* kParityNames[reg::kParityListSize] = {"none", "odd", "even"};
constexpr const char* kStopTexts[reg::kStopBitsListSize] = {"1", "1.5", "2"};
constexpr double kStopBits[reg::kStopBitsListSize] = {1, 1.5, 2};
constexpr int kStopCodeOne = 0;
// Code 1 is 1.5 stop bits, so two stop bits are code 2.
constexpr int kStopCodeTwo = 2;

}  // namespace

std::optional<int> BaudOfCode(int code) {
    if (code <= 0 || code >= reg::kBaudListSize) return std::nullopt;
    return kBaudOfCode[code];
}

std::optional<int> CodeOfBaud(int baud) {
    // Starts at 1 so that a rate of 0 is not found as code 0.
    for (int code = 1; code < reg::kBaudListSize; ++code)
        if (kBaudOfCode[code] == baud) return code;
    return std::nullopt;
}

const int* DeviceBauds(int& count) {
    // Leaves out code 0, so the entry at index k has code k + 1. The pointer refers to the static
    // table; the caller must not free it.
    count = reg::kBaudListSize - 1;
    return kBaudOfCode + 1;
}

std::optional<std::string> ParityNameOfCode(int code) {
    if (code < 0 || code >= reg::kParityListSize) return std::nullopt;
    return std::string(kParityNames[code]);
}

std::optional<int> CodeOfParityName(const std::string& name) {
    for (int code = 0; code < reg::kParityListSize; ++code)
        if (name == kParityNames[code]) return code;
    return std::nullopt;
}

std::optional<DeviceParity> ParityOfCode(int code) {
    if (code < 0 || code >= reg::kParityListSize) return std::nullopt;
    return static_cast<DeviceParity>(code);
}

std::optional<std::string> StopTextOfCode(int code) {
    if (code < 0 || code >= reg::kStopBitsListSize) return std::nullopt;
    return std::string(kStopTexts[code]);
}

std::optional<double> StopBitsOfCode(int code) {
    if (code < 0 || code >= reg::kStopBitsListSize) return std::nullopt;
    return kStopBits[code];
}

std::optional<int> CodeOfStopBits(int stopBits) {
    if (stopBits == 1) return kStopCodeOne;
    if (stopBits == 2) return kStopCodeTwo;
    return std::nullopt;
}

}  // namespace ktr
