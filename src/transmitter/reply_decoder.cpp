#include "transmitter/reply_decoder.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modbus/function_codes.h"
#include "transmitter/device_lists.h"
#include "transmitter/register_map.h"

namespace ktr {

namespace {

constexpr std::size_t kFirstDataByte = 3;
constexpr std::int64_t kTop16 = 0xFFFF;
constexpr std::int64_t kTop32 = 0xFFFFFFFF;

std::int64_t PowerOfTen(int places) {
    std::int64_t scale = 1;
    for (int k = 0; k < places; ++k) scale *= 10;
    return scale;
}

// units / 10^places as the shortest exact decimal text.
std::string DecimalText(std::int64_t units, int places) {
    const std::int64_t scale = PowerOfTen(places);
    const std::uint64_t magnitude =
        units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    std::string text = units < 0 ? "-" : "";
    text += std::to_string(magnitude / static_cast<std::uint64_t>(scale));
    if (places > 0) {
        std::string fraction = std::to_string(magnitude % static_cast<std::uint64_t>(scale));
        fraction.insert(0, static_cast<std::size_t>(places) - fraction.size(), '0');
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (!fraction.empty()) text += "." + fraction;
    }
    return text;
}

// Decodes one reply by position. A value is read only when all its bytes lie in the data part
// b[3] .. b[n-3]; otherwise it is Missing.
class Decoder {
  public:
    Decoder(const Bytes& reply, bool tempHighTicked) : m_reply(reply), m_tempHigh(tempHighTicked) {}

    bool Has(std::size_t first, std::size_t width) const {
        return m_reply.size() >= kCrcBytes && first + width <= m_reply.size() - kCrcBytes;
    }

    // S(i): signed 16-bit, as byte_to_Integer gives it.
    int Signed(std::size_t i) const {
        float value = 0;
        byte_to_Integer(value, m_reply[i], m_reply[i + 1]);
        return static_cast<int>(value);
    }
    std::uint32_t Unsigned16(std::size_t i) const { return m_reply[i] * 256u + m_reply[i + 1]; }
    std::uint32_t Unsigned32(std::size_t i) const {
        return (std::uint32_t{m_reply[i]} << 24) | (std::uint32_t{m_reply[i + 1]} << 16) |
               (std::uint32_t{m_reply[i + 2]} << 8) | m_reply[i + 3];
    }

    void Decode(ReplyKind kind, std::size_t at, Reading& r) const {
        switch (kind) {
            case ReplyKind::Temperature:
            case ReplyKind::TemperatureBanded:
                if (Has(at, 2)) Scaled(r, Signed(at), m_tempHigh ? 2 : 1, true);
                break;
            case ReplyKind::ModuleTemperature:
                if (Has(at, 2)) Scaled(r, Signed(at), 1, true);
                break;
            case ReplyKind::Offset:
                if (Has(at, 2)) Scaled(r, Signed(at), 2, false);
                break;
            case ReplyKind::Unsigned16:
                if (Has(at, 2)) Whole(r, Unsigned16(at), kTop16);
                break;
            case ReplyKind::Unsigned32:
                if (Has(at, 4)) Whole(r, Unsigned32(at), kTop32);
                break;
            case ReplyKind::ListCode:
                // The low byte of the register is the list code.
                if (Has(at + 1, 1)) ListCode(r, m_reply[at + 1]);
                break;
        }
    }

  private:
    static void Scaled(Reading& r, int raw, int decimals, bool marker) {
        r.raw = raw;
        r.decimals = decimals;
        if (marker && raw == reg::kErrorMarker) {
            r.state = ValueState::ErrorMarker;
            return;
        }
        r.state = ValueState::Good;
        r.value = static_cast<double>(raw) / static_cast<double>(PowerOfTen(decimals));
    }
    static void Whole(Reading& r, std::uint32_t raw, std::int64_t top) {
        r.raw = raw;
        r.value = raw;
        r.state =
            r.quantity == Quantity::Resistances && raw == top ? ValueState::OverRange : ValueState::Good;
    }
    static void ListCode(Reading& r, int code) {
        r.raw = code;
        r.state = ValueState::NotInList;
        if (code >= reg::ListSize(r.quantity)) return;
        r.state = ValueState::Good;
        switch (r.quantity) {
            case Quantity::BaudRate:
                if (const auto baud = BaudOfCode(code))
                    r.value = *baud;
                else
                    r.state = ValueState::NotSupported;
                break;
            case Quantity::StopBits:
                r.value = StopBitsOfCode(code).value_or(0);
                r.decimals = r.value == std::floor(r.value) ? 0 : 1;
                break;
            default:
                r.value = code;
                break;
        }
    }

    const Bytes& m_reply;
    bool m_tempHigh;
};

// Divisors other than powers of ten: the shortest text that reads back as the same float.
std::string ShortestFloatText(float value) {
    char buffer[64];
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(value));
        for (char* c = buffer; *c; ++c) {
            if (*c == ',') *c = '.';  // whatever LC_NUMERIC says
        }
        float back = 0;
        const char* end = buffer + std::strlen(buffer);
        if (std::from_chars(buffer, end, back).ptr == end && back == value) break;
    }
    return buffer;
}

}  // namespace

DecodedReply DecodeReply(int pendingCode, const Bytes& reply, bool tempHighTicked) {
    DecodedReply result;
    if (pendingCode == -1 || !CheckFrameCRC(reply)) return result;
    result.accepted = true;
    // An exception reply carries an error code, not register values.
    if (reply[1] & kExceptionBit) return result;

    // Every code that no read row sets (0 after a write) only logs the reply.
    const ReadCodeMatch match = FindReadCode(pendingCode);
    if (!match.command) return result;
    const ReadCommand& row = *match.command;
    result.row = &row;
    result.kind = match.ticked ? row.kindTicked : row.kind;
    const std::size_t width = 2 * static_cast<std::size_t>(RegistersPerField(result.kind));

    // The row's values in register order, channel by channel.
    const Decoder d(reply, tempHighTicked);
    std::size_t at = kFirstDataByte;
    const int count = row.ChannelCount();
    for (int k = 0; k < count; ++k) {
        Reading r;
        r.quantity = row.quantity;
        r.channel = count > 1 ? k + 1 : row.channel;
        d.Decode(result.kind, at, r);
        result.readings.push_back(r);
        at += width;
    }
    return result;
}

std::string NumberText(const Reading& reading) {
    if (reading.state != ValueState::Good && reading.state != ValueState::OverRange) return "";
    // List values are small exact numbers; registers are written from what they hold.
    const std::int64_t units =
        IsListCode(reading.quantity)
            ? std::llround(reading.value * static_cast<double>(PowerOfTen(reading.decimals)))
            : reading.raw;
    return DecimalText(units, reading.decimals);
}

std::string ScaledText(int raw, int divisor) {
    // Exact decimal arithmetic: the quotient of a 16-bit value by 10 or 100 is exact in its shortest
    // single-precision text, and this way no locale decides the decimal point.
    int places = 0;
    std::int64_t scale = 1;
    while (scale < divisor) {
        scale *= 10;
        ++places;
    }
    if (scale != divisor) return ShortestFloatText(static_cast<float>(raw) / static_cast<float>(divisor));
    return DecimalText(raw, places);
}

}  // namespace ktr
