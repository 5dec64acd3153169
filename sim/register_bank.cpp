#include "register_bank.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

struct Block {
    int first;
    int count;
};

constexpr std::array<Block, 9> kBlocks{{
    {0x0000, 5},   // probe block
    {0x0008, 2},   // stop bits, parity
    {0x0020, 2},   // module temperature, hardware ID
    {0x0028, 8},   // temperatures, 0.1 °C
    {0x003C, 8},   // temperatures, 0.01 °C
    {0x0050, 8},   // resistances, 16-bit
    {0x01F4, 8},   // offsets
    {0x0258, 8},   // B values
    {0x0320, 16},  // resistances, 32-bit, high word first
}};

constexpr int kRegAddress = 0x0001;
constexpr int kRegBaudCode = 0x0003;
constexpr int kRegStop = 0x0008;
constexpr int kRegParity = 0x0009;
constexpr int kRegModuleTemp = 0x0020;
constexpr int kRegHardwareId = 0x0021;
constexpr int kRegTemp = 0x0028;
constexpr int kRegTempFine = 0x003C;
constexpr int kRegRes16 = 0x0050;
constexpr int kRegOffset = 0x01F4;
constexpr int kRegBValue = 0x0258;
constexpr int kRegRes32 = 0x0320;

constexpr double kR25 = 10000.0;
constexpr double kT25 = 298.15;
constexpr double kKelvin = 273.15;
constexpr int kNoiseCenti = 2;

// Index into the baud code list: code 0 is "not supported".
constexpr std::array<int, 12> kBaudByCode{0,     600,   1200,  2400,  4800,  9600,
                                          19200, 38400, 43000, 56000, 57600, 115200};

bool InRange(int reg, int first, int count) {
    return reg >= first && reg < first + count;
}

std::uint16_t ClampS16(long v) {
    return static_cast<std::uint16_t>(std::clamp(v, -32768L, 32767L));
}

// Half away from zero, so 25.05 °C reads 25.1 in the coarse block.
int RoundTenth(int centi) {
    return centi >= 0 ? (centi + 5) / 10 : -((-centi + 5) / 10);
}

}  // namespace

int BaudForCode(int code) {
    return code > 0 && code < static_cast<int>(kBaudByCode.size()) ? kBaudByCode[code] : 0;
}

int CodeForBaud(int baud) {
    for (std::size_t code = 1; code < kBaudByCode.size(); ++code)
        if (kBaudByCode[code] == baud) return static_cast<int>(code);
    return 0;
}

RegisterBank::RegisterBank() {
    constexpr std::array<int, kChannels> kDefaultCenti{2500, 2503, 2496, 2521, 2387, -1500, 2505, 0};
    for (int ch = 0; ch < kChannels; ++ch) m_channels[ch].baseCenti = kDefaultCenti[ch];
    m_channels[7].open = true;
    m_bValues.fill(3950);
    m_plain[0x0000] = 5160;  // model number
    m_plain[0x0002] = 0;
    m_plain[0x0004] = kChannels;
    m_plain[kRegModuleTemp] = 265;
    m_plain[kRegHardwareId] = 0x5A3C;
}

bool RegisterBank::Mapped(int reg, int count) {
    for (int r = reg; r < reg + count; ++r) {
        bool found = false;
        for (const Block& b : kBlocks) found = found || InRange(r, b.first, b.count);
        if (!found) return false;
    }
    return true;
}

std::vector<int> RegisterBank::AllRegisters() {
    std::vector<int> regs;
    for (const Block& b : kBlocks)
        for (int r = b.first; r < b.first + b.count; ++r) regs.push_back(r);
    return regs;
}

int RegisterBank::TemperatureCenti(int ch, int noiseCenti) const {
    return m_channels[ch].baseCenti + noiseCenti + m_offsets[ch];
}

std::uint32_t RegisterBank::Resistance(int ch, int noiseCenti) const {
    if (m_channels[ch].open) return kOpenResistance;
    // The sensor's resistance follows its own temperature; the offset only corrects the reading.
    const double kelvin = (m_channels[ch].baseCenti + noiseCenti) / 100.0 + kKelvin;
    // Noise may take a sensor just above absolute zero below it: the curve's far end, not 0 Ω.
    if (kelvin <= 0) return kOpenResistance - 1;
    const double ohms = kR25 * std::exp(m_bValues[ch] * (1.0 / kelvin - 1.0 / kT25));
    if (!(ohms < static_cast<double>(kOpenResistance - 1))) return kOpenResistance - 1;
    return static_cast<std::uint32_t>(std::lround(ohms));
}

bool RegisterBank::SetSensorCenti(int ch, int sensorCenti, std::string& error) {
    if (sensorCenti <= kAbsoluteZeroCenti) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "the sensor would be at %.2f degC, not above absolute zero (-273.15)",
                      sensorCenti / 100.0);
        error = text;
        return false;
    }
    m_channels[ch].open = false;
    m_channels[ch].baseCenti = sensorCenti;
    return true;
}

bool RegisterBank::SetResistance(int ch, double ohms, std::string& error) {
    if (ohms >= static_cast<double>(kOpenResistance)) {
        m_channels[ch].open = true;
        return true;
    }
    ohms = std::max(ohms, 1.0);
    const double b = m_bValues[ch] == 0 ? 1.0 : m_bValues[ch];
    const double kelvin = 1.0 / (1.0 / kT25 + std::log(ohms / kR25) / b);
    // A small B value puts a low resistance beyond the curve's hot end, where no temperature fits.
    if (!(kelvin > 0) || !std::isfinite(kelvin)) {
        error = "no temperature gives " + std::to_string(std::lround(ohms)) + " ohms with B value " +
                std::to_string(m_bValues[ch]);
        return false;
    }
    const double centi = (kelvin - kKelvin) * 100.0;
    return SetSensorCenti(ch, static_cast<int>(std::lround(std::min(centi, 1e9))), error);
}

std::uint16_t RegisterBank::Value(int reg, const std::array<int, kChannels>& noise) const {
    if (reg == kRegAddress) return static_cast<std::uint16_t>(m_address);
    if (reg == kRegBaudCode) return static_cast<std::uint16_t>(CodeForBaud(m_baud));
    if (reg == kRegStop) return static_cast<std::uint16_t>(m_stopCode);
    if (reg == kRegParity) return static_cast<std::uint16_t>(m_parityCode);
    if (InRange(reg, kRegTemp, kChannels) || InRange(reg, kRegTempFine, kChannels)) {
        const bool fine = reg >= kRegTempFine;
        const int ch = reg - (fine ? kRegTempFine : kRegTemp);
        if (m_channels[ch].open) return kErrorMarker;
        const int centi = TemperatureCenti(ch, noise[ch]);
        return ClampS16(fine ? centi : RoundTenth(centi));
    }
    if (InRange(reg, kRegRes16, kChannels)) {
        const int ch = reg - kRegRes16;
        return static_cast<std::uint16_t>(std::min<std::uint32_t>(Resistance(ch, noise[ch]), 0xFFFF));
    }
    if (InRange(reg, kRegRes32, 2 * kChannels)) {
        const int ch = (reg - kRegRes32) / 2;
        const std::uint32_t ohms = Resistance(ch, noise[ch]);
        return static_cast<std::uint16_t>((reg - kRegRes32) % 2 == 0 ? ohms >> 16 : ohms & 0xFFFF);
    }
    if (InRange(reg, kRegOffset, kChannels)) return static_cast<std::uint16_t>(m_offsets[reg - kRegOffset]);
    if (InRange(reg, kRegBValue, kChannels)) return m_bValues[reg - kRegBValue];
    const auto it = m_plain.find(reg);
    return it == m_plain.end() ? 0 : it->second;
}

std::vector<std::uint16_t> RegisterBank::Read(int reg, int count, std::mt19937* noise) const {
    std::array<int, kChannels> noiseCenti{};
    if (noise) {
        std::uniform_int_distribution<int> draw(-kNoiseCenti, kNoiseCenti);
        for (int& n : noiseCenti) n = draw(*noise);
    }
    std::vector<std::uint16_t> values;
    for (int r = reg; r < reg + count; ++r) values.push_back(Value(r, noiseCenti));
    return values;
}

Exception RegisterBank::CheckWrite(int reg, std::uint16_t value) {
    switch (reg) {
        case kRegAddress:
            return value >= 1 && value <= 247 ? Exception::None : Exception::IllegalValue;
        case kRegBaudCode:
            return BaudForCode(value) > 0 ? Exception::None : Exception::IllegalValue;
        case kRegStop:
        case kRegParity:
            return value <= 2 ? Exception::None : Exception::IllegalValue;
        default:
            break;
    }
    if (InRange(reg, kRegOffset, kChannels) || InRange(reg, kRegBValue, kChannels)) return Exception::None;
    return Exception::IllegalAddress;  // mapped but read-only, or not mapped at all
}

Exception RegisterBank::Write(int reg, const std::vector<std::uint16_t>& values) {
    const int count = static_cast<int>(values.size());
    if (!Mapped(reg, count)) return Exception::IllegalAddress;
    for (int i = 0; i < count; ++i) {
        const Exception e = CheckWrite(reg + i, values[i]);
        if (e != Exception::None) return e;
    }
    for (int i = 0; i < count; ++i) Store(reg + i, values[i]);
    return Exception::None;
}

void RegisterBank::Store(int reg, std::uint16_t value) {
    if (reg == kRegAddress) {
        m_address = value;
    } else if (reg == kRegBaudCode) {
        if (BaudForCode(value) > 0) m_baud = BaudForCode(value);
    } else if (reg == kRegStop) {
        m_stopCode = value;
    } else if (reg == kRegParity) {
        m_parityCode = value;
    } else if (InRange(reg, kRegOffset, kChannels)) {
        m_offsets[reg - kRegOffset] = static_cast<std::int16_t>(value);
    } else if (InRange(reg, kRegBValue, kChannels)) {
        m_bValues[reg - kRegBValue] = value;
    } else {
        m_plain[reg] = value;
    }
}

bool RegisterBank::SetChannelCenti(int ch, int centi, std::string& error) {
    return SetSensorCenti(ch, centi - m_offsets[ch], error);
}

bool RegisterBank::SetChannelOhms(int ch, double ohms, std::string& error) {
    return SetResistance(ch, ohms, error);
}

void RegisterBank::SetChannelOpen(int ch) {
    m_channels[ch].open = true;
}

bool RegisterBank::Set(int reg, std::uint16_t value, std::string& error) {
    if (!Mapped(reg, 1)) {
        error = "register " + std::to_string(reg) + " is not mapped";
        return false;
    }
    const bool temp = InRange(reg, kRegTemp, kChannels);
    const bool fine = InRange(reg, kRegTempFine, kChannels);
    if (temp || fine) {
        const int ch = reg - (fine ? kRegTempFine : kRegTemp);
        if (value == kErrorMarker) {
            m_channels[ch].open = true;
            return true;
        }
        return SetChannelCenti(ch, static_cast<std::int16_t>(value) * (fine ? 1 : 10), error);
    }
    if (InRange(reg, kRegRes16, kChannels)) return SetResistance(reg - kRegRes16, value, error);
    if (InRange(reg, kRegRes32, 2 * kChannels)) {
        const int ch = (reg - kRegRes32) / 2;
        std::uint32_t ohms = Resistance(ch, 0);
        ohms = (reg - kRegRes32) % 2 == 0 ? (ohms & 0xFFFFu) | (std::uint32_t{value} << 16)
                                          : (ohms & 0xFFFF0000u) | value;
        return SetResistance(ch, ohms, error);
    }
    Store(reg, value);
    return true;
}

}  // namespace sim
