// JSON held to its grammar exactly, for files whose values go into a transmitter or into the records (a
// backup, a calibration session). Qt's reader takes ".5" and "1." as numbers, skips a byte-order mark
// and lets a repeated key overwrite the first; such a file must say what it means once.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <optional>
#include <string>

namespace records {

// "" when `text` is one JSON value (RFC 8259) with no byte-order mark, no key repeated within an
// object and no NUL character in a string; otherwise what is wrong and where: "line 3, column 14: a
// number needs a digit after its point".
std::string StrictJsonError(const QByteArray& text);

// The document `text` holds, once it passed StrictJsonError; nullopt with what is wrong in `error`.
std::optional<QJsonDocument> StrictJsonDocument(const QByteArray& text, std::string& error);

}  // namespace records
