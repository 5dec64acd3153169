// The writes as one table, with the value conversions and tokens they send.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "modbus/tr_noop.h"
#include "transmitter/field_error.h"
#include "transmitter/quantity.h"

namespace ktr {

enum class WriteKind { Offset, BValue, StationAddress, ListCode, OffsetAll, BValueAll, Reset };

struct WriteCommand {
    WriteKind kind;
    std::string tmpl;       // template after the station token, with spaces around
    std::string resetText;  // Reset only: "0" or "3950"
    std::uint16_t reg = 0;  // first register (register_map.h) the template writes; none for Reset
    Quantity quantity = Quantity::Offsets;  // what it writes (or resets)...
    int channel = 0;  // ...for channel 1..8, or 0: all eight of a per-channel quantity, or the single value

    // The values it reads in channel order, or, for Reset, the values it sets.
    std::vector<FieldRef> Fields() const;
};

const std::vector<WriteCommand>& WriteCommands();
// The row of `kind` that writes `quantity` of channel 1..8, or with channel 0 all eight (or the
// single value); nullptr when no row does.
const WriteCommand* FindWriteRow(WriteKind kind, Quantity quantity, int channel);

// What a write reads from the window: a value's text, a list's selected index (-1 for none).
struct FieldReader {
    std::function<std::string(const FieldRef& field)> text;
    std::function<int(const FieldRef& list)> selection;
    // The texts are register words a caller has checked already, as signed 16-bit numbers (a B value
    // above 32767 as its negative), rather than what a technician typed into a field, whose B value
    // must lie within reg::kBValueMin..reg::kBValueWritableMax.
    bool registerWords = false;
};

struct WriteOutcome {
    enum class Action {
        Send,          // set PendingCode to 0 and send `text`
        AskSelection,  // show kAskSelectionText; nothing else changes
        Reset,         // set the texts in `resets`; nothing is sent, PendingCode untouched
        Refuse,        // show error.message; nothing is sent, nothing changes
    };
    Action action = Action::Refuse;
    std::string text;
    std::vector<std::pair<FieldRef, std::string>> resets;
    FieldError error;
};

inline constexpr const char* kAskSelectionText = KTR_TR_NOOP("WriteCommands", "请先选择\r\n");

WriteOutcome ComposeWrite(const WriteCommand& command, const FieldReader& fields,
                          const std::string& stationText);

// The baud list never rests on "43000" (index 8): it becomes "9600" (index 5).
int BaudListRule(int index);

}  // namespace ktr
