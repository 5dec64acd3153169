/*
 * Answers register reads by computing most values on demand from a thermistor model, and turns
 * register writes and run-time commands back into changes of that model. Channel state is the
 * shared core: each channel has a medium, a sensor that follows it and a thermistor curve. A read
 * passes from sensor temperature to resistance, then through the device's own B value, nominal
 * resistance and offset to the reported figure. Setting a measurement runs the same path backwards
 * to find the sensor temperature. Time enters only through Follow, so it has to run before a read
 * or a change of medium for the lag to count.
 */
#include "register_bank.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace sim {

namespace {

struct Block {
    int first;
    int count;
};

// Kept in ascending order without overlap, because AllRegisters lists the blocks as they stand.
// There are gaps between the blocks, so a range running from one into the next is refused.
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

constexpr double kT25 = 298.15;
constexpr double kKelvin = 273.15;
// In 0.01 °C: a noisy read shifts each channel by a whole number from -2 to 2, at most 0.02 °C.
constexpr int kNoiseCenti = 2;

// Index into the baud code list: code 0 is "not supported".
constexpr std::array<int, 12> kBaudByCode{0,     600,   1200,  2400,  4800,  9600,
                                          19200, 38400, 43000, 56000, 57600, 115200};

bool InRange(int reg, int first, int count) {
    return reg >= first && reg < first + count;
}

// Saturates before the cast, so an extreme temperature sticks at the end of the signed range
// instead of wrapping. Negatives become two's complement: -1500 is sent as 0xFA24.
std::uint16_t ClampS16(long v) {
    return static_cast<std::uint16_t>(std::clamp(v, -32768L, 32767L));
}

// Half away from zero, so 25.05 °C reads 25.1 in the coarse block.
long RoundTenth(long centi) {
    // Integer division truncates toward zero, so the half is added to the magnitude: 2505 gives
    // 251 and -2505 gives -251.
    return centi >= 0 ? (centi + 5) / 10 : -((-centi + 5) / 10);
}

}  // namespace

int BaudForCode(int code) {
    // The bounds test comes before the index, so a negative or too large code gives 0 just as code
    // 0 does; code 5 gives 9600.
    return code > 0 && code < static_cast<int>(kBaudByCode.size()) ? kBaudByCode[code] : 0;
}

int CodeForBaud(int baud) {
    for (std::size_t code = 1; code < kBaudByCode.size(); ++code)
        if (kBaudByCode[code] == baud) return static_cast<int>(code);
    return 0;
}

RegisterBank::RegisterBank() {
    constexpr std::array<int, kChannels> kDefaultCenti{2500, 2503, 2496, 2521, 2387, -1500, 2505, 0};
    for (int ch = 0; ch < kChannels; ++ch) PlaceSensor(ch, kDefaultCenti[ch]);
    // Has to follow the loop, since PlaceSensor marks a channel as connected.
    m_channels[7].open = true;
    // Equals the default thermistor beta. With equal nominal resistances too, the device's
    // computation cancels out and the reported temperature is the true one.
    m_bValues.fill(3950);
    // Only registers without a member of their own go in here; Value answers address, baud code,
    // stop bits and parity from members before it looks in this map.
    m_plain[0x0000] = 5160;  // model number
    m_plain[0x0002] = 0;
    m_plain[0x0004] = kChannels;
    m_plain[kRegModuleTemp] = 265;
    m_plain[kRegHardwareId] = 0x5A3C;
}

bool RegisterBank::Configure(const Physics& physics, std::uint32_t seed, std::string& error) {
    // Its own engine, from the seed alone: the same seed gives the same thermistors whatever the noise
    // draws later. mt19937 and seed_seq are fully specified, so every standard library agrees.
    std::seed_seq seq{seed, 0x5350u, physics.unit};
    std::mt19937 spread(seq);
    // Scales the 32-bit output by 2^32: 0 gives -1 and 2^31 gives 0. The arithmetic is written out
    // because the standard leaves the algorithm of its distributions to each library, which would
    // undo the repeatability.
    auto draw = [&spread]() { return spread() / 4294967296.0 * 2.0 - 1.0; };  // [-1, 1)
    // The spread is applied to a copy, so a refusal further down leaves the channels as they were.
    std::array<Thermistor, kChannels> thermistors = physics.thermistors;
    for (Thermistor& t : thermistors) {
        // Both numbers are drawn for every channel, even when a spread is 0, so changing one
        // spread does not shift the draws behind the other. With spreadR 0.01 and a draw of 0.5,
        // 10000 ohms becomes 10050.
        const double r = draw();
        const double b = draw();
        t.r25 *= 1.0 + physics.spreadR * r;
        t.beta *= 1.0 + physics.spreadB * b;
        // The negated comparisons also refuse NaN, which would pass a plain "<= 0" test.
        if (!(t.r25 > 0) || !(t.beta > 0) || !std::isfinite(t.r25) || !std::isfinite(t.beta)) {
            error = "a thermistor needs a resistance at 25 degC and a B value above 0";
            return false;
        }
    }
    if (!(physics.nominalOhms > 0) || !std::isfinite(physics.nominalOhms) || !(physics.lagSeconds >= 0)) {
        error = "the nominal resistance must be above 0 and the lag not below 0";
        return false;
    }
    // The last check that can fail; the members are assigned only after it.
    if (physics.bathCenti && !CheckAboveZero(*physics.bathCenti, error)) return false;
    for (int ch = 0; ch < kChannels; ++ch) m_channels[ch].thermistor = thermistors[ch];
    m_nominalOhms = physics.nominalOhms;
    // Medium and sensor start equal, so no lag is pending at the start. An open channel stays
    // open.
    if (physics.bathCenti)
        for (Channel& c : m_channels) c.mediumCenti = c.sensorCenti = *physics.bathCenti;
    m_lagSeconds = physics.lagSeconds;
    return true;
}

// The whole elapsed interval is credited to the medium as it is now. Call this before changing a
// medium, as the setters do not, or the new temperature would act on time that passed before it.
void RegisterBank::Follow(std::chrono::steady_clock::time_point now) {
    if (!m_followed || now <= *m_followed) {
        if (!m_followed) m_followed = now;
        return;
    }
    const double seconds = std::chrono::duration<double>(now - *m_followed).count();
    // The clock advances even without a lag, so a lag configured later does not count time that
    // has already gone by.
    m_followed = now;
    if (m_lagSeconds <= 0) return;
    // A medium holds still between commands, so the first-order step is exact for any interval.
    const double kept = std::exp(-seconds / m_lagSeconds);
    // Only the distance to the medium decays. With a lag of 10 s, a medium at 3000 and a sensor at
    // 2500, 10 s keep 0.368 of the gap and the sensor reaches about 2816; two steps of 5 s give
    // the same.
    for (Channel& c : m_channels) c.sensorCenti = c.mediumCenti + (c.sensorCenti - c.mediumCenti) * kept;
}

// Reports the sensor temperature and resistance even for an open channel, and without the integer
// limits of Resistance.
ChannelTruth RegisterBank::Truth(int ch) const {
    const Channel& c = m_channels[ch];
    const double kelvin = SensorKelvin(ch, 0);
    const double ohms = kelvin > 0
                            ? c.thermistor.r25 * std::exp(c.thermistor.beta * (1.0 / kelvin - 1.0 / kT25))
                            : std::numeric_limits<double>::infinity();
    return {c.open, c.sensorCenti / 100.0, c.thermistor, ohms};
}

// Tests each register by itself, so 0x0004 with count 2 fails because 0x0005 is in no block. A
// count of 0 passes.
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

// Noise is applied to the temperature, not to each result, so the temperature and resistance
// registers of one read shift together.
double RegisterBank::SensorKelvin(int ch, int noiseCenti) const {
    return (m_channels[ch].sensorCenti + noiseCenti) / 100.0 + kKelvin;
}

std::optional<long> RegisterBank::TemperatureCenti(int ch, int noiseCenti) const {
    const Channel& c = m_channels[ch];
    if (c.open) return std::nullopt;
    // The device's computation from the measured resistance, in logarithms so that a sensor near
    // absolute zero (a resistance beyond any double) still gives its temperature.
    const double kelvin = std::max(SensorKelvin(ch, noiseCenti), 1e-9);
    // Log of the measured resistance over the nominal one. A thermistor of 10100 ohms at a true
    // 25.00 °C, with nominal 10000 and both B values 3950, gives 0.00995, which the lines below
    // turn into 24.78 °C.
    const double lnRatio =
        std::log(c.thermistor.r25 / m_nominalOhms) + c.thermistor.beta * (1.0 / kelvin - 1.0 / kT25);
    const double b = m_bValues[ch];
    // Any B value may be written, 0 included, so it is caught before the division.
    if (b == 0) return std::nullopt;
    const double inverse = 1.0 / kT25 + lnRatio / b;
    // A B value that puts the resistance beyond the curve's hot end: no temperature fits.
    if (!(inverse > 0) || !std::isfinite(inverse)) return std::nullopt;
    const double centi = (1.0 / inverse - kKelvin) * 100.0;
    // The clamp comes before lround because a tiny inverse can give a number too large for a long.
    // The offset is added last, in 0.01 °C.
    return std::lround(std::clamp(centi, -1e7, 1e7)) + m_offsets[ch];
}

std::uint32_t RegisterBank::Resistance(int ch, int noiseCenti) const {
    const Channel& c = m_channels[ch];
    if (c.open) return kOpenResistance;
    const double kelvin = SensorKelvin(ch, noiseCenti);
    // Noise may take a sensor just above absolute zero below it: the curve's far end, not 0 Ω.
    if (kelvin <= 0) return kOpenResistance - 1;
    const double ohms = c.thermistor.r25 * std::exp(c.thermistor.beta * (1.0 / kelvin - 1.0 / kT25));
    // The top value is reserved for an open channel, so a connected sensor stops one below it. The
    // negated test also catches infinity from the exponential.
    if (!(ohms < static_cast<double>(kOpenResistance - 1))) return kOpenResistance - 1;
    return static_cast<std::uint32_t>(std::lround(ohms));
}

bool RegisterBank::CheckAboveZero(double centi, std::string& error) const {
    // Strict: -27315 is refused and -27314 passes. NaN compares false and is refused too.
    if (centi > kAbsoluteZeroCenti) return true;
    char text[96];
    std::snprintf(text, sizeof text, "the sensor would be at %.2f degC, not above absolute zero (-273.15)",
                  centi / 100.0);
    error = text;
    return false;
}

// Moves the medium as well; otherwise the next Follow would pull the sensor back toward the old
// one.
void RegisterBank::PlaceSensor(int ch, double centi) {
    m_channels[ch].open = false;
    m_channels[ch].mediumCenti = centi;
    m_channels[ch].sensorCenti = centi;
}

bool RegisterBank::SetResistance(int ch, double ohms, std::string& error) {
    // Only the flag changes here; the channel keeps its temperatures.
    if (ohms >= static_cast<double>(kOpenResistance)) {
        m_channels[ch].open = true;
        return true;
    }
    // The logarithm of 0 is not finite, so anything below 1 ohm is taken as 1 ohm.
    ohms = std::max(ohms, 1.0);
    const Thermistor& t = m_channels[ch].thermistor;
    // The curve solved for temperature: 20000 ohms on a 10000 ohm thermistor with beta 3950 gives
    // 283.33 K, about 10.18 °C.
    const double kelvin = 1.0 / (1.0 / kT25 + std::log(ohms / t.r25) / t.beta);
    // A low resistance can lie beyond the curve's hot end, where no temperature fits.
    if (!(kelvin > 0) || !std::isfinite(kelvin)) {
        error = "no temperature gives " + std::to_string(std::lround(ohms)) +
                " ohms on the thermistor of CH" + std::to_string(ch + 1);
        return false;
    }
    // Capped so that a near-infinite temperature stays bounded. The zero check follows the
    // rounding, which could itself land on -27315.
    const double centi = std::round(std::min((kelvin - kKelvin) * 100.0, 1e9));
    if (!CheckAboveZero(centi, error)) return false;
    PlaceSensor(ch, centi);
    return true;
}

bool RegisterBank::SetReading(int ch, int readingCenti, std::string& error) {
    // Back through the device's computation to the resistance, then through the thermistor's curve.
    const double deviceCenti = readingCenti - m_offsets[ch];
    if (!CheckAboveZero(deviceCenti, error)) return false;
    const double b = m_bValues[ch];
    const Thermistor& t = m_channels[ch].thermistor;
    const double deviceKelvin = deviceCenti / 100.0 + kKelvin;
    const double lnOhms = std::log(m_nominalOhms) + b * (1.0 / deviceKelvin - 1.0 / kT25);
    // Undoes TemperatureCenti step by step. With the 10100 ohm thermistor above, a reading of 2478
    // puts the sensor near 2500.4; the fraction is kept so that the reading comes back.
    const double kelvin = 1.0 / (1.0 / kT25 + (lnOhms - std::log(t.r25)) / t.beta);
    // With a B value of 0 the formula still yields a number, but the device would report the error
    // marker, so it is refused.
    if (b == 0 || !(kelvin > 0) || !std::isfinite(kelvin)) {
        error = "no temperature of the thermistor of CH" + std::to_string(ch + 1) + " reads " +
                std::to_string(readingCenti) + " with B value " + std::to_string(m_bValues[ch]);
        return false;
    }
    double centi = (kelvin - kKelvin) * 100.0;
    // The inverse's round-off is no temperature difference: keep a whole 0.01 °C whole.
    if (std::abs(centi - std::round(centi)) < 1e-6) centi = std::round(centi);
    if (!CheckAboveZero(centi, error)) return false;
    PlaceSensor(ch, centi);
    return true;
}

std::uint16_t RegisterBank::Value(int reg, const std::array<int, kChannels>& noise) const {
    if (reg == kRegAddress) return static_cast<std::uint16_t>(m_address);
    if (reg == kRegBaudCode) return static_cast<std::uint16_t>(CodeForBaud(m_baud));
    if (reg == kRegStop) return static_cast<std::uint16_t>(m_stopCode);
    if (reg == kRegParity) return static_cast<std::uint16_t>(m_parityCode);
    if (InRange(reg, kRegTemp, kChannels) || InRange(reg, kRegTempFine, kChannels)) {
        // Enough to tell the two blocks apart, because the fine block lies above the coarse one.
        const bool fine = reg >= kRegTempFine;
        const int ch = reg - (fine ? kRegTempFine : kRegTemp);
        const std::optional<long> centi = TemperatureCenti(ch, noise[ch]);
        if (!centi) return kErrorMarker;
        return ClampS16(fine ? *centi : RoundTenth(*centi));
    }
    if (InRange(reg, kRegRes16, kChannels)) {
        const int ch = reg - kRegRes16;
        // Saturates: 70000 ohms and an open channel both read 65535 here.
        return static_cast<std::uint16_t>(std::min<std::uint32_t>(Resistance(ch, noise[ch]), 0xFFFF));
    }
    if (InRange(reg, kRegRes32, 2 * kChannels)) {
        const int ch = (reg - kRegRes32) / 2;
        const std::uint32_t ohms = Resistance(ch, noise[ch]);
        // High word at the even position: 100000 ohms reads 0x0001, then 0x86A0.
        return static_cast<std::uint16_t>((reg - kRegRes32) % 2 == 0 ? ohms >> 16 : ohms & 0xFFFF);
    }
    if (InRange(reg, kRegOffset, kChannels)) return static_cast<std::uint16_t>(m_offsets[reg - kRegOffset]);
    if (InRange(reg, kRegBValue, kChannels)) return m_bValues[reg - kRegBValue];
    const auto it = m_plain.find(reg);
    return it == m_plain.end() ? 0 : it->second;
}

// Does not check the range: an unmapped register would read 0, so callers test Mapped first, as
// Respond does.
std::vector<std::uint16_t> RegisterBank::Read(int reg, int count, std::mt19937* noise) const {
    std::array<int, kChannels> noiseCenti{};
    if (noise) {
        std::uniform_int_distribution<int> draw(-kNoiseCenti, kNoiseCenti);
        // Draws for all channels whatever is being read, so both words of a 32-bit resistance come
        // from the same measurement.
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
    // Checking everything before storing keeps a write whole: one covering 0x0001 and 0x0002
    // leaves the address alone, because 0x0002 is read-only.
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
        // Set arrives here without the write checks, so a code without a rate leaves the current
        // rate in place.
        if (BaudForCode(value) > 0) m_baud = BaudForCode(value);
    } else if (reg == kRegStop) {
        m_stopCode = value;
    } else if (reg == kRegParity) {
        m_parityCode = value;
    } else if (InRange(reg, kRegOffset, kChannels)) {
        // Taken as signed: 0xFF9C is -100, an offset of -1.00 °C.
        m_offsets[reg - kRegOffset] = static_cast<std::int16_t>(value);
    } else if (InRange(reg, kRegBValue, kChannels)) {
        m_bValues[reg - kRegBValue] = value;
    } else {
        m_plain[reg] = value;
    }
}

bool RegisterBank::SetChannelCenti(int ch, int centi, std::string& error) {
    if (!CheckAboveZero(centi, error)) return false;
    Channel& c = m_channels[ch];
    c.open = false;
    c.mediumCenti = centi;
    // Follow moves no sensor when there is no lag, so the jump has to happen here.
    if (m_lagSeconds <= 0) c.sensorCenti = centi;
    return true;
}

bool RegisterBank::SetBathCenti(int centi, std::string& error) {
    if (!CheckAboveZero(centi, error)) return false;
    for (Channel& c : m_channels) {
        c.mediumCenti = centi;
        if (m_lagSeconds <= 0) c.sensorCenti = centi;
    }
    return true;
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
        // Compared before the value is read as a temperature, so the marker opens the channel in
        // either block.
        if (value == kErrorMarker) {
            m_channels[ch].open = true;
            return true;
        }
        // Coarse registers hold tenths, so 251 becomes 2510.
        return SetReading(ch, static_cast<std::int16_t>(value) * (fine ? 1 : 10), error);
    }
    if (InRange(reg, kRegRes16, kChannels)) return SetResistance(reg - kRegRes16, value, error);
    if (InRange(reg, kRegRes32, 2 * kChannels)) {
        const int ch = (reg - kRegRes32) / 2;
        // Replaces one half and keeps the other from the present noise-free resistance, and each
        // half takes effect at once. On an open channel, a high word of 0 gives 0x0000FFFF, a
        // connected sensor at 65535 ohms.
        std::uint32_t ohms = Resistance(ch, 0);
        ohms = (reg - kRegRes32) % 2 == 0 ? (ohms & 0xFFFFu) | (std::uint32_t{value} << 16)
                                          : (ohms & 0xFFFF0000u) | value;
        return SetResistance(ch, ohms, error);
    }
    Store(reg, value);
    return true;
}

}  // namespace sim
