// The simulated transmitter's holding registers, derived from a physical model of eight NTC channels:
// each channel's thermistor sits in a medium whose temperature its sensor follows; the device measures
// the thermistor's resistance and works out the temperature it reports with its own B value register,
// its own nominal resistance and the channel's offset.
#pragma once

#include <array>
#include <chrono>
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

// A thermistor's curve: R = r25 * exp(beta * (1/T - 1/298.15)), T in kelvin.
struct Thermistor {
    double r25 = 10000.0;  // ohms at 25 °C
    double beta = 3950.0;  // kelvin
};

// The model's constants, from the options; the defaults reproduce the plain register bank.
struct Physics {
    std::array<Thermistor, kChannels> thermistors{};  // each channel's, before the spread
    double spreadR = 0;            // each r25 is drawn within +-spreadR of its value (0.01 for 1 %)
    double spreadB = 0;            // each beta likewise
    double nominalOhms = 10000;    // the device's own resistance at 25 °C, the same for every channel
    double lagSeconds = 0;         // the sensors' time constant; 0 follows the medium at once
    std::optional<int> bathCenti;  // every channel's medium and sensor at start, in 0.01 °C
    std::uint32_t unit = 0;        // which unit of a line: each draws thermistors of its own
};

struct Channel {
    bool open = false;
    double mediumCenti = 2500;  // where the sensor sits, in 0.01 °C: what it tends to
    double sensorCenti = 2500;  // the sensor's own (true) temperature, in 0.01 °C
    Thermistor thermistor;
};

// What --dump shows of one channel beside the registers.
struct ChannelTruth {
    bool open;
    double sensorCelsius;  // the true temperature
    Thermistor thermistor;
    double ohms;  // the exact resistance the device measures (no noise)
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

    // Sets the thermistors (spread from seed), the device's nominal resistance, the start bath and the
    // lag. False with a reason for a value the model cannot take; nothing then changes.
    bool Configure(const Physics& physics, std::uint32_t seed, std::string& error);
    // Lets the sensors follow their media up to now. The first call only starts the clock; a time
    // before the last one changes nothing. Exact for any step, as a medium holds still between commands.
    void Follow(std::chrono::steady_clock::time_point now);

    // True when every register of reg .. reg+count-1 exists.
    static bool Mapped(int reg, int count);
    // Every mapped register number, ascending.
    static std::vector<int> AllRegisters();

    // Reads count registers; noise, when given, adds one random draw per channel for this read.
    std::vector<std::uint16_t> Read(int reg, int count, std::mt19937* noise) const;
    // A Modbus write of values from reg on; nothing is stored unless the whole write is accepted.
    Exception Write(int reg, const std::vector<std::uint16_t>& values);
    // Run-time override of any mapped register, without the write checks. Measurement registers move
    // the channel's sensor at once (medium too) so that they read back the value. False with a reason
    // when the register is not mapped or no sensor temperature above absolute zero gives the value;
    // nothing then changes.
    bool Set(int reg, std::uint16_t value, std::string& error);

    // One channel changed at run time (ch 0..7); the temperature registers, both resistance views and
    // the open state move together, as they would on a real thermistor. The first two refuse, with a
    // reason and changing nothing, a temperature at or below absolute zero.
    // The channel's medium is at centi (true temperature, 0.01 °C); its sensor follows with the lag.
    bool SetChannelCenti(int ch, int centi, std::string& error);
    // The thermistor measures ohms now (its sensor held to 0.01 °C), without the lag.
    bool SetChannelOhms(int ch, double ohms, std::string& error);
    void SetChannelOpen(int ch);  // no sensor: the error marker and the open resistance
    // Every channel's medium at centi; open channels stay open.
    bool SetBathCenti(int centi, std::string& error);

    ChannelTruth Truth(int ch) const;
    double NominalOhms() const { return m_nominalOhms; }
    double LagSeconds() const { return m_lagSeconds; }

    int OffsetCenti(int ch) const { return m_offsets[ch]; }
    int Address() const { return m_address; }
    int Baud() const { return m_baud; }
    int StopCode() const { return m_stopCode; }

    void SetAddress(int address) { m_address = address; }
    void SetBaud(int baud) { m_baud = baud; }
    void SetStopCode(int code) { m_stopCode = code; }

  private:
    std::uint16_t Value(int reg, const std::array<int, kChannels>& noiseCenti) const;
    // What the device reports in 0.01 °C, offset included; nothing when it cannot work one out.
    std::optional<long> TemperatureCenti(int ch, int noiseCenti) const;
    std::uint32_t Resistance(int ch, int noiseCenti) const;
    double SensorKelvin(int ch, int noiseCenti) const;
    bool CheckAboveZero(double centi, std::string& error) const;
    // The sensor (and its medium) at centi now, connected.
    void PlaceSensor(int ch, double centi);
    bool SetResistance(int ch, double ohms, std::string& error);
    bool SetReading(int ch, int readingCenti, std::string& error);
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
    double m_nominalOhms = 10000;
    double m_lagSeconds = 0;
    std::optional<std::chrono::steady_clock::time_point> m_followed;
};

}  // namespace sim
