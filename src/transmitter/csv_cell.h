// The cells of every CSV file the tools write (the measurement and bus logs, the calibration readings,
// the commissioning plan and result), and the texts an export shows: one place for the rules that keep
// a spreadsheet from running a cell, and a reader from being shown a text in another order.
#pragma once

#include <string>
#include <string_view>

namespace ktr {

// True when a spreadsheet would take the text for a formula: its first character after any leading
// apostrophes is '=', '+', '-', '@', a tab or a CR, and it is not a plain decimal number ("-12.5",
// "+3", "1e-3" stay numbers).
bool CsvFormulaLike(std::string_view text);

// One CSV field (RFC 4180) of a text: VisibleText's form; a leading apostrophe where a spreadsheet
// would run it (CsvFormulaLike); then quoted when it holds a comma, a double quote, CR or LF, quotes
// doubled. A number's text comes out as it went in.
std::string CsvField(const std::string& text);

// The text of one whole field that CsvField wrote: unquoted, and the apostrophe CsvField added taken
// off again, so a name read back is the name written. The direction controls VisibleText escaped stay
// escaped.
std::string CsvFieldText(std::string_view field);

// True when the text holds a character that reorders what is shown after it: the bidirectional
// embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069) and the direction marks (U+200E,
// U+200F, U+061C).
bool HasDirectionControls(std::string_view text);

// The text with each direction control written as "<U+202E>", so that a certificate or an export
// shows the characters in the order they are stored ("\u202DPRT\u202E#A12" would show as
// "PRT21A#"), and shows that they were there.
std::string VisibleText(const std::string& text);

}  // namespace ktr
