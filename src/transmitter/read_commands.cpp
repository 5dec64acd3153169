/*
 * Holds the reads as one constant table and looks rows up by pending code or by quantity and
 * channel. ComposeRead turns a row, the check boxes and the station text into a request with its
 * pending code; when the reply comes, DecodeReply passes the pending code to FindReadCode to get
 * back the row and the kind to decode by. The table is built once and shared by all callers, who
 * hold pointers into it. Each row states its register twice, as hex in the template and as a
 * number from register_map.h, and the two must change together.
 */
#include "transmitter/read_commands.h"

#include <utility>

#include "modbus/function_codes.h"
#include "transmitter/field_messages.h"
#include "transmitter/register_map.h"
#include "transmitter/station_address.h"

namespace ktr {

namespace {

// One row per read; the templates are the request texts after the station token, in the letter case
// the panels were written with, and each row names the register it reads.
std::vector<ReadCommand> BuildReadCommands() {
    const auto T = ClearTo::Space;
    const auto E = ClearTo::Empty;
    using R = ReplyKind;
    // The registers a row reads and how its reply is decoded, box not ticked and ticked.
    auto Reads = [](ReadCommand row, int first, int firstTicked, ReplyKind kind, ReplyKind kindTicked) {
        // Sums of 16-bit constants come out as int, hence the int parameters and these casts. The
        // highest register, channel 8 of the 32-bit block, is 0x0320 + 7 * 2 = 0x032E, so nothing
        // is cut off.
        row.reg = static_cast<std::uint16_t>(first);
        row.regTicked = static_cast<std::uint16_t>(firstTicked);
        row.kind = kind;
        row.kindTicked = kindTicked;
        return row;
    };
    // What a row's reply carries: a channel 1..8 of a per-channel quantity, all eight (0), or the
    // single value (0).
    auto Of = [](ReadCommand row, Quantity quantity, int channel) {
        row.quantity = quantity;
        row.channel = channel;
        return row;
    };
    // A row that no check box changes.
    auto Plain = [&](ClearTo clearTo, int code, std::string tmpl, int first, ReplyKind kind,
                     Quantity quantity, int channel = 0, bool wholeText = false) {
        // Both variants get the same code, template, register and kind, so the row reads the same
        // whichever variant is picked.
        return Of(
            Reads({clearTo, CheckBox::None, code, code, tmpl, tmpl, wholeText}, first, first, kind, kind),
            quantity, channel);
    };
    // The first register of a channel's block: channel 1, or all eight (0), start at its first one.
    auto At = [](int block, int channel, int perChannel = 1) {
        // Channel 3 of the 32-bit block gives 0x0320 + (3 - 1) * 2 = 0x0324, the address in its
        // ticked template.
        return block + (channel == 0 ? 0 : channel - 1) * perChannel;
    };
    // 实时温度(℃): "0.01度" picks the fine-resolution block, the code stays.
    auto Temp = [&](int channel, int code, std::string tmpl, std::string tmplTicked) {
        // Only the read of all eight gets the banded kind. As both variants share one code, the
        // pending code does not tell which block was read; DecodeReply takes the scale from the
        // check box state it is given.
        const ReplyKind kind = channel == 0 ? R::TemperatureBanded : R::Temperature;
        return Of(Reads({T, CheckBox::TempHigh, code, code, std::move(tmpl), std::move(tmplTicked)},
                        At(reg::kTemperature, channel), At(reg::kFineTemperature, channel), kind, kind),
                  Quantity::Temperatures, channel);
    };
    // NTC阻值(Ω): "高阻值" picks the 32-bit block and, with it, the code.
    auto Res = [&](int channel, int code, std::string tmpl, int codeTicked, std::string tmplTicked) {
        // The codes differ because the reply widths do: for channel 3, code 52 means one register
        // to decode and code 62 means two.
        return Of(Reads({E, CheckBox::HighRes, code, codeTicked, std::move(tmpl), std::move(tmplTicked)},
                        At(reg::kResistance, channel),
                        At(reg::kHighResistance, channel, reg::kRegistersPerHighResistance), R::Unsigned16,
                        R::Unsigned32),
                  Quantity::Resistances, channel);
    };
    // k counts from 0 while the channel in the same row counts from 1: Off(2) is 0x01F6 and
    // belongs to channel 3.
    auto Off = [](int k) { return reg::kOffset + k; };
    auto BVal = [](int k) { return reg::kBValue + k; };
    // Codes must stay unique across rows and variants, because FindReadCode returns the first
    // match, and must avoid 0 and -1, which stand for a write and for auto-detection. The last two
    // bytes of a template are its register count and must agree with RegisterCount.
    return {
        Temp(1, 2, " 03 00 28 00 01", " 03 00 3c 00 01"),
        Temp(2, 3, " 03 00 29 00 01", " 03 00 3D 00 01"),
        Temp(3, 4, " 03 00 2A 00 01", " 03 00 3E 00 01"),
        Temp(4, 5, " 03 00 2B 00 01", " 03 00 3F 00 01"),
        Temp(5, 11, " 03 00 2C 00 01", " 03 00 40 00 01"),
        Temp(6, 12, " 03 00 2D 00 01", " 03 00 41 00 01"),
        Temp(7, 13, " 03 00 2E 00 01", " 03 00 42 00 01"),
        Temp(8, 14, " 03 00 2F 00 01", " 03 00 43 00 01"),
        Temp(0, 6, " 03 00 28 00 08", " 03 00 3c 00 08"),

        // 偏移值设置
        Plain(T, 31, " 03 01 F4 00 01", Off(0), R::Offset, Quantity::Offsets, 1),
        Plain(T, 32, " 03 01 F5 00 01", Off(1), R::Offset, Quantity::Offsets, 2),
        Plain(T, 33, " 03 01 F6 00 01", Off(2), R::Offset, Quantity::Offsets, 3),
        Plain(T, 34, " 03 01 F7 00 01", Off(3), R::Offset, Quantity::Offsets, 4),
        Plain(T, 35, " 03 01 F8 00 01", Off(4), R::Offset, Quantity::Offsets, 5),
        Plain(T, 36, " 03 01 F9 00 01", Off(5), R::Offset, Quantity::Offsets, 6),
        Plain(T, 37, " 03 01 Fa 00 01", Off(6), R::Offset, Quantity::Offsets, 7),
        Plain(T, 38, " 03 01 Fb 00 01", Off(7), R::Offset, Quantity::Offsets, 8),
        Plain(T, 39, "00 03 01 F4 00 08", Off(0), R::Offset, Quantity::Offsets, 0, true),

        // 传感器B值设置
        Plain(E, 20, " 03 02 58 00 01", BVal(0), R::Unsigned16, Quantity::BValues, 1),
        Plain(E, 21, " 03 02 59 00 01", BVal(1), R::Unsigned16, Quantity::BValues, 2),
        Plain(E, 22, " 03 02 5a 00 01", BVal(2), R::Unsigned16, Quantity::BValues, 3),
        Plain(E, 23, " 03 02 5b 00 01", BVal(3), R::Unsigned16, Quantity::BValues, 4),
        Plain(E, 24, " 03 02 5c 00 01", BVal(4), R::Unsigned16, Quantity::BValues, 5),
        Plain(E, 25, " 03 02 5d 00 01", BVal(5), R::Unsigned16, Quantity::BValues, 6),
        Plain(E, 26, " 03 02 5e 00 01", BVal(6), R::Unsigned16, Quantity::BValues, 7),
        Plain(E, 27, " 03 02 5f 00 01", BVal(7), R::Unsigned16, Quantity::BValues, 8),
        Plain(E, 28, "00 03 02 58 00 08", BVal(0), R::Unsigned16, Quantity::BValues, 0, true),

        Res(1, 50, " 03 00 50 00 01", 60, " 03 03 20 00 02"),
        Res(2, 51, " 03 00 51 00 01", 61, " 03 03 22 00 02"),
        Res(3, 52, " 03 00 52 00 01", 62, " 03 03 24 00 02"),
        Res(4, 53, " 03 00 53 00 01", 63, " 03 03 26 00 02"),
        Res(5, 54, " 03 00 54 00 01", 64, " 03 03 28 00 02"),
        Res(6, 55, " 03 00 55 00 01", 65, " 03 03 2A 00 02"),
        Res(7, 56, " 03 00 56 00 01", 66, " 03 03 2C 00 02"),
        Res(8, 57, " 03 00 57 00 01", 67, " 03 03 2E 00 02"),
        Res(0, 58, " 03 00 50 00 08", 68, " 03 03 20 00 10"),

        // Panels with one value. Every read clears what its reply fills, so that a read that gets no
        // good reply never leaves an older value standing as its answer.
        Plain(T, 9, " 03 00 01 00 01", reg::kStationAddress, R::Unsigned16, Quantity::StationAddress),
        Plain(ClearTo::NoSelection, 10, " 03 00 03 00 01", reg::kBaudRate, R::ListCode, Quantity::BaudRate),
        Plain(ClearTo::NoSelection, 41, " 03 00 09 00 01", reg::kParity, R::ListCode, Quantity::Parity),
        Plain(ClearTo::NoSelection, 40, " 03 00 08 00 01", reg::kStopBits, R::ListCode, Quantity::StopBits),
        Plain(ClearTo::Empty, 8, " 03 00 20 00 01", reg::kModuleTemperature, R::ModuleTemperature,
              Quantity::ModuleTemperature),
        Plain(ClearTo::Empty, 7, " 03 00 21 00 01", reg::kHardwareId, R::Unsigned16, Quantity::HardwareId),
    };
}

}  // namespace

const std::vector<ReadCommand>& ReadCommands() {
    // Built on the first call, with initialization that the language makes thread-safe. The vector
    // is const, so the row pointers handed out by the lookups and kept in DecodedReply stay valid
    // until the program shuts down.
    static const std::vector<ReadCommand> table = BuildReadCommands();
    return table;
}

int RegistersPerField(ReplyKind kind) {
    // DecodeReply steps through the reply by twice this many bytes per value, so a new kind wider
    // than one register must be added here, or the later channels are read from the wrong place.
    return kind == ReplyKind::Unsigned32 ? reg::kRegistersPerHighResistance : 1;
}

int ReadCommand::ChannelCount() const {
    // Channel 0 alone does not mean eight values: single-value rows such as the baud rate carry 0
    // too, so the quantity has to be per-channel as well.
    return PerChannel(quantity) && channel == 0 ? reg::kChannels : 1;
}

std::vector<FieldRef> ReadCommand::Fields() const {
    return ChannelFields(quantity, channel);
}

int ReadCommand::RegisterCount(bool ticked) const {
    // The resistance read of all eight covers 8 * 1 = 8 registers unticked and 8 * 2 = 16 ticked,
    // the 00 10 in its template.
    return ChannelCount() * RegistersPerField(ticked ? kindTicked : kind);
}

ReadCodeMatch FindReadCode(int code) {
    for (const auto& row : ReadCommands()) {
        // Tested first, so a row with equal codes reports ticked as false even when the box was
        // ticked. Its decoding does not change, since such rows have the same kind in both
        // variants.
        if (row.code == code) return {&row, false};
        if (row.codeTicked == code) return {&row, true};
    }
    return {};
}

std::string ProbeRequestText() {
    // The probe has no table row, so its text is joined here from station, function, first
    // register and count.
    return HexByteToken(kAnyStation) + " " + HexByteToken(kReadHoldingRegisters) + " " +
           HexWordTokens(reg::kProbeBlock) + " " + HexWordTokens(reg::kProbeCount);
}

const ReadCommand* FindReadRow(Quantity quantity, int channel) {
    for (const auto& row : ReadCommands()) {
        // The channel must match exactly: the baud rate is found with channel 0 and not with
        // channel 1.
        if (row.quantity == quantity && row.channel == channel) return &row;
    }
    return nullptr;
}

std::variant<ReadRequest, FieldError> ComposeRead(const ReadCommand& command, bool tempHighTicked,
                                                  bool highResTicked, const std::string& stationText) {
    // A box counts only for rows that name it: ticking the high-resistance box leaves a
    // temperature read unchanged.
    const bool ticked = (command.box == CheckBox::TempHigh && tempHighTicked) ||
                        (command.box == CheckBox::HighRes && highResTicked);
    ReadRequest request;
    request.clearTo = command.clearTo;
    if (command.clearTo != ClearTo::Nothing) request.clearFields = command.Fields();
    request.code = ticked ? command.codeTicked : command.code;
    const std::string& tmpl = ticked ? command.tmplTicked : command.tmpl;
    // These templates already begin with station 00, so the station text is not parsed and a bad
    // address cannot make the read fail.
    if (command.wholeText) {
        request.text = tmpl;
        return request;
    }
    auto station = StationAddressToken(stationText);
    // The partly filled request is dropped here, so the caller gets either a complete request or
    // the error alone.
    if (auto* error = std::get_if<FieldError>(&station)) return *error;
    // The template brings its own leading space, so the token is joined to it without a separator.
    request.text = std::get<std::string>(station) + tmpl;
    return request;
}

}  // namespace ktr
