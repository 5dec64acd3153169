// DecodeReply and the window's field view of it for every pending code of the read table (and 0,
// -1 and codes nobody uses), both states of "0.01度", on arbitrary replies. A model of the decoding
// table says which field gets what; values come only from data bytes b[3] .. b[n-3], never from the
// CRC.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "field_view.h"
#include "modbus/frame_codec.h"
#include "transmitter/read_commands.h"
#include "transmitter/reply_decoder.h"

namespace {

using ktr::Bytes;
using ktr::FieldUpdate;

enum class Rule { Temperature, ModuleTemperature, Offset, U16, U32, List };

struct Field {
    std::string name;
    std::size_t first;  // index of the value's first byte in the reply
    std::size_t width;
};

struct Expectation {
    Rule rule = Rule::U16;
    std::vector<Field> fields;
    int listSize = 0;
    bool colour = false;
};

std::string Name(const std::string& prefix, int k) {
    return prefix + std::to_string(k);
}

// The decoding table, one case per code family.
bool Expect(int code, Expectation& e) {
    auto one = [&](Rule rule, std::string name, std::size_t width = 2) {
        e.rule = rule;
        e.fields = {{std::move(name), 3, width}};
        return true;
    };
    auto eight = [&](Rule rule, const std::string& prefix, int base, std::size_t width = 2) {
        e.rule = rule;
        for (int k = 1; k <= 8; ++k)
            e.fields.push_back({Name(prefix, base + k - 1), 3 + (k - 1) * width, width});
        return true;
    };
    if (code >= 2 && code <= 5) return one(Rule::Temperature, Name("CH", code - 1));
    if (code >= 11 && code <= 14) return one(Rule::Temperature, Name("CH", code - 6));
    if (code == 6) {
        e.colour = true;
        return eight(Rule::Temperature, "CH", 1);
    }
    if (code == 7) return one(Rule::U16, "random_ID");
    if (code == 8) return one(Rule::ModuleTemperature, "NtcTemp");
    if (code == 9) return one(Rule::U16, "fhGPRSaddr");
    if (code == 10 || code == 40 || code == 41) {
        e.rule = Rule::List;
        e.fields = {{code == 10 ? "bt" : code == 40 ? "usart_stop" : "usart_PS", 4, 1}};
        e.listSize = code == 10 ? 12 : 3;
        return true;
    }
    if (code >= 20 && code <= 27) return one(Rule::U16, Name("Array_type_CH", code - 19));
    if (code == 28) return eight(Rule::U16, "Array_type_CH", 1);
    if (code >= 31 && code <= 38) return one(Rule::Offset, Name("just", code - 30));
    if (code == 39) return eight(Rule::Offset, "just", 1);
    if (code >= 50 && code <= 57) return one(Rule::U16, Name("RES", code - 50));
    if (code == 58) return eight(Rule::U16, "RES", 0);
    if (code >= 60 && code <= 67) return one(Rule::U32, Name("RES", code - 60), 4);
    if (code == 68) return eight(Rule::U32, "RES", 0, 4);
    return false;
}

// raw / divisor written exactly: no trailing zeros, no point without a fraction.
std::string Scaled(int raw, int divisor) {
    const bool negative = raw < 0;
    const int magnitude = negative ? -raw : raw;
    std::string text = std::to_string(magnitude / divisor);
    std::string fraction = std::to_string(magnitude % divisor + divisor).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return (negative ? "-" : "") + text;
}

struct State {
    std::map<std::string, std::string> text;
    std::map<std::string, int> selection;
    std::map<std::string, ktr::TextColour> colour;
    bool operator==(const State& o) const {
        return text == o.text && selection == o.selection && colour == o.colour;
    }
};

State Apply(const std::vector<FieldUpdate>& updates) {
    State s;
    for (const auto& u : updates) {
        switch (u.kind) {
            case FieldUpdate::Kind::Text:
                if (!s.text.emplace(u.field, u.text).second) abort();  // one text per field
                break;
            case FieldUpdate::Kind::Selection:
                if (!s.selection.emplace(u.field, u.selection).second) abort();
                break;
            case FieldUpdate::Kind::Colour:
                if (!s.text.count(u.field)) abort();  // the colour follows its field's text
                if (!s.colour.emplace(u.field, u.colour).second) abort();
                break;
        }
    }
    return s;
}

State Model(int code, const Bytes& reply, bool ticked) {
    State s;
    Expectation e;
    if (reply.size() < 3 || !Expect(code, e)) return s;
    if (reply.size() >= 4 && (reply[1] & 0x80)) return s;  // exception replies fill nothing
    const std::size_t dataEnd = reply.size() - 2;
    for (const auto& f : e.fields) {
        if (f.first + f.width > dataEnd) continue;  // its bytes are not all data
        const std::uint8_t* b = &reply[f.first];
        const int s16 =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] << 8 | (f.width > 1 ? b[1] : 0)));
        switch (e.rule) {
            case Rule::Temperature:
                s.text[f.name] = s16 == -2048 ? "错误" : Scaled(s16, ticked ? 100 : 10);
                if (e.colour && ticked && s16 != -2048)
                    s.colour[f.name] =
                        (s16 > 2505 || s16 < 2495) ? ktr::TextColour::Red : ktr::TextColour::ButtonText;
                break;
            case Rule::ModuleTemperature:
                s.text[f.name] = s16 == -2048 ? "错误" : Scaled(s16, 10);
                break;
            case Rule::Offset:
                s.text[f.name] = Scaled(s16, 100);
                break;
            case Rule::U16:
                s.text[f.name] = std::to_string(b[0] << 8 | b[1]);
                break;
            case Rule::U32:
                s.text[f.name] = std::to_string(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                                std::uint32_t{b[2]} << 8 | b[3]);
                break;
            case Rule::List:
                s.selection[f.name] = b[0];
                break;
        }
    }
    return s;
}

std::vector<int> Codes() {
    std::set<int> codes = {0, -1, 1, 15, 29, 30, 42, 59, 69, 100, -2, 0x7FFFFFFF, -0x7FFFFFFF - 1};
    for (const auto& row : ktr::ReadCommands()) {
        codes.insert(row.code);
        codes.insert(row.codeTicked);
    }
    return {codes.begin(), codes.end()};
}

std::vector<FieldUpdate> Updates(int code, const Bytes& reply, bool ticked) {
    return ktr::FieldUpdatesOf(ktr::DecodeReply(code, reply, ticked));
}

void Check(int code, const Bytes& reply, bool ticked) {
    const ktr::DecodedReply result = ktr::DecodeReply(code, reply, ticked);
    const bool crcGood = ktr::CheckFrameCRC(reply);
    if (result.accepted != (code != -1 && crcGood)) abort();
    if (!result.accepted) {
        if (!result.readings.empty()) abort();
        return;
    }
    // One reading per value of the row, each a number exactly when it is good or over range.
    if (result.row && result.readings.size() != static_cast<std::size_t>(result.row->ChannelCount())) abort();
    for (const auto& r : result.readings) {
        const bool number = r.state == ktr::ValueState::Good || r.state == ktr::ValueState::OverRange;
        if (number == std::isnan(r.value) || number == ktr::NumberText(r).empty()) abort();
    }
    State got = Apply(ktr::FieldUpdatesOf(result));
    State want = Model(code, reply, ticked);
    // A list code the list does not have may be passed on for the window to refuse, or left out.
    Expectation e;
    if (Expect(code, e) && e.rule == Rule::List) {
        for (auto it = got.selection.begin(); it != got.selection.end();) {
            if (it->second >= e.listSize && !want.selection.count(it->first))
                it = got.selection.erase(it);
            else
                ++it;
        }
        for (auto it = want.selection.begin(); it != want.selection.end();) {
            if (it->second >= e.listSize && !got.selection.count(it->first))
                it = want.selection.erase(it);
            else
                ++it;
        }
    }
    if (!(got == want)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<int> codes = Codes();
    if (size < 2) return 0;
    const int code = codes[data[0] % codes.size()];
    const bool ticked = data[1] & 1;
    const bool raw = data[1] & 2;  // the bytes as they are, CRC most likely bad
    const Bytes body(data + 2, data + size);
    const Bytes reply = raw ? body : ktr::CloseFrame(body);
    Check(code, reply, ticked);

    // The same data with other bytes where the CRC stood and more behind: every field the short reply
    // filled keeps its text, so none of them came from the CRC.
    if (!raw && !body.empty()) {
        const Bytes shortReply = reply;
        Bytes longer = body;
        longer.push_back(static_cast<std::uint8_t>(shortReply[shortReply.size() - 2] ^ 0x5A));
        longer.push_back(static_cast<std::uint8_t>(shortReply[shortReply.size() - 1] ^ 0xA5));
        longer.resize(std::max<std::size_t>(longer.size(), 40), 0x11);
        const State a = Apply(Updates(code, shortReply, ticked));
        const State b = Apply(Updates(code, ktr::CloseFrame(longer), ticked));
        for (const auto& [field, text] : a.text) {
            auto it = b.text.find(field);
            if (it == b.text.end() || it->second != text) abort();
        }
        for (const auto& [field, sel] : a.selection) {
            auto it = b.selection.find(field);
            if (it == b.selection.end() || it->second != sel) abort();
        }
    }
    return 0;
}
