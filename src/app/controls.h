// The window's controls by name: the row each read or write button presses and the value each field
// shows. The control names of frm_main.ui meet the transmitter's tables here and nowhere else.
// Standard C++ only, so that the fuzzers and the core tests of the window can build it without Qt.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transmitter/field_error.h"
#include "transmitter/quantity.h"
#include "transmitter/read_commands.h"
#include "transmitter/write_commands.h"

namespace ktr {

// The button that presses a row ("Command8"); empty for a row no button presses.
std::string ButtonOf(const ReadCommand& row);
std::string ButtonOf(const WriteCommand& row);
// The row a button presses; nullptr for a name that is no read (no write) button.
const ReadCommand* ReadButton(const std::string& control);
const WriteCommand* WriteButton(const std::string& control);

// The control that shows a quantity's channel (1..8) or single value (0): "CH3", "RES2", "just1",
// "Array_type_CH8", "NtcTemp", "bt", ...
std::string FieldOf(Quantity quantity, int channel);
// The same for any value a request is composed from: "Slaveaddr" for the station address.
std::string FieldOf(const FieldRef& field);
// The controls of several values, in their order.
std::vector<std::string> FieldsOf(const std::vector<FieldRef>& fields);
// The value a control shows or is entered in; nullopt for a name that is none of them.
std::optional<FieldRef> FieldNamed(const std::string& control);

// A write as the window presses it: the texts and list selections by control name.
struct ControlReader {
    std::function<std::string(const std::string& field)> text;
    std::function<int(const std::string& list)> selection;
};
WriteOutcome ComposeWritePress(const WriteCommand& row, const ControlReader& controls,
                               const std::string& slaveaddrText);

}  // namespace ktr
