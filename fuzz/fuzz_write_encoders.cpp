// ComposeWrite for every write row with arbitrary field texts, list selections and Slaveaddr.
// A Send carries a well-formed request whose bytes are exactly what the fields say; anything
// else is refused with a message that names the field.
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modbus/frame_codec.h"
#include "transmitter/write_commands.h"

namespace {

using ktr::WriteCommand;
using ktr::WriteKind;
using ktr::WriteOutcome;

// Optional spaces, optional sign, digits with an optional point and fraction, at least one digit.
std::optional<double> Number(const std::string& text) {
    std::size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return std::nullopt;
    const std::size_t e = text.find_last_not_of(' ') + 1;
    std::string body = text.substr(b, e - b);
    std::size_t i = 0;
    if (body[i] == '+' || body[i] == '-') ++i;
    std::size_t digits = 0;
    bool point = false;
    for (std::size_t j = i; j < body.size(); ++j) {
        if (body[j] >= '0' && body[j] <= '9') {
            ++digits;
        } else if (body[j] == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    if (body[0] == '+') body.erase(0, 1);
    return std::strtod(body.c_str(), nullptr);  // C locale: the fuzzer never sets one
}

// Nearest integer, halves to even, or nothing when it lies outside [lo, hi].
std::optional<long long> Round(double x, double lo, double hi) {
    if (!std::isfinite(x)) return std::nullopt;
    const double r = std::nearbyint(x);  // default rounding mode: to nearest, ties to even
    if (r < lo || r > hi) return std::nullopt;
    return static_cast<long long>(r);
}

std::optional<std::uint16_t> Encode(WriteKind kind, const std::string& text) {
    const auto x = Number(text);
    if (!x) return std::nullopt;
    switch (kind) {
        case WriteKind::Offset:
        case WriteKind::OffsetAll:
            if (auto v = Round(*x * 100.0, -32768, 32767)) return static_cast<std::uint16_t>(*v);
            return std::nullopt;
        case WriteKind::BValue:
        case WriteKind::BValueAll:
            // A field's B value is 1 to 32767 K: at 0 or below the channel has no temperature.
            if (auto v = Round(*x, 1, 32767)) return static_cast<std::uint16_t>(*v);
            return std::nullopt;
        case WriteKind::StationAddress:
            if (auto v = Round(*x, 0, 2147483647.0)) return static_cast<std::uint16_t>(*v & 0xFFFF);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::optional<std::uint8_t> Station(const std::string& text) {
    const auto x = Number(text);
    if (!x) return std::nullopt;
    if (auto v = Round(*x, -2147483648.0, 2147483647.0)) return static_cast<std::uint8_t>(*v & 0xFF);
    return std::nullopt;
}

int ListSize(ktr::Quantity list) {
    return list == ktr::Quantity::BaudRate ? 12 : 3;
}

// Reads length-prefixed texts from the input; runs dry with empty texts.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    std::uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    std::string Text() {
        std::size_t length = Byte();
        if (length == 255) length = 255 + Byte() * 64;  // now and then a long text
        std::string text;
        for (std::size_t i = 0; i < length && pos < size; ++i) text += static_cast<char>(data[pos++]);
        return text;
    }
};

bool WellFormed(const std::string& text) {
    if (text.empty() || text.size() % 3 != 2) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (i % 3 == 2 ? c != ' ' : !hex) return false;
    }
    return true;
}

// The refusal is about this field and says something; its text names the field as the window shows
// it (its panel and channel), which the table tests check.
bool Names(const ktr::FieldError& error, const ktr::FieldRef& field) {
    return error.field == field && !error.message.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& rows = ktr::WriteCommands();
    Input in{data, size};
    const WriteCommand& row = rows[in.Byte() % rows.size()];
    const int selection = static_cast<int>(in.Byte() % 17) - 2;  // -2 .. 14
    const std::string slaveaddr = in.Text();
    const std::vector<ktr::FieldRef> fields = row.Fields();
    std::map<ktr::FieldRef, std::string> texts;
    for (const auto& field : fields) texts[field] = in.Text();

    int textReads = 0;
    ktr::FieldReader reader;
    reader.text = [&](const ktr::FieldRef& field) {
        ++textReads;
        auto it = texts.find(field);
        if (it == texts.end()) abort();  // a write reads only its own fields
        return it->second;
    };
    reader.selection = [&](const ktr::FieldRef& list) {
        if (row.kind != WriteKind::ListCode || list != fields.front()) abort();
        return selection;
    };
    const WriteOutcome out = ktr::ComposeWrite(row, reader, slaveaddr);

    if (row.kind == WriteKind::Reset) {
        if (out.action != WriteOutcome::Action::Reset || out.resets.size() != fields.size()) abort();
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (out.resets[i].first != fields[i] || out.resets[i].second != row.resetText) abort();
        return 0;
    }

    // What the fields say: the value bytes, or the first field that cannot be encoded.
    ktr::Bytes values;
    std::optional<ktr::FieldRef> badField;
    if (row.kind == WriteKind::ListCode) {
        if (selection < 0) {
            if (out.action != WriteOutcome::Action::AskSelection) abort();
            return 0;
        }
        if (selection >= ListSize(row.quantity))
            badField = fields.front();
        else
            values = {static_cast<std::uint8_t>(selection)};
    } else {
        for (const auto& field : fields) {
            const auto word = Encode(row.kind, texts[field]);
            if (!word) {
                badField = field;
                break;
            }
            values.push_back(static_cast<std::uint8_t>(*word >> 8));
            values.push_back(static_cast<std::uint8_t>(*word & 0xFF));
        }
    }
    const auto station = Station(slaveaddr);

    if (badField || !station) {
        if (out.action != WriteOutcome::Action::Refuse) abort();
        // Either check may come first; the field named must be one that is wrong.
        const bool namesField = badField && Names(out.error, *badField);
        const bool namesStation = !station && Names(out.error, ktr::FieldRef::Station());
        if (!namesField && !namesStation) abort();
        return 0;
    }

    if (out.action != WriteOutcome::Action::Send || !WellFormed(out.text)) abort();
    const auto bytes = ktr::GetByteArrForHexString(out.text, " ");
    const auto tmpl = ktr::GetByteArrForHexString(row.tmpl, " ");
    if (!bytes || !tmpl) abort();
    ktr::Bytes expected{*station};
    expected.insert(expected.end(), tmpl->begin(), tmpl->end());
    expected.insert(expected.end(), values.begin(), values.end());
    if (*bytes != expected) abort();
    // Frame shapes: one register is 6 bytes before the CRC, eight registers 7 + 16.
    const std::size_t shape = (row.kind == WriteKind::OffsetAll || row.kind == WriteKind::BValueAll) ? 23 : 6;
    if (bytes->size() != shape) abort();
    if (row.kind != WriteKind::ListCode && textReads < static_cast<int>(fields.size())) abort();
    return 0;
}
