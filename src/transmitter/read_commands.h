// The reads as one table: what each clears, its pending code(s), request template(s), the
// registers they read and how the reply is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "transmitter/field_error.h"
#include "transmitter/quantity.h"

namespace ktr {

enum class ClearTo { Nothing, Space, Empty, NoSelection };
enum class CheckBox { None, TempHigh /* "0.01度" */, HighRes /* "高阻值" */ };

// How a reply fills a row's fields: the first field from the first data byte, each further field
// from the next register (two registers for Unsigned32).
enum class ReplyKind {
    Temperature,        // signed 0.1 or 0.01 degC by "0.01度" at decoding, "错误" for the error marker
    TemperatureBanded,  // as Temperature, and with "0.01度" red outside 24.95..25.05 degC
    ModuleTemperature,  // signed 0.1 degC whatever "0.01度" shows, "错误" for the error marker
    Offset,             // signed 0.01 degC, no error marker
    Unsigned16,         // decimal integer
    Unsigned32,         // decimal integer of two registers, high word first
    ListCode,           // the low byte selects the list entry
};

// Registers per field of a kind.
int RegistersPerField(ReplyKind kind);

struct ReadCommand {
    ClearTo clearTo;              // what the values the reply fills show from the press on
    CheckBox box;                 // which check box picks the ticked variant
    int code;                     // PendingCode, box not ticked
    int codeTicked;               // PendingCode, box ticked (== code when the box does not change it)
    std::string tmpl;             // template after the station token (begins with a space)...
    std::string tmplTicked;       // ...and with the box ticked
    bool wholeText = false;       // tmpl is the whole request text (station 00, the address ignored)
    std::uint16_t reg = 0;        // first register (register_map.h) the template reads, box not ticked...
    std::uint16_t regTicked = 0;  // ...and ticked
    ReplyKind kind = ReplyKind::Unsigned16;        // how the reply is decoded, box not ticked...
    ReplyKind kindTicked = ReplyKind::Unsigned16;  // ...and ticked
    Quantity quantity = Quantity::HardwareId;      // what the reply carries...
    int channel = 0;  // ...for channel 1..8, or 0: all eight of a per-channel quantity, or the single value

    // Values the reply carries: eight for a read of all channels, one otherwise.
    int ChannelCount() const;
    // Those values, in the order the reply carries them.
    std::vector<FieldRef> Fields() const;
    // Registers the request reads: one run of RegistersPerField(kind) per value.
    int RegisterCount(bool ticked) const;
};

const std::vector<ReadCommand>& ReadCommands();
// The row that reads `quantity` of channel 1..8, or with channel 0 all eight (or the single value);
// nullptr when no row does.
const ReadCommand* FindReadRow(Quantity quantity, int channel);

// The row whose request sets PendingCode `code`, and whether it is the box-ticked variant; nullptr
// for a code no read sets (0 after a write, -1 during auto-detection).
struct ReadCodeMatch {
    const ReadCommand* command = nullptr;
    bool ticked = false;
};
ReadCodeMatch FindReadCode(int code);

// The auto-detect probe: a read of the first registers at station address 00, which the one
// transmitter on the line answers whatever its own address ("00 03 00 00 00 05", without CRC).
std::string ProbeRequestText();

struct ReadRequest {
    ClearTo clearTo;
    std::vector<FieldRef> clearFields;  // empty when clearTo is Nothing
    int code;
    std::string text;  // request text without CRC, e.g. "01 03 00 28 00 01"
};

// A read, given the check boxes at the press and the station address as text. An address that
// holds no number gives a FieldError (the window then changes nothing).
std::variant<ReadRequest, FieldError> ComposeRead(const ReadCommand& command, bool tempHighTicked,
                                                  bool highResTicked, const std::string& stationText);

}  // namespace ktr
