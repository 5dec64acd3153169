// Replies turned into field updates by the pending code; the window applies them.
#pragma once

#include <string>
#include <vector>

#include "modbus/frame_codec.h"

namespace ktr {

enum class TextColour { Red, ButtonText };

struct FieldUpdate {
    enum class Kind { Text, Selection, Colour };
    Kind kind;
    std::string field;   // control name: "CH1", "bt", ...
    std::string text;    // Kind::Text
    int selection = -1;  // Kind::Selection: raw list index (the window's own rules still apply)
    TextColour colour = TextColour::ButtonText;  // Kind::Colour
};

struct DecodeResult {
    bool accepted = false;             // at least 3 bytes with a good CRC: the reply is logged as "接收: "
    std::vector<FieldUpdate> updates;  // in the order they are to be applied
};

// pendingCode -1 yields nothing (not accepted, no log). tempHighTicked is "0.01度" at decoding time.
DecodeResult DecodeReplyFrame(int pendingCode, const Bytes& reply, bool tempHighTicked);

// Shortest exact decimal text of raw / divisor (divisor 10 or 100): 253/10 -> "25.3", -5/100 -> "-0.05".
std::string ScaledText(int raw, int divisor);

}  // namespace ktr
