/*
 * Turns one row of a fixed table, plus what the window's fields hold, into a WriteOutcome that
 * tells the caller what to do; nothing here sends or changes a widget. ComposeWrite asks the row
 * for its fields, reads them through FieldReader and has each text parsed, range-checked and
 * encoded as a 16-bit word. It then puts the station token and the row's template in front of the
 * values. Any failure gives a refusal instead of a partial request.
 */
#include "transmitter/write_commands.h"

#include <cstdint>
#include <optional>
#include <variant>

#include "transmitter/field_messages.h"
#include "transmitter/number_text.h"
#include "transmitter/register_map.h"
#include "transmitter/station_address.h"

namespace ktr {

namespace {

// Templates in the letter case the panels were written with; each row names the register it writes.
std::vector<WriteCommand> BuildWriteCommands() {
    using K = WriteKind;
    // A row states its register twice, as hex inside the template and through these helpers.
    // ComposeWrite sends only the template, so the two must be changed together.
    auto Off = [](int k) { return static_cast<std::uint16_t>(reg::kOffset + k); };
    auto BVal = [](int k) { return static_cast<std::uint16_t>(reg::kBValue + k); };
    return {
        // 偏移值设置
        {K::Offset, " 06 01 F4 ", "", Off(0), Quantity::Offsets, 1},
        {K::Offset, " 06 01 F5 ", "", Off(1), Quantity::Offsets, 2},
        {K::Offset, " 06 01 F6 ", "", Off(2), Quantity::Offsets, 3},
        {K::Offset, " 06 01 F7 ", "", Off(3), Quantity::Offsets, 4},
        {K::Offset, " 06 01 F8 ", "", Off(4), Quantity::Offsets, 5},
        {K::Offset, " 06 01 F9 ", "", Off(5), Quantity::Offsets, 6},
        {K::Offset, " 06 01 Fa ", "", Off(6), Quantity::Offsets, 7},
        {K::Offset, " 06 01 Fb ", "", Off(7), Quantity::Offsets, 8},
        {K::OffsetAll, " 10 01 F4 00 08 10 ", "", Off(0), Quantity::Offsets, 0},
        {K::Reset, "", std::to_string(reg::kResetOffset), 0, Quantity::Offsets, 0},

        // 传感器B值设置
        {K::BValue, " 06 02 58 ", "", BVal(0), Quantity::BValues, 1},
        {K::BValue, " 06 02 59 ", "", BVal(1), Quantity::BValues, 2},
        {K::BValue, " 06 02 5a ", "", BVal(2), Quantity::BValues, 3},
        {K::BValue, " 06 02 5b ", "", BVal(3), Quantity::BValues, 4},
        {K::BValue, " 06 02 5c ", "", BVal(4), Quantity::BValues, 5},
        {K::BValue, " 06 02 5d ", "", BVal(5), Quantity::BValues, 6},
        {K::BValue, " 06 02 5e ", "", BVal(6), Quantity::BValues, 7},
        {K::BValue, " 06 02 5f ", "", BVal(7), Quantity::BValues, 8},
        {K::BValueAll, " 10 02 58 00 08 10 ", "", BVal(0), Quantity::BValues, 0},
        {K::Reset, "", std::to_string(reg::kResetBValue), 0, Quantity::BValues, 0},

        // Panels with one value.
        {K::StationAddress, " 06 00 01 ", "", reg::kStationAddress, Quantity::StationAddress},
        {K::ListCode, " 06 00 03 00 ", "", reg::kBaudRate, Quantity::BaudRate},
        {K::ListCode, " 06 00 09 00 ", "", reg::kParity, Quantity::Parity},
        {K::ListCode, " 06 00 08 00 ", "", reg::kStopBits, Quantity::StopBits},
    };
}

using Tokens = std::variant<std::string, FieldError>;

// A 16-bit register value from a field's number; nullopt when the encoding cannot hold it, or when it
// is a B value a channel cannot compute with.
std::optional<std::uint16_t> EncodeValue(WriteKind kind, double number, bool registerWords) {
    switch (kind) {
        case WriteKind::Offset:
        case WriteKind::OffsetAll: {
            // Scaling comes before rounding, so two decimals survive: -1.5 becomes -150 and goes
            // out as FF 6A.
            const auto value = RoundHalfEven(number * reg::kHundredths);  // hundredths of a degree
            if (!value || *value < -32768 || *value > 32767) return std::nullopt;
            return static_cast<std::uint16_t>(static_cast<std::int16_t>(*value));
        }
        case WriteKind::BValue:
        case WriteKind::BValueAll: {
            const auto value = RoundHalfEven(number);
            // Checked register words may be negative here: 40000 arrives as -25536, and the casts
            // below turn it back into 9C40. Typed text gets the stricter lower limit.
            const int low = registerWords ? -32768 : reg::kBValueMin;
            if (!value || *value < low || *value > reg::kBValueWritableMax) return std::nullopt;
            return static_cast<std::uint16_t>(static_cast<std::int16_t>(*value));
        }
        case WriteKind::StationAddress: {
            // Above 65535 the low 16 bits go out; negative addresses are refused.
            const auto value = RoundHalfEven(number);
            // Differs from StationAddressToken, which accepts -1 as FF. Here 70000 passes and
            // leaves 4464, or 1170 in hex.
            if (!value || *value < 0 || *value > 2147483647) return std::nullopt;
            return static_cast<std::uint16_t>(*value & 0xFFFF);
        }
        // ComposeWrite handles ListCode and Reset before it gets here. A new kind that sends field
        // text needs its own case, or each of its numbers is refused as out of range.
        default:
            return std::nullopt;
    }
}

// "H L" of one text field.
Tokens ValueTokens(WriteKind kind, const FieldRef& field, const std::string& text, bool registerWords) {
    const auto number = ParseDecimalText(text);
    if (!number) return NotANumber(field);
    const auto word = EncodeValue(kind, *number, registerWords);
    if (!word) return OutOfRange(field);
    return HexWordTokens(*word);
}

// Starts from a fresh outcome, so no half-built text travels with the error.
WriteOutcome Refused(FieldError error) {
    WriteOutcome outcome;
    outcome.action = WriteOutcome::Action::Refuse;
    outcome.error = std::move(error);
    return outcome;
}

}  // namespace

const std::vector<WriteCommand>& WriteCommands() {
    // Built on first use and kept until the program exits, which keeps the row pointers from
    // FindWriteRow valid.
    static const std::vector<WriteCommand> table = BuildWriteCommands();
    return table;
}

std::vector<FieldRef> WriteCommand::Fields() const {
    return ChannelFields(quantity, channel);
}

const WriteCommand* FindWriteRow(WriteKind kind, Quantity quantity, int channel) {
    for (const auto& row : WriteCommands()) {
        // All three must match: quantity Offsets with channel 0 fits both the OffsetAll and the
        // Reset row, and only the kind separates them.
        if (row.kind == kind && row.quantity == quantity && row.channel == channel) return &row;
    }
    return nullptr;
}

WriteOutcome ComposeWrite(const WriteCommand& command, const FieldReader& fields,
                          const std::string& stationText) {
    WriteOutcome outcome;
    // Returns before the station text is looked at, so a bad address does not block a reset.
    if (command.kind == WriteKind::Reset) {
        outcome.action = WriteOutcome::Action::Reset;
        for (const auto& field : command.Fields()) outcome.resets.emplace_back(field, command.resetText);
        return outcome;
    }

    std::string values;
    if (command.kind == WriteKind::ListCode) {
        const FieldRef list = FieldRef::Of(command.quantity);
        // A reader without a selection callback counts as nothing selected.
        const int index = fields.selection ? fields.selection(list) : -1;
        if (index < 0) {
            outcome.action = WriteOutcome::Action::AskSelection;
            return outcome;
        }
        if (index >= reg::ListSize(command.quantity)) return Refused(OutOfRange(list));
        // ListCode templates already end with the high byte 00, so one byte completes the word:
        // index 5 gives 00 05.
        values = HexByteToken(static_cast<std::uint8_t>(index));
    } else {
        // Channel order; the first field that cannot be encoded stops the whole request.
        for (const auto& field : command.Fields()) {
            Tokens tokens = ValueTokens(command.kind, field, fields.text ? fields.text(field) : std::string(),
                                        fields.registerWords);
            if (auto* error = std::get_if<FieldError>(&tokens)) return Refused(*error);
            if (!values.empty()) values += ' ';
            values += std::get<std::string>(tokens);
        }
    }

    // Parsed after the values, so when a field and the station are both bad, the error names the
    // field.
    Tokens station = StationAddressToken(stationText);
    if (auto* error = std::get_if<FieldError>(&station)) return Refused(*error);

    outcome.action = WriteOutcome::Action::Send;
    // The template brings its own spaces on both sides: 01, the first offset row and 00 1E join to
    // "01 06 01 F4 00 1E".
    outcome.text = std::get<std::string>(station) + command.tmpl + values;
    return outcome;
}

int BaudListRule(int index) {
    // Other indexes, -1 included, pass unchanged. ComposeWrite does not apply this rule to the
    // index it reads.
    return index == reg::kBaudIndexUnsupported ? reg::kBaudIndex9600 : index;
}

}  // namespace ktr
