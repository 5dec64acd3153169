/*
 * Checks JSON text by recursive descent before Qt parses it, refusing such things as duplicate
 * keys, a byte-order mark and NUL characters, with the line and column of the first problem. One
 * cursor, m_pos, is shared by the parsing methods: each starts on the first character of its
 * construct and leaves the cursor just past it. A false return means m_error is set and is passed
 * straight up to Check. Nothing is built from the text except decoded strings, which are needed to
 * compare keys.
 */
#include "records/strict_json.h"

#include <QJsonParseError>
#include <set>

namespace records {

namespace {

// Deeper nesting than any of these files has is refused rather than followed down the stack.
constexpr int kMaxDepth = 64;

class StrictReader {
  public:
    explicit StrictReader(const QByteArray& text) : m_text(text) {}

    std::string Check() {
        // Tested first because the mark's bytes would otherwise be reported as an unexpected
        // character.
        if (m_text.startsWith("\xEF\xBB\xBF")) return "the file starts with a byte-order mark";
        SkipSpace();
        if (!Value(0)) return m_error;
        SkipSpace();
        // Only the position is needed here, so the message is returned without going through Fail.
        if (m_pos < m_text.size()) return Where() + "text after the end of the JSON value";
        return std::string();
    }

  private:
    bool AtEnd() const { return m_pos >= m_text.size(); }
    // The '\0' given at the end matches no expected character, so callers can test Peek() without
    // asking AtEnd() first, and a truncated text ends in their ordinary failure.
    char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }

    // Rescans the text from its start, which is affordable because it runs only when a message is
    // made.
    std::string Where() const {
        int line = 1, column = 1;
        for (qsizetype i = 0; i < m_pos && i < m_text.size(); ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(m_text[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    }

    bool Fail(const std::string& what) {
        // The position is taken from m_pos at this moment, so a caller that wants to point at an
        // earlier place moves m_pos back before failing.
        if (m_error.empty()) m_error = Where() + what;
        return false;
    }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++m_pos;
    }

    bool Literal(const char* word) {
        const QByteArray w(word);
        // Near the end mid() gives fewer bytes, which then differ from the word. What follows the
        // word is left to the caller: in "truex" the x is refused there.
        if (m_text.mid(m_pos, w.size()) != w) return Fail("not a JSON value");
        m_pos += w.size();
        return true;
    }

    bool Value(int depth) {
        // The depth is the number of enclosing objects and arrays. A value at depth 64 is read,
        // one at 65 is refused, which bounds the recursion through Object and Array.
        if (depth > kMaxDepth) return Fail("nested more than " + std::to_string(kMaxDepth) + " deep");
        if (AtEnd()) return Fail("the file ends where a value was expected");
        const char c = Peek();
        if (c == '{') return Object(depth);
        if (c == '[') return Array(depth);
        if (c == '"') {
            std::string ignored;
            return String(ignored);
        }
        if (c == 't') return Literal("true");
        if (c == 'f') return Literal("false");
        if (c == 'n') return Literal("null");
        // A leading point is sent to Number, though no JSON number starts so, to get its more
        // exact message.
        if (c == '-' || c == '.' || (c >= '0' && c <= '9')) return Number();
        return Fail(std::string("unexpected character '") + c + "'");
    }

    bool Digits() {
        const qsizetype start = m_pos;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++m_pos;
        return m_pos > start;
    }

    // Takes an optional sign, an integer part, then optional fraction and exponent: "-0.5e+3"
    // passes, while "01", ".5", "1." and "1e" fail.
    bool Number() {
        if (Peek() == '-') ++m_pos;
        if (Peek() == '.') return Fail("a number needs a digit before its point");
        if (Peek() == '0') {
            ++m_pos;
            if (Peek() >= '0' && Peek() <= '9') return Fail("a number does not start with 0");
        } else if (!Digits()) {
            return Fail("a number needs a digit after its sign");
        }
        if (Peek() == '.') {
            ++m_pos;
            if (!Digits()) return Fail("a number needs a digit after its point");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++m_pos;
            if (Peek() == '+' || Peek() == '-') ++m_pos;
            if (!Digits()) return Fail("a number needs a digit in its exponent");
        }
        return true;
    }

    // Spreads the code over one to four bytes, six bits in each byte after the first. For 0x20AC
    // the top four bits give 0xE2, the middle six 0x82 and the last six 0xAC.
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Reads exactly four digits in either case, so "00e9" gives 14 * 16 + 9 = 233. On failure
    // m_pos stays on the offending character.
    bool Hex4(unsigned& code) {
        code = 0;
        for (int i = 0; i < 4; ++i, ++m_pos) {
            const char h = Peek();
            const int d = h >= '0' && h <= '9'   ? h - '0'
                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                 : -1;
            if (d < 0) return Fail("\\u needs four hex digits");
            code = code * 16 + static_cast<unsigned>(d);
        }
        return true;
    }

    // A string, decoded into `out` so that keys spelled with escapes compare as what they mean.
    bool String(std::string& out) {
        ++m_pos;  // the opening quote
        while (true) {
            if (AtEnd()) return Fail("the file ends inside a string");
            // Read directly, not by Peek(), since the end is already excluded: a '\0' here is a
            // real byte of the text.
            const char c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c == '\0') return Fail("a NUL character inside a string");
            // Where char is signed, bytes of 0x80 and above are negative; without the cast, all
            // non-ASCII text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character inside a string");
            if (c != '\\') {
                out += c;
                ++m_pos;
                continue;
            }
            ++m_pos;
            const char e = Peek();
            // The two tables run in parallel: 'n' is at index 5 of the first, and index 5 of the
            // second is the newline.
            const char* simple = "\"\\/bfnrt";
            const char* meaning = "\"\\/\b\f\n\r\t";
            bool known = false;
            for (int i = 0; simple[i]; ++i)
                if (e == simple[i]) {
                    out += meaning[i];
                    known = true;
                }
            if (known) {
                ++m_pos;
                continue;
            }
            if (e != 'u') return Fail(std::string("unknown escape \\") + e);
            // The position of the backslash, kept so that the NUL message below points at the
            // start of the escape.
            const qsizetype escape = m_pos - 1;
            ++m_pos;
            unsigned code = 0;
            if (!Hex4(code)) return false;
            if (code == 0) {
                // A text with a NUL in it ends early in C and in a database: it cannot mean what it says.
                m_pos = escape;
                return Fail("a NUL character inside a string");
            }
            if (code >= 0xD800 && code < 0xDC00 && m_text.mid(m_pos, 2) == "\\u") {
                m_pos += 2;
                unsigned low = 0;
                if (!Hex4(low)) return false;
                if (low >= 0xDC00 && low < 0xE000) code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(out, code);
        }
    }

    bool Object(int depth) {
        ++m_pos;
        SkipSpace();
        // One set for each object, so a nested object may reuse a key of its parent.
        std::set<std::string> keys;
        // The empty object is settled before the loop. Inside it a key is required, so the comma
        // in {"a":1,} is refused.
        if (Peek() == '}') {
            ++m_pos;
            return true;
        }
        while (true) {
            SkipSpace();
            if (Peek() != '"') return Fail("a key in double quotes expected");
            const qsizetype keyPos = m_pos;
            std::string key;
            if (!String(key)) return false;
            if (!keys.insert(key).second) {
                // Points the message at the opening quote of the second key instead of the text
                // after it.
                m_pos = keyPos;
                return Fail("the key \"" + key + "\" appears twice in one object");
            }
            SkipSpace();
            if (Peek() != ':') return Fail("':' expected after a key");
            ++m_pos;
            SkipSpace();
            if (!Value(depth + 1)) return false;
            SkipSpace();
            if (Peek() == ',') {
                ++m_pos;
                continue;
            }
            if (Peek() == '}') {
                ++m_pos;
                return true;
            }
            return Fail("',' or '}' expected");
        }
    }

    bool Array(int depth) {
        ++m_pos;
        SkipSpace();
        // As with objects, only an empty array may close here; in "[1,]" the bracket reaches Value
        // and is refused as an unexpected character.
        if (Peek() == ']') {
            ++m_pos;
            return true;
        }
        while (true) {
            SkipSpace();
            if (!Value(depth + 1)) return false;
            SkipSpace();
            if (Peek() == ',') {
                ++m_pos;
                continue;
            }
            if (Peek() == ']') {
                ++m_pos;
                return true;
            }
            return Fail("',' or ']' expected");
        }
    }

    // A reference, so the byte array must outlive the reader; StrictJsonError uses the reader only
    // within its own call.
    const QByteArray& m_text;
    qsizetype m_pos = 0;
    std::string m_error;
};

}  // namespace

// An empty result means the text passed.
std::string StrictJsonError(const QByteArray& text) {
    return StrictReader(text).Check();
}

// Leaves error empty on success; on failure it holds the strict check's message or, if that
// passed, Qt's own with a byte offset.
std::optional<QJsonDocument> StrictJsonDocument(const QByteArray& text, std::string& error) {
    error = StrictJsonError(text);
    if (!error.empty()) return std::nullopt;
    QJsonParseError parse{};
    QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = parse.errorString().toStdString() + " at byte " + std::to_string(parse.offset);
        return std::nullopt;
    }
    return doc;
}

}  // namespace records
