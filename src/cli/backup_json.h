// The backup file held to the JSON grammar exactly. Qt's reader takes ".5" and "1." as numbers and
// lets a repeated key overwrite the first; a file whose values go into a transmitter must say what it
// means once, so restore checks the text before it reads it.
#pragma once

#include <QByteArray>
#include <string>

namespace cli {

// "" when `text` is one JSON value (RFC 8259) with no byte-order mark and no key repeated within an
// object; otherwise what is wrong and where: "line 3, column 14: a number needs a digit after its point".
std::string StrictJsonError(const QByteArray& text);

}  // namespace cli
