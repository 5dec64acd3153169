#include "transmitter/field_messages.h"

#include <cstring>

namespace ktr {

namespace {

struct FieldLabel {
    const char* prefix;  // a control name, or the common prefix of eight channel controls
    bool channel;        // the control name ends in the channel number
    const char* label;   // the caption of the panel the box stands in, as the technician sees it
    const char* range;   // what the field's encoding holds
};

constexpr FieldLabel kLabels[] = {
    {"Slaveaddr", false, "地址", "-2147483648~2147483647"},
    {"fhGPRSaddr", false, "站地址设置", "0~2147483647"},
    {"just", true, "偏移值设置", "-327.68~327.67"},
    {"Array_type_CH", true, "传感器B值设置", "-32768~32767"},
    {"bt", false, "波特率", "0~11"},
    {"usart_PS", false, "校验", "0~2"},
    {"usart_stop", false, "停止位", "0~2"},
};

const FieldLabel* FindLabel(const std::string& field) {
    for (const auto& entry : kLabels) {
        if (entry.channel ? field.rfind(entry.prefix, 0) == 0 && field.size() > std::strlen(entry.prefix)
                          : field == entry.prefix) {
            return &entry;
        }
    }
    return nullptr;
}

// "偏移值设置 CH3": the panel's caption and, for channel fields, the channel; the control's name
// means nothing to the technician.
std::string Describe(const std::string& field, const FieldLabel* entry) {
    if (!entry) return field;
    std::string text = entry->label;
    if (entry->channel) text += " CH" + field.substr(std::strlen(entry->prefix));
    return text;
}

}  // namespace

FieldError NotANumber(const std::string& field) {
    return {field, Describe(field, FindLabel(field)) + "不是有效数字!"};
}

FieldError OutOfRange(const std::string& field) {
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
