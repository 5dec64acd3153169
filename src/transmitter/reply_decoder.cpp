#include "transmitter/reply_decoder.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modbus/function_codes.h"
#include "transmitter/read_commands.h"
#include "transmitter/register_map.h"

namespace ktr {

namespace {

constexpr std::size_t kFirstDataByte = 3;

// Decodes one reply by position. A value is read only when all its bytes lie in the data part
// b[3] .. b[n-3]; otherwise its field keeps what it shows.
class Decoder {
  public:
    Decoder(const Bytes& reply, bool tempHighTicked) : m_reply(reply), m_tempHigh(tempHighTicked) {}

    std::vector<FieldUpdate> Take() { return std::move(m_updates); }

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

    void Text(const std::string& field, std::string text) {
        FieldUpdate update{FieldUpdate::Kind::Text, field, std::move(text)};
        m_updates.push_back(std::move(update));
    }
    void Colour(const std::string& field, TextColour colour) {
        FieldUpdate update{FieldUpdate::Kind::Colour, field, ""};
        update.colour = colour;
        m_updates.push_back(std::move(update));
    }

    void Temperature(const std::string& field, std::size_t i, bool withColour) {
        if (!Has(i, 2)) return;
        const int raw = Signed(i);
        if (raw == reg::kErrorMarker) {
            Text(field, "错误");
            return;
        }
        Text(field, ScaledText(raw, m_tempHigh ? reg::kHundredths : reg::kTenths));
        if (withColour && m_tempHigh) {
            const bool inRange = raw >= reg::kFineInRangeLow && raw <= reg::kFineInRangeHigh;
            Colour(field, inRange ? TextColour::ButtonText : TextColour::Red);
        }
    }
    void ModuleTemperature(const std::string& field, std::size_t i) {
        if (!Has(i, 2)) return;
        const int raw = Signed(i);
        Text(field, raw == reg::kErrorMarker ? "错误" : ScaledText(raw, reg::kTenths));
    }
    void Offset(const std::string& field, std::size_t i) {
        if (Has(i, 2)) Text(field, ScaledText(Signed(i), reg::kHundredths));
    }
    void Number16(const std::string& field, std::size_t i) {
        if (Has(i, 2)) Text(field, std::to_string(Unsigned16(i)));
    }
    void Number32(const std::string& field, std::size_t i) {
        if (Has(i, 4)) Text(field, std::to_string(Unsigned32(i)));
    }
    // List codes: the low byte of the register is the entry index.
    void Selection(const std::string& list, std::size_t i, int listSize) {
        const std::size_t low = i + 1;
        if (!Has(low, 1) || m_reply[low] >= listSize) return;
        FieldUpdate update{FieldUpdate::Kind::Selection, list, ""};
        update.selection = m_reply[low];
        m_updates.push_back(std::move(update));
    }

  private:
    const Bytes& m_reply;
    bool m_tempHigh;
    std::vector<FieldUpdate> m_updates;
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

DecodeResult DecodeReplyFrame(int pendingCode, const Bytes& reply, bool tempHighTicked) {
    DecodeResult result;
    if (pendingCode == -1 || !CheckFrameCRC(reply)) return result;
    result.accepted = true;
    // An exception reply carries an error code, not register values.
    if (reply[1] & kExceptionBit) return result;

    // Every code that no read row sets (0 after a write) only logs the reply.
    const ReadCodeMatch match = FindReadCode(pendingCode);
    if (!match.command) return result;
    const ReplyKind kind = match.ticked ? match.command->kindTicked : match.command->kind;
    const std::size_t width = 2 * static_cast<std::size_t>(RegistersPerField(kind));

    // The row's fields in register order, channel by channel.
    Decoder d(reply, tempHighTicked);
    std::size_t at = kFirstDataByte;
    for (const std::string& field : match.command->fields) {
        switch (kind) {
            case ReplyKind::Temperature:
                d.Temperature(field, at, false);
                break;
            case ReplyKind::TemperatureBanded:
                d.Temperature(field, at, true);
                break;
            case ReplyKind::ModuleTemperature:
                d.ModuleTemperature(field, at);
                break;
            case ReplyKind::Offset:
                d.Offset(field, at);
                break;
            case ReplyKind::Unsigned16:
                d.Number16(field, at);
                break;
            case ReplyKind::Unsigned32:
                d.Number32(field, at);
                break;
            case ReplyKind::ListCode:
                d.Selection(field, at, reg::ListSize(field));
                break;
        }
        at += width;
    }
    result.updates = d.Take();
    return result;
}

std::string ScaledText(int raw, int divisor) {
    // Exact decimal arithmetic: the quotient of a 16-bit value by 10 or 100 is exact in its shortest
    // single-precision text, and this way no locale decides the decimal point.
    std::size_t places = 0;
    std::int64_t scale = 1;
    while (scale < divisor) {
        scale *= 10;
        ++places;
    }
    if (scale != divisor) return ShortestFloatText(static_cast<float>(raw) / static_cast<float>(divisor));

    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(raw));
    std::string text = raw < 0 ? "-" : "";
    text += std::to_string(magnitude / scale);
    if (places > 0) {
        std::string fraction = std::to_string(magnitude % scale);
        fraction.insert(0, places - fraction.size(), '0');
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (!fraction.empty()) text += "." + fraction;
    }
    return text;
}

}  // namespace ktr
