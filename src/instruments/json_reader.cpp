/*
 * Parses a whole JSON text by recursive descent into a tree of JsonValue. One cursor, m_at, is
 * shared by all the methods: Value looks at the next byte and hands over to the method for that
 * type, and Array and Object call Value again one level deeper. Each method leaves the cursor just
 * past what it read. The first error stops the parse, and its line is worked out from where the
 * cursor stands.
 */
#include "instruments/json_reader.h"

#include <cstdlib>

namespace ins {

namespace {

// Bounds the recursion, and so the stack a hostile or broken text can use. The outermost value has
// depth 0, so 33 arrays inside each other are read and a 34th is refused.
constexpr int kMaxDepth = 32;

class Reader {
  public:
    explicit Reader(const std::string& text) : m_text(text) {}

    bool Document(JsonValue& value, std::string& error) {
        if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0) return Fail("a byte-order mark", error);
        Space();
        if (!Value(value, 0, error)) return false;
        Space();
        // Without this check a text such as "{} x" would pass on the strength of its first value.
        if (m_at != m_text.size()) return Fail("more after the value", error);
        return true;
    }

  private:
    // Counts the newlines before the cursor, so it must be called while m_at still stands at the
    // problem. It returns false so that callers can return its result directly.
    bool Fail(const std::string& what, std::string& error) const {
        int line = 1;
        for (std::size_t i = 0; i < m_at && i < m_text.size(); ++i)
            if (m_text[i] == '\n') ++line;
        error = "line " + std::to_string(line) + ": " + what;
        return false;
    }
    void Space() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    // The cursor moves only on a match, which lets Value try one word after another at the same
    // place. compare stops at the end of the text, so a cut-off word is simply no match.
    bool Literal(const char* word) {
        const std::string w(word);
        if (m_text.compare(m_at, w.size(), w) != 0) return false;
        m_at += w.size();
        return true;
    }
    // The caller must have skipped white space first, as a leading blank would be taken for the
    // start of a number and refused.
    bool Value(JsonValue& value, int depth, std::string& error) {
        if (depth > kMaxDepth) return Fail("nested too deep", error);
        if (m_at >= m_text.size()) return Fail("the text ends where a value should be", error);
        const char c = m_text[m_at];
        if (c == '{') return Object(value, depth, error);
        if (c == '[') return Array(value, depth, error);
        if (c == '"') {
            value.type = JsonValue::Type::Text;
            return Text(value.text, error);
        }
        if (Literal("true") || Literal("false")) {
            value.type = JsonValue::Type::Bool;
            // Tells the two words apart by the bytes just read: "true" ends in "ue", "false" in
            // "se".
            value.boolean = m_text[m_at - 1] == 'e' && m_text[m_at - 2] == 'u';
            return true;
        }
        if (Literal("null")) {
            value.type = JsonValue::Type::Null;
            return true;
        }
        // Whatever is left must be a number; a stray letter or bracket ends as "no value here".
        return Number(value, error);
    }
    // Walks the JSON number grammar by hand before converting, because strtod alone would also
    // take "+1", ".5", hexadecimal and "inf".
    bool Number(JsonValue& value, std::string& error) {
        const std::size_t start = m_at;
        auto digits = [&] {
            const std::size_t from = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
            return m_at - from;
        };
        if (m_at < m_text.size() && m_text[m_at] == '-') ++m_at;
        const std::size_t intStart = m_at;
        const std::size_t intDigits = digits();
        // A leading zero may stand only alone before the point: "0" and "-0.5" are read, "01" and
        // "-" are refused.
        if (intDigits == 0 || (intDigits > 1 && m_text[intStart] == '0')) {
            m_at = start;
            return Fail("no value here", error);
        }
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (digits() == 0) return Fail("a number without digits after its point", error);
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) ++m_at;
            if (digits() == 0) return Fail("a number without digits in its exponent", error);
        }
        value.type = JsonValue::Type::Number;
        // A number too large for a double becomes infinity here without an error, so users of the
        // value must check its range.
        value.number = std::strtod(m_text.substr(start, m_at - start).c_str(), nullptr);
        return true;
    }
    // Expects the cursor on the opening quote; it serves both values and keys. Bytes from 0x80 up
    // are copied as they stand, without a check that they form valid UTF-8.
    bool Text(std::string& out, std::string& error) {
        ++m_at;  // the opening quote
        out.clear();
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') return true;
            // The cast matters where char is signed: the bytes of "°" would be negative there and
            // be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character in a text", error);
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last byte has nothing to escape; leaving the loop reports the
            // missing quote.
            if (m_at >= m_text.size()) break;
            const char e = m_text[m_at++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (m_at + 4 > m_text.size()) return Fail("a short \\u escape", error);
                    char* end = nullptr;
                    const std::string hex = m_text.substr(m_at, 4);
                    const long code = std::strtol(hex.c_str(), &end, 16);
                    if (end != hex.c_str() + 4) return Fail("a bad \\u escape", error);
                    m_at += 4;
                    if (code == 0) return Fail("a NUL in a text", error);
                    // Surrogate pairs are not joined, so a character above U+FFFF must be written
                    // directly in UTF-8, not as two escapes.
                    if (code >= 0xD800 && code <= 0xDFFF) return Fail("a surrogate \\u escape", error);
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default:
                    return Fail(std::string("an unknown escape \\") + e, error);
            }
        }
        return Fail("a text without its closing quote", error);
    }
    bool Array(JsonValue& value, int depth, std::string& error) {
        value.type = JsonValue::Type::Array;
        ++m_at;
        Space();
        // The empty array is settled before the loop, so that inside it a value must follow each
        // comma: "[1,]" fails in Value at the bracket.
        if (m_at < m_text.size() && m_text[m_at] == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            JsonValue item;
            Space();
            if (!Value(item, depth + 1, error)) return false;
            value.items.push_back(std::move(item));
            Space();
            if (m_at < m_text.size() && m_text[m_at] == ',') {
                ++m_at;
                continue;
            }
            if (m_at < m_text.size() && m_text[m_at] == ']') {
                ++m_at;
                return true;
            }
            return Fail("expected , or ] in an array", error);
        }
    }
    bool Object(JsonValue& value, int depth, std::string& error) {
        value.type = JsonValue::Type::Object;
        ++m_at;
        Space();
        if (m_at < m_text.size() && m_text[m_at] == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            Space();
            if (m_at >= m_text.size() || m_text[m_at] != '"') return Fail("expected a key in quotes", error);
            std::string key;
            if (!Text(key, error)) return false;
            if (value.members.count(key)) return Fail("the key \"" + key + "\" twice", error);
            Space();
            if (m_at >= m_text.size() || m_text[m_at] != ':') return Fail("expected : after a key", error);
            ++m_at;
            Space();
            JsonValue member;
            if (!Value(member, depth + 1, error)) return false;
            value.members.emplace(std::move(key), std::move(member));
            Space();
            if (m_at < m_text.size() && m_text[m_at] == ',') {
                ++m_at;
                continue;
            }
            if (m_at < m_text.size() && m_text[m_at] == '}') {
                ++m_at;
                return true;
            }
            return Fail("expected , or } in an object", error);
        }
    }

    // A reference, not a copy: the text must outlive the Reader, as it does in ReadJson.
    const std::string& m_text;
    std::size_t m_at = 0;
};

}  // namespace

bool ReadJson(const std::string& text, JsonValue& value, std::string& error) {
    // Starts from a fresh Null, so nothing of an earlier parse stays. After a failure value may
    // hold the part read so far and is not to be used.
    value = JsonValue();
    return Reader(text).Document(value, error);
}

}  // namespace ins
