// The simulated transmitter's holding registers, derived from a small model of eight NTC channels.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sim {

// Modbus exception codes the bank answers with.
enum class Exception : std::uint8_t {
    None = 0,
    IllegalFunction = 1,
    IllegalAddress = 2,
    IllegalValue = 3,
};

constexpr int kChannels = 8;
constexpr std::uint16_t kErrorMarker = 0xF800;
constexpr std::uint32_t kOpenResistance = 0xFFFFFFFF;

struct Channel {
    bool open = false;
    int baseCenti = 2500;  // sensor temperature in 0.01 °C, before the offset
};

// Line rate for a baud code of register 0x0003; 0 for a code without a rate.
int BaudForCode(int code);
// Baud code for a rate; 0 ("not supported") for a rate outside the list.
int CodeForBaud(int baud);

// The sensor is held in 0.01 °C and must stay above absolute zero, where the curve has no resistance.
constexpr int kAbsoluteZeroCenti = -27315;

class RegisterBank {
  public:
    RegisterBank();

    // True when every register of reg .. reg+count-1 exists.
    static bool Mapped(int reg, int count);
    // Every mapped register number, ascending.
    static std::vector<int> AllRegisters();

    // Reads count registers; noise, when given, adds one random draw per channel for this read.
    std::vector<std::uint16_t> Read(int reg, int count, std::mt19937* noise) const;
    // A Modbus write of values from reg on; nothing is stored unless the whole write is accepted.
    Exception Write(int reg, const std::vector<std::uint16_t>& values);
    // Run-time override of any mapped register, without the write checks. Measurement registers move
    // the channel model so that they read back the value. False with a reason when the register is
    // not mapped or the value would put the sensor at or below absolute zero; nothing then changes.
    bool Set(int reg, std::uint16_t value, std::string& error);

    // One channel's sensor changed at run time (ch 0..7); the temperature registers, both resistance
    // views and the open state move together, as they would on a real thermistor. The first two
    // refuse, with a reason and changing nothing, a sensor at or below absolute zero.
    bool SetChannelCenti(int ch, int centi, std::string& error);   // the reading, offset included
    bool SetChannelOhms(int ch, double ohms, std::string& error);  // what the thermistor measures
    void SetChannelOpen(int ch);  // no sensor: the error marker and the open resistance

    int OffsetCenti(int ch) const { return m_offsets[ch]; }
    int Address() const { return m_address; }
    int Baud() const { return m_baud; }
    int StopCode() const { return m_stopCode; }

    void SetAddress(int address) { m_address = address; }
    void SetBaud(int baud) { m_baud = baud; }
    void SetStopCode(int code) { m_stopCode = code; }

  private:
    std::uint16_t Value(int reg, const std::array<int, kChannels>& noiseCenti) const;
    int TemperatureCenti(int ch, int noiseCenti) const;
    std::uint32_t Resistance(int ch, int noiseCenti) const;
    bool SetSensorCenti(int ch, int sensorCenti, std::string& error);
    bool SetResistance(int ch, double ohms, std::string& error);
    static Exception CheckWrite(int reg, std::uint16_t value);
    void Store(int reg, std::uint16_t value);

    std::array<Channel, kChannels> m_channels{};
    std::array<std::int16_t, kChannels> m_offsets{};
    std::array<std::uint16_t, kChannels> m_bValues{};
    std::map<int, std::uint16_t> m_plain;  // registers that are just stored: probe words, module temp, ID
    int m_address = 1;
    int m_baud = 9600;  // may be a rate outside the code list; register 0x0003 then reads 0
    int m_stopCode = 0;
    int m_parityCode = 0;
};

}  // namespace sim
