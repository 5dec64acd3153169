#include "serial/line_tables.h"

#include <cstdlib>

#include "serial/line_mode.h"

namespace ktr {

bool LineTablesReady = false;
const char* BaudTexts[kBaudRows] = {};
std::int16_t BaudCodes[kBaudRows] = {};
const char* ParityNames[kParityRows] = {};
std::int16_t ParityCodes[kParityRows] = {};
const char* DataBitsTexts[kDataBitsRows] = {};
std::int16_t DataBitsCodes[kDataBitsRows] = {};
const char* StopBitsTexts[kStopBitsRows] = {};
std::int16_t StopBitsCodes[kStopBitsRows] = {};

namespace {

constexpr const char* kBaudRates[kBaudRows] = {
    "50",   "75",   "110",  "134",   "150",   "300",   "600",    "1200",   "1800",   "2400",
    "4800", "7200", "9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"};

// Codes occupy separate bits of the line-mode word: data bits 0-1, stop bits 2, parity 3-5.
constexpr const char* kParities[kParityRows] = {"None", "Even", "Odd", "Mark", "Space"};
constexpr std::int16_t kParityBits[kParityRows] = {kParityNoneCode, kParityEvenCode, kParityOddCode,
                                                   kParityMarkCode, kParitySpaceCode};
constexpr const char* kDataBits[kDataBitsRows] = {"5", "6", "7", "8"};
constexpr const char* kStopBits[kStopBitsRows] = {"1", "2"};
constexpr std::int16_t kStopBitsBits[kStopBitsRows] = {kOneStopBitCode, kTwoStopBitsCode};

}  // namespace

void InitLineTables() {
    if (LineTablesReady) return;
    for (int i = 0; i < kBaudRows; ++i) {
        BaudTexts[i] = kBaudRates[i];
        BaudCodes[i] = static_cast<std::int16_t>(i);
    }
    for (int i = 0; i < kParityRows; ++i) {
        ParityNames[i] = kParities[i];
        ParityCodes[i] = kParityBits[i];
    }
    for (int i = 0; i < kDataBitsRows; ++i) {
        DataBitsTexts[i] = kDataBits[i];
        DataBitsCodes[i] = static_cast<std::int16_t>(i);
    }
    for (int i = 0; i < kStopBitsRows; ++i) {
        StopBitsTexts[i] = kStopBits[i];
        StopBitsCodes[i] = kStopBitsBits[i];
    }
    LineTablesReady = true;
}

// Both lookups fill the tables first, so a caller that forgot cannot read null texts.
std::int16_t BaudToCode(std::int32_t baud) {
    InitLineTables();
    for (int i = 0; i < kBaudRows; ++i) {
        if (std::atol(BaudTexts[i]) == baud) return BaudCodes[i];
    }
    return -1;
}

std::int32_t CodeToBaud(std::int16_t code) {
    InitLineTables();
    for (int i = 0; i < kBaudRows; ++i) {
        if (BaudCodes[i] == code) return static_cast<std::int32_t>(std::atol(BaudTexts[i]));
    }
    return -1;
}

}  // namespace ktr
