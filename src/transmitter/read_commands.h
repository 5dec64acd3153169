// The read buttons as one table: what each clears, its pending code(s) and request template(s).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "transmitter/field_error.h"

namespace ktr {

enum class ClearTo { Nothing, Space, Empty, NoSelection };
enum class CheckBox { None, TempHigh /* "0.01度" temp_High */, HighRes /* "高阻值" H_RES */ };

struct ReadCommand {
    std::string control;              // "Command8"
    std::vector<std::string> fields;  // fields the reply fills and the press clears ("CH1")
    ClearTo clearTo;
    CheckBox box;            // which check box picks the ticked variant
    int code;                // PendingCode, box not ticked
    int codeTicked;          // PendingCode, box ticked (== code when the box does not change it)
    std::string tmpl;        // template after the station token (begins with a space)...
    std::string tmplTicked;  // ...and with the box ticked
    bool wholeText = false;  // tmpl is the whole request text (station 00, Slaveaddr ignored)
};

const std::vector<ReadCommand>& ReadCommands();
const ReadCommand* FindReadCommand(const std::string& control);

struct ReadRequest {
    ClearTo clearTo;
    std::vector<std::string> clearFields;  // empty when clearTo is Nothing
    int code;
    std::string text;  // request text without CRC, e.g. "01 03 00 28 00 01"
};

// The press of a read button, given the check boxes at the press and Slaveaddr's text.
// A Slaveaddr that holds no number gives a FieldError (the window then changes nothing).
std::variant<ReadRequest, FieldError> ComposeRead(const ReadCommand& command, bool tempHighTicked,
                                                  bool highResTicked, const std::string& slaveaddrText);

}  // namespace ktr
