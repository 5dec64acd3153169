/*
 * Turns text into CSV cells and back. CsvField spells out direction controls, then puts an
 * apostrophe before a formula, then quotes; CsvFieldText takes off the quotes first and the
 * apostrophe last. Both decide about the apostrophe with CsvFormulaLike, which looks past leading
 * apostrophes, so a change to that test affects writing and reading together.
 */
#include "transmitter/csv_cell.h"

#include <cctype>
#include <cstdio>

namespace ktr {

namespace {

bool Digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// [+-] digits [. digits] [e [+-] digits], or with the digits after the point alone: what a
// spreadsheet reads as a number, not a formula.
bool PlainNumber(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // Digits on both sides of the point share one count, so "-5." and "-.5" pass while "-." fails.
    std::size_t digits = 0;
    while (i < t.size() && Digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && Digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < t.size() && Digit(t[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    // Anything left over means no number: "-1+2" stops at the second sign and so counts as a
    // formula.
    return i == t.size();
}

// The length of the direction control that starts at t[i] in UTF-8, 0 for none.
std::size_t DirectionControlAt(std::string_view t, std::size_t i, unsigned& codePoint) {
    // An index past the end reads as 0, which fits none of the patterns, so a sequence cut short
    // by the end of the text is no control.
    const auto byte = [&](std::size_t k) { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u; };
    if (byte(i) == 0xD8 && byte(i + 1) == 0x9C) {
        codePoint = 0x061C;
        return 2;
    }
    if (byte(i) != 0xE2) return 0;
    const unsigned b1 = byte(i + 1);
    const unsigned b2 = byte(i + 2);
    const bool marks = b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F);
    const bool embeddings = b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE;
    const bool isolates = b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9;
    if (!marks && !embeddings && !isolates) return 0;
    // Joins the low six bits of both bytes: E2 80 AE gives 0x2000 + 0 + 0x2E = U+202E, E2 81 A6
    // gives 0x2000 + 0x40 + 0x26 = U+2066.
    codePoint = 0x2000 + ((b1 & 0x3F) << 6) + (b2 & 0x3F);
    return 3;
}

}  // namespace

bool CsvFormulaLike(std::string_view text) {
    const std::size_t start = text.find_first_not_of('\'');
    if (start == std::string_view::npos) return false;
    const std::string_view t = text.substr(start);
    switch (t.front()) {
        case '=':
        case '@':
        case '\t':
        case '\r':
            return true;
        case '+':
        case '-':
            return !PlainNumber(t);
        default:
            return false;
    }
}

std::string CsvField(const std::string& text) {
    // Escaping comes first so that the formula test sees the characters actually written: a
    // control before "=1" turns into "<U+202E>=1", which starts with '<' and needs no apostrophe.
    std::string cell = VisibleText(text);
    // A text that already starts with apostrophes before a formula gets one more, so that reading it
    // back (CsvFieldText) takes off exactly the one added here.
    if (CsvFormulaLike(cell)) cell.insert(0, 1, '\'');
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string CsvFieldText(std::string_view field) {
    std::string text;
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        for (std::size_t i = 1; i + 1 < field.size(); ++i) {
            text += field[i];
            // The first quote of a pair is kept and the second skipped. The bound on i + 2 keeps
            // the closing quote from counting as the second of a pair.
            if (field[i] == '"' && i + 2 < field.size() && field[i + 1] == '"') ++i;
        }
    } else {
        text = field;
    }
    // "'=1" becomes "=1" and "''=1" becomes "'=1", but "'abc" keeps its apostrophe because
    // CsvField adds none there.
    if (!text.empty() && text.front() == '\'' && CsvFormulaLike(text)) text.erase(0, 1);
    return text;
}

bool HasDirectionControls(std::string_view text) {
    unsigned codePoint = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (DirectionControlAt(text, i, codePoint) != 0) return true;
    return false;
}

std::string VisibleText(const std::string& text) {
    if (!HasDirectionControls(text)) return text;
    std::string shown;
    for (std::size_t i = 0; i < text.size();) {
        unsigned codePoint = 0;
        const std::size_t length = DirectionControlAt(text, i, codePoint);
        if (length == 0) {
            shown += text[i++];
            continue;
        }
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "<U+%04X>", codePoint);
        shown += escaped;
        i += length;
    }
    return shown;
}

}  // namespace ktr
