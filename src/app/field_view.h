// The window's view of a decoded reply: which control shows each reading, its text, its list
// selection and its colour. Standard C++ only, so that the fuzzer can build it without Qt.
#pragma once

#include <string>
#include <vector>

#include "controls.h"
#include "modbus/tr_noop.h"
#include "transmitter/quantity.h"
#include "transmitter/reply_decoder.h"

namespace ktr {

// What a field shows for the device's error marker; the window shows it in its language (FieldText).
inline constexpr char kErrorText[] = KTR_TR_NOOP("FieldView", "错误");

enum class TextColour { Red, ButtonText };

struct FieldUpdate {
    enum class Kind { Text, Selection, Colour };
    Kind kind;
    std::string field;   // control name: "CH1", "bt", ...
    std::string text;    // Kind::Text
    int selection = -1;  // Kind::Selection: raw list index (the window's own rules still apply)
    TextColour colour = TextColour::ButtonText;  // Kind::Colour
};

// The field changes a reply makes, in the order they are applied. A reading whose bytes the reply
// lacks, or a list code beyond its list, changes nothing: its field keeps what it shows.
std::vector<FieldUpdate> FieldUpdatesOf(const DecodedReply& decoded);

}  // namespace ktr
