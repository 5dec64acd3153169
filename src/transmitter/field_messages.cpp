#include "transmitter/field_messages.h"

#include "transmitter/quantity.h"
#include "transmitter/register_map.h"

namespace ktr {

namespace {

struct FieldLabel {
    bool station;       // the station address a request goes to, not a value of the unit
    Quantity quantity;  // otherwise the quantity; its channel follows the caption
    const char* label;  // the caption of the panel the value is entered in, as the technician sees it
    const char* range;  // what the value's encoding holds
};

constexpr FieldLabel kLabels[] = {
    {true, Quantity::StationAddress, "地址", "-2147483648~2147483647"},
    {false, Quantity::StationAddress, "站地址设置", "0~2147483647"},
    {false, Quantity::Offsets, "偏移值设置", "-327.68~327.67"},
    {false, Quantity::BValues, "传感器B值设置", "-32768~32767"},
    {false, Quantity::BaudRate, "波特率", "0~11"},
    {false, Quantity::Parity, "校验", "0~2"},
    {false, Quantity::StopBits, "停止位", "0~2"},
};

const FieldLabel* FindLabel(const FieldRef& field) {
    for (const auto& entry : kLabels) {
        if (entry.station == field.station && (field.station || entry.quantity == field.quantity))
            return &entry;
    }
    return nullptr;
}

// "偏移值设置 CH3": the panel's caption and, for a channel's value, the channel.
std::string Describe(const FieldRef& field, const FieldLabel* entry) {
    std::string text = entry ? entry->label : "";
    if (!field.station && field.channel > 0)
        text += (text.empty() ? "CH" : " CH") + std::to_string(field.channel);
    return text;
}

}  // namespace

std::vector<FieldRef> ChannelFields(Quantity quantity, int channel) {
    if (!PerChannel(quantity) || channel != 0) return {FieldRef::Of(quantity, channel)};
    std::vector<FieldRef> fields;
    for (int k = 1; k <= reg::kChannels; ++k) fields.push_back(FieldRef::Of(quantity, k));
    return fields;
}

FieldError NotANumber(const FieldRef& field) {
    return {field, Describe(field, FindLabel(field)) + "不是有效数字!"};
}

FieldError OutOfRange(const FieldRef& field) {
    const FieldLabel* entry = FindLabel(field);
    std::string text = Describe(field, entry) + "超出范围";
    if (entry) text += std::string("(") + entry->range + ")";
    return {field, text + "!"};
}

std::string HexByteToken(std::uint8_t byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string HexWordTokens(std::uint16_t word) {
    return HexByteToken(static_cast<std::uint8_t>(word >> 8)) + " " +
           HexByteToken(static_cast<std::uint8_t>(word & 0xFF));
}

}  // namespace ktr
