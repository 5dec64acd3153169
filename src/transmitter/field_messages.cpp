/*
 * Builds the messages for values that cannot be sent, and the hex tokens of bytes and words.
 * NotANumber and OutOfRange look up the field's caption in one table, add the channel and fill in
 * a pattern. Beside the finished text they hand out the pattern, caption and range, so a view can
 * put the message together again in another language. Those parts are plain pointers into static
 * data, so they stay valid after the call.
 */
#include "transmitter/field_messages.h"

#include <vector>

#include "modbus/tr_noop.h"
#include "transmitter/quantity.h"
#include "transmitter/register_map.h"

namespace ktr {

namespace {

struct FieldLabel {
    bool station;       // the station address a request goes to, not a value of the unit
    Quantity quantity;  // otherwise the quantity; its channel follows the caption
    const char* label;  // the caption of the panel the value is entered in, as the technician sees it
    std::string range;  // what the value's encoding holds
};

// The bounds are inclusive, which is why the list entries below pass size - 1 as the upper one.
std::string Range(int low, int high) {
    return std::to_string(low) + "~" + std::to_string(high);
}

// Built once and never changed: FieldError keeps pointers to these captions and range strings, and
// altering an entry could leave them dangling.
const std::vector<FieldLabel>& Labels() {
    static const std::vector<FieldLabel> kLabels = {
        {true, Quantity::StationAddress, KTR_TR_NOOP("FieldMessages", "地址"), "-2147483648~2147483647"},
        {false, Quantity::StationAddress, KTR_TR_NOOP("FieldMessages", "站地址设置"), "0~2147483647"},
        {false, Quantity::Offsets, KTR_TR_NOOP("FieldMessages", "偏移值设置"), "-327.68~327.67"},
        {false, Quantity::BValues, KTR_TR_NOOP("FieldMessages", "传感器B值设置"),
         Range(reg::kBValueMin, reg::kBValueWritableMax)},
        {false, Quantity::BaudRate, KTR_TR_NOOP("FieldMessages", "波特率"), Range(0, reg::kBaudListSize - 1)},
        {false, Quantity::Parity, KTR_TR_NOOP("FieldMessages", "校验"), Range(0, reg::kParityListSize - 1)},
        {false, Quantity::StopBits, KTR_TR_NOOP("FieldMessages", "停止位"),
         Range(0, reg::kStopBitsListSize - 1)},
    };
    return kLabels;
}

const FieldLabel* FindLabel(const FieldRef& field) {
    for (const auto& entry : Labels()) {
        // For a request's station the quantity is ignored. The station flag must match first,
        // since both address entries have the quantity StationAddress but different captions and
        // ranges.
        if (entry.station == field.station && (field.station || entry.quantity == field.quantity))
            return &entry;
    }
    return nullptr;
}

// "偏移值设置 CH3": the panel's caption and, for a channel's value, the channel.
std::string Describe(const FieldRef& field, const FieldLabel* entry) {
    std::string text = entry ? entry->label : "";
    // Channel 0 adds nothing. A quantity without a caption still gets its channel, as "CH3" with
    // no leading space.
    if (!field.station && field.channel > 0)
        text += (text.empty() ? "CH" : " CH") + std::to_string(field.channel);
    return text;
}

constexpr char kNotANumber[] = KTR_TR_NOOP("FieldMessages", "%1不是有效数字!");
constexpr char kOutOfRange[] = KTR_TR_NOOP("FieldMessages", "%1超出范围(%2)!");
constexpr char kOutOfRangeWithout[] = KTR_TR_NOOP("FieldMessages", "%1超出范围!");

// The pattern with %1 and %2 filled in.
std::string Fill(const std::string& pattern, const std::string& caption, const std::string& range) {
    std::string text;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // One pass over the pattern, so a "%1" or "%2" inside an inserted caption or range is not
        // replaced again. A '%' before any other character is copied as it is.
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == '1' || pattern[i + 1] == '2')) {
            text += pattern[i + 1] == '1' ? caption : range;
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

}  // namespace

std::vector<FieldRef> ChannelFields(Quantity quantity, int channel) {
    // A given channel or a single-value quantity yields exactly one field; the channel is not
    // checked against the range here.
    if (!PerChannel(quantity) || channel != 0) return {FieldRef::Of(quantity, channel)};
    std::vector<FieldRef> fields;
    for (int k = 1; k <= reg::kChannels; ++k) fields.push_back(FieldRef::Of(quantity, k));
    return fields;
}

FieldError NotANumber(const FieldRef& field) {
    const FieldLabel* entry = FindLabel(field);
    FieldError error{field, Fill(kNotANumber, Describe(field, entry), "")};
    error.pattern = kNotANumber;
    error.label = entry ? entry->label : nullptr;
    return error;
}

FieldError OutOfRange(const FieldRef& field) {
    const FieldLabel* entry = FindLabel(field);
    // A field that is not in the table has no range to show, so it gets the pattern without %2,
    // and label and range stay null.
    const char* pattern = entry ? kOutOfRange : kOutOfRangeWithout;
    FieldError error{field, Fill(pattern, Describe(field, entry), entry ? entry->range : std::string())};
    error.pattern = pattern;
    error.label = entry ? entry->label : nullptr;
    // Points into the static table entry, not at a temporary string, so it outlives this call.
    error.range = entry ? entry->range.c_str() : nullptr;
    return error;
}

std::string HexByteToken(std::uint8_t byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    // The high four bits pick the first digit and the low four the second: 0xCE gives digits 12
    // and 14, "CE".
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string HexWordTokens(std::uint16_t word) {
    return HexByteToken(static_cast<std::uint8_t>(word >> 8)) + " " +
           HexByteToken(static_cast<std::uint8_t>(word & 0xFF));
}

}  // namespace ktr
