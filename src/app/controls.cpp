/*
 * Translates between control names and the rows and values of the transmitter's tables, in both
 * directions. Two constant tables tie buttons to a quantity, a channel and, for writes, a kind;
 * they are searched by row or by name. Field names have no such table: FieldOf() builds them and
 * FieldNamed() inverts it by trying the candidates. ComposeWritePress() relies on the same naming
 * to let ComposeWrite() read its inputs from the controls.
 */
#include "controls.h"

#include "transmitter/register_map.h"

namespace ktr {

namespace {

constexpr char kStationControl[] = "Slaveaddr";

// The numbers in the button names follow no channel order (temperature channel 4 is Command11,
// channel 5 is Command31), so each pair is spelled out. Lookups in both directions return the
// first match, so a control name, and a quantity with its channel, may each appear only once.
struct ReadButtonRow {
    const char* control;
    Quantity quantity;
    int channel;  // 1..8, or 0: all eight, or the single value
};

// clang-format off
constexpr ReadButtonRow kReadButtons[] = {
    // 实时温度(℃)
    {"Command8", Quantity::Temperatures, 1},  {"Command9", Quantity::Temperatures, 2},
    {"Command10", Quantity::Temperatures, 3}, {"Command11", Quantity::Temperatures, 4},
    {"Command31", Quantity::Temperatures, 5}, {"Command30", Quantity::Temperatures, 6},
    {"Command29", Quantity::Temperatures, 7}, {"Command28", Quantity::Temperatures, 8},
    {"Command12", Quantity::Temperatures, 0},
    // 偏移值设置
    {"Command2", Quantity::Offsets, 1},  {"Command14", Quantity::Offsets, 2}, {"Command16", Quantity::Offsets, 3},
    {"Command18", Quantity::Offsets, 4}, {"Command39", Quantity::Offsets, 5}, {"Command36", Quantity::Offsets, 6},
    {"Command34", Quantity::Offsets, 7}, {"Command32", Quantity::Offsets, 8}, {"Command22", Quantity::Offsets, 0},
    // 传感器B值设置
    {"Command27", Quantity::BValues, 1}, {"Command40", Quantity::BValues, 2}, {"Command42", Quantity::BValues, 3},
    {"Command44", Quantity::BValues, 4}, {"Command46", Quantity::BValues, 5}, {"Command48", Quantity::BValues, 6},
    {"Command50", Quantity::BValues, 7}, {"Command52", Quantity::BValues, 8}, {"Command54", Quantity::BValues, 0},
    // NTC阻值(Ω)
    {"Command70", Quantity::Resistances, 1}, {"Command69", Quantity::Resistances, 2},
    {"Command68", Quantity::Resistances, 3}, {"Command67", Quantity::Resistances, 4},
    {"Command63", Quantity::Resistances, 5}, {"Command62", Quantity::Resistances, 6},
    {"Command61", Quantity::Resistances, 7}, {"Command59", Quantity::Resistances, 8},
    {"Command66", Quantity::Resistances, 0},
    // Panels with one value.
    {"Command20", Quantity::StationAddress, 0}, {"Command7", Quantity::BaudRate, 0},
    {"Command57", Quantity::Parity, 0},         {"Command65", Quantity::StopBits, 0},
    {"Command25", Quantity::ModuleTemperature, 0}, {"Command58", Quantity::HardwareId, 0},
};
// clang-format on

struct WriteButtonRow {
    const char* control;
    // Part of the key: Command19 and Command24 share Quantity::Offsets and channel 0, and only
    // OffsetAll against Reset tells them apart.
    WriteKind kind;
    Quantity quantity;
    // 1..8 for a write to one channel; 0 for the writes to all channels, the resets and the panels
    // with one value.
    int channel;
};

// clang-format off
constexpr WriteButtonRow kWriteButtons[] = {
    // 偏移值设置
    {"Command3", WriteKind::Offset, Quantity::Offsets, 1},  {"Command13", WriteKind::Offset, Quantity::Offsets, 2},
    {"Command15", WriteKind::Offset, Quantity::Offsets, 3}, {"Command17", WriteKind::Offset, Quantity::Offsets, 4},
    {"Command38", WriteKind::Offset, Quantity::Offsets, 5}, {"Command37", WriteKind::Offset, Quantity::Offsets, 6},
    {"Command35", WriteKind::Offset, Quantity::Offsets, 7}, {"Command33", WriteKind::Offset, Quantity::Offsets, 8},
    {"Command19", WriteKind::OffsetAll, Quantity::Offsets, 0},
    {"Command24", WriteKind::Reset, Quantity::Offsets, 0},
    // 传感器B值设置
    {"Command26", WriteKind::BValue, Quantity::BValues, 1}, {"Command41", WriteKind::BValue, Quantity::BValues, 2},
    {"Command43", WriteKind::BValue, Quantity::BValues, 3}, {"Command45", WriteKind::BValue, Quantity::BValues, 4},
    {"Command47", WriteKind::BValue, Quantity::BValues, 5}, {"Command49", WriteKind::BValue, Quantity::BValues, 6},
    {"Command51", WriteKind::BValue, Quantity::BValues, 7}, {"Command53", WriteKind::BValue, Quantity::BValues, 8},
    {"Command55", WriteKind::BValueAll, Quantity::BValues, 0},
    {"Command56", WriteKind::Reset, Quantity::BValues, 0},
    // Panels with one value.
    {"Command21", WriteKind::StationAddress, Quantity::StationAddress, 0},
    {"Command6", WriteKind::ListCode, Quantity::BaudRate, 0},
    {"Command60", WriteKind::ListCode, Quantity::Parity, 0},
    {"Command64", WriteKind::ListCode, Quantity::StopBits, 0},
};
// clang-format on

constexpr Quantity kQuantities[] = {
    Quantity::Temperatures,   Quantity::Resistances,       Quantity::Offsets,
    Quantity::BValues,        Quantity::ModuleTemperature, Quantity::HardwareId,
    Quantity::StationAddress, Quantity::BaudRate,          Quantity::Parity,
    Quantity::StopBits,
};

}  // namespace

std::string ButtonOf(const ReadCommand& row) {
    for (const auto& b : kReadButtons)
        if (b.quantity == row.quantity && b.channel == row.channel) return b.control;
    return {};
}

std::string ButtonOf(const WriteCommand& row) {
    for (const auto& b : kWriteButtons)
        if (b.kind == row.kind && b.quantity == row.quantity && b.channel == row.channel) return b.control;
    return {};
}

// The table here gives only the key; the row itself comes from FindReadRow(), whose result is
// passed on as it is. Names are compared by content and case, so "command8" finds nothing.
const ReadCommand* ReadButton(const std::string& control) {
    for (const auto& b : kReadButtons)
        if (control == b.control) return FindReadRow(b.quantity, b.channel);
    return nullptr;
}

// Works as ReadButton() does, with the kind as part of the key: Command56 looks up Reset, BValues
// and channel 0.
const WriteCommand* WriteButton(const std::string& control) {
    for (const auto& b : kWriteButtons)
        if (control == b.control) return FindWriteRow(b.kind, b.quantity, b.channel);
    return nullptr;
}

// The channel is not range-checked, and it is ignored for quantities with a single value.
// Resistance names count from zero while the other channel names count from one, so channel 8
// gives "CH8" and "just8" but "RES7".
std::string FieldOf(Quantity quantity, int channel) {
    const std::string k = std::to_string(channel);
    switch (quantity) {
        case Quantity::Temperatures:
            return "CH" + k;
        case Quantity::Resistances:
            return "RES" + std::to_string(channel - 1);  // RES0 shows CH1
        case Quantity::Offsets:
            return "just" + k;
        case Quantity::BValues:
            return "Array_type_CH" + k;
        case Quantity::ModuleTemperature:
            return "NtcTemp";
        case Quantity::HardwareId:
            return "random_ID";
        case Quantity::StationAddress:
            return "fhGPRSaddr";
        case Quantity::BaudRate:
            return "bt";
        case Quantity::Parity:
            return "usart_PS";
        case Quantity::StopBits:
            return "usart_stop";
    }
    // Reached only by a value outside the cases above. With no default label, a compiler's switch
    // warning can point out a Quantity that still lacks a name.
    return {};
}

std::string FieldOf(const FieldRef& field) {
    // The station flag is tested first; quantity and channel matter only when it is not set.
    return field.station ? kStationControl : FieldOf(field.quantity, field.channel);
}

std::vector<std::string> FieldsOf(const std::vector<FieldRef>& fields) {
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const FieldRef& field : fields) names.push_back(FieldOf(field));
    return names;
}

// Builds each candidate name with FieldOf() and compares, so the two directions cannot drift
// apart: "RES2" is met at Resistances, channel 3. A new Quantity has to be entered in kQuantities
// as well, or its controls are not found here.
std::optional<FieldRef> FieldNamed(const std::string& control) {
    // Tested apart because the loop cannot produce this name: for Quantity::StationAddress it
    // yields "fhGPRSaddr", which is a different control and gives a different FieldRef.
    if (control == kStationControl) return FieldRef::Station();
    for (Quantity quantity : kQuantities) {
        // A quantity with channels tries 1 up to reg::kChannels; any other makes a single pass
        // with channel 0.
        const int first = PerChannel(quantity) ? 1 : 0;
        const int last = PerChannel(quantity) ? reg::kChannels : 0;
        for (int channel = first; channel <= last; ++channel)
            if (FieldOf(quantity, channel) == control) return FieldRef::Of(quantity, channel);
    }
    return std::nullopt;
}

// Adapts a reader that works by control name to the FieldReader that ComposeWrite() takes: each
// FieldRef asked for is turned into its control's name by FieldOf() and passed to the caller's
// function. The station text is handed through untouched.
WriteOutcome ComposeWritePress(const WriteCommand& row, const ControlReader& controls,
                               const std::string& slaveaddrText) {
    // Its functions hold a reference to controls, so the reader must not be kept beyond this call.
    FieldReader reader;
    // An absent function is left absent. Wrapping it regardless would make the reader's member
    // look set, and calling it would throw std::bad_function_call.
    if (controls.text)
        reader.text = [&controls](const FieldRef& field) { return controls.text(FieldOf(field)); };
    if (controls.selection)
        reader.selection = [&controls](const FieldRef& list) { return controls.selection(FieldOf(list)); };
    return ComposeWrite(row, reader, slaveaddrText);
}

}  // namespace ktr
