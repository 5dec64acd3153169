#include "instruments/profile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "instruments/json_reader.h"

namespace ins {

namespace {

constexpr double kBuiltInMinC = -50.0;
constexpr double kBuiltInMaxC = 200.0;
constexpr int kMaxDecimals = 4;
constexpr int kMinTimeoutMs = 50;
constexpr int kMaxTimeoutMs = 60000;

// Commands and replies end differently here, so the two terminators are not interchangeable. With
// readReference and stability left unset, Compose answers those actions with NotSupported.
Profile Ascii() {
    Profile p;
    p.name = "ascii";
    p.kind = Kind::Source;
    p.line = {2400, 8, Parity::None, 1};
    p.commandEnd = "\r";
    p.replyEnd = "\r\n";
    p.init = {"u=c"};
    p.identity = {"*ver", "{s}"};
    p.readTemperature = {"t", "t: {t} C"};
    p.set = {"s={t}", ""};
    p.readSetPoint = {"s", "set: {t} C"};
    p.minC = kBuiltInMinC;
    p.maxC = kBuiltInMaxC;
    return p;
}

Profile Scpi(Kind kind) {
    Profile p;
    p.name = "scpi";
    p.kind = kind;
    p.line = {9600, 8, Parity::None, 1};
    p.commandEnd = "\n";
    p.replyEnd = "\n";
    p.identity = {"*IDN?", "{s}"};
    p.readTemperature = {"MEAS:TEMP?", "{t}"};
    // A reference keeps set and readSetPoint empty and has no limits; Compose refuses both actions
    // for that kind before it would use them.
    if (kind == Kind::Source) {
        p.set = {"SOUR:TEMP {t}", ""};
        p.readSetPoint = {"SOUR:TEMP?", "{t}"};
        p.minC = kBuiltInMinC;
        p.maxC = kBuiltInMaxC;
    }
    return p;
}

// Takes off spaces and tabs only; a carriage return or newline left in a reply stays and spoils
// the match.
std::string Trim(const std::string& s) {
    std::size_t a = 0;
    std::size_t b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

// A plain decimal number at the start of text: its length, 0 when there is none.
std::size_t NumberLength(const std::string& text, std::size_t at) {
    // Digits before and after the point are counted together, so "25.", ".5" and "-3" are numbers
    // while "." and "-" give 0.
    std::size_t i = at;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent is tried with a second index and taken only if it has a digit: "2.5e1" has
        // length 5, but in "25e" the length is 2 and the "e" is left for the pattern.
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        const std::size_t first = j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        if (j > first) i = j;
    }
    return i - at;
}

// Reads a profile file's fields, remembering the first problem.
class Fields {
  public:
    // The object is held by reference and must outlive the reader. The place named in where goes
    // before each message, and may be empty for the top level.
    Fields(const JsonValue& object, std::string where) : m_object(object), m_where(std::move(where)) {}

    const JsonValue* Get(const std::string& key, JsonValue::Type type, bool required) {
        // Noted before the lookup, so a field of the wrong type is not reported as unknown as
        // well.
        m_known.push_back(key);
        const auto it = m_object.members.find(key);
        if (it == m_object.members.end()) {
            if (required) Problem("\"" + key + "\" is missing");
            return nullptr;
        }
        if (it->second.type != type) {
            Problem("\"" + key + "\" is of the wrong type");
            return nullptr;
        }
        return &it->second;
    }
    std::optional<std::string> Text(const std::string& key, bool required) {
        const JsonValue* v = Get(key, JsonValue::Type::Text, required);
        return v ? std::optional<std::string>(v->text) : std::nullopt;
    }
    std::optional<double> Number(const std::string& key, bool required, double low, double high) {
        const JsonValue* v = Get(key, JsonValue::Type::Number, required);
        if (!v) return std::nullopt;
        // Written as a negated "inside" test, so a value that is not comparable fails too. An
        // infinity from a JSON number such as 1e999 is refused here.
        if (!(v->number >= low && v->number <= high)) {
            char range[96];
            std::snprintf(range, sizeof range, "\"%s\" must lie from %g to %g", key.c_str(), low, high);
            Problem(range);
            return std::nullopt;
        }
        return v->number;
    }
    std::optional<int> Integer(const std::string& key, bool required, int low, int high) {
        const std::optional<double> n = Number(key, required, low, high);
        if (!n) return std::nullopt;
        if (*n != std::floor(*n)) {
            Problem("\"" + key + "\" must be a whole number");
            return std::nullopt;
        }
        // The cast cannot overflow, because Number has already held the value between two int
        // bounds.
        return static_cast<int>(*n);
    }
    // Every member not asked for is an unknown field.
    void NoOthers() {
        // To be called after the last Get, since a field asked for later would be reported as
        // unknown.
        for (const auto& [key, value] : m_object.members) {
            bool known = false;
            for (const std::string& k : m_known) known = known || k == key;
            if (!known) Problem("unknown field \"" + key + "\"");
        }
    }
    void Problem(const std::string& what) {
        // Later problems are dropped, as they often follow from the first. Many checks therefore
        // ask for an empty Error before they judge a value that may be only a default.
        if (m_error.empty()) m_error = m_where.empty() ? what : m_where + ": " + what;
    }
    const std::string& Error() const { return m_error; }

  private:
    const JsonValue& m_object;
    std::string m_where;
    std::vector<std::string> m_known;
    std::string m_error;
};

// Tells whether part occurs in s; despite the bool-returning name there is no count.
bool CountOf(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// A query member: {"command": ..., "reply": ...}; the reply pattern must hold what it is read for.
std::optional<Query> QueryOf(Fields& outer, const std::string& key, bool required, const char* needs,
                             std::string& error) {
    // Problems go two ways: a missing member or one of the wrong type is noted in outer, while a
    // fault inside the member goes to error. A caller must look at both, since nullopt also stands
    // for an optional member left out.
    const JsonValue* v = outer.Get(key, JsonValue::Type::Object, required);
    if (!v) return std::nullopt;
    Fields f(*v, "\"" + key + "\"");
    Query q;
    q.command = f.Text("command", true).value_or("");
    // With needs null, as for set, the reply may be left out; it then stays empty and the command
    // counts as unanswered.
    q.reply = f.Text("reply", needs != nullptr).value_or("");
    f.NoOthers();
    if (f.Error().empty() && q.command.empty()) f.Problem("\"command\" is empty");
    if (f.Error().empty() && needs && !CountOf(q.reply, needs))
        f.Problem(std::string("\"reply\" must hold ") + needs);
    if (!f.Error().empty()) {
        // One error string is passed through several calls, so an earlier query's message must not
        // be overwritten.
        if (error.empty()) error = f.Error();
        return std::nullopt;
    }
    return q;
}

}  // namespace

const char* KindName(Kind kind) {
    return kind == Kind::Source ? "source" : "reference";
}

std::optional<Profile> BuiltIn(const std::string& name, Kind kind) {
    // The ascii set exists for sources only: asked for as a reference it gives nullopt, although
    // BuiltInNames lists it.
    if (name == "ascii" && kind == Kind::Source) return Ascii();
    if (name == "scpi") return Scpi(kind);
    return std::nullopt;
}

// ParseInstrumentTarget decides by this list whether a name is a built-in, so it must be kept in
// step with BuiltIn.
std::vector<std::string> BuiltInNames() {
    return {"ascii", "scpi"};
}

// The defaults given to required fields by value_or only keep the reading going; a profile is
// returned only when no problem was noted, so they never reach the caller.
std::optional<Profile> ParseProfile(const std::string& json, Kind kind, std::string& error) {
    JsonValue root;
    error.clear();
    if (!ReadJson(json, root, error)) return std::nullopt;
    if (root.type != JsonValue::Type::Object) {
        error = "a profile is a JSON object";
        return std::nullopt;
    }
    Fields f(root, "");
    Profile p;
    p.name = f.Text("name", true).value_or("");
    const std::string kindText = f.Text("kind", true).value_or("");
    if (f.Error().empty() && kindText != "source" && kindText != "reference")
        f.Problem("\"kind\" must be \"source\" or \"reference\"");
    // Any other word falls to Source here, but it has been noted as a problem above and the
    // profile will be refused.
    p.kind = kindText == "reference" ? Kind::Reference : Kind::Source;
    if (f.Error().empty() && p.kind != kind)
        f.Problem(std::string("this is a ") + KindName(p.kind) + "'s profile, not a " + KindName(kind) +
                  "'s");
    if (const JsonValue* line = f.Get("line", JsonValue::Type::Object, true)) {
        Fields l(*line, "\"line\"");
        p.line.baud = l.Integer("baud", true, 50, 4000000).value_or(9600);
        p.line.dataBits = l.Integer("dataBits", false, 7, 8).value_or(8);
        const std::string parity = l.Text("parity", false).value_or("none");
        if (parity != "none" && parity != "even" && parity != "odd")
            l.Problem("\"parity\" must be \"none\", \"even\" or \"odd\"");
        p.line.parity = parity == "even" ? Parity::Even : parity == "odd" ? Parity::Odd : Parity::None;
        p.line.stopBits = l.Integer("stopBits", false, 1, 2).value_or(1);
        l.NoOthers();
        // The inner reader's first problem is handed on, already marked with "line"; if the outer
        // one has a problem of its own, that one stays.
        if (!l.Error().empty()) f.Problem(l.Error());
    }
    p.commandEnd = f.Text("commandEnd", true).value_or("\n");
    p.replyEnd = f.Text("replyEnd", true).value_or("\n");
    // LineSplitter could not cut lines at an empty terminator, and a command without one would
    // have no end.
    if (f.Error().empty() && (p.commandEnd.empty() || p.replyEnd.empty()))
        f.Problem("\"commandEnd\" and \"replyEnd\" must not be empty");
    p.replyTimeoutMs = f.Integer("replyTimeoutMs", false, kMinTimeoutMs, kMaxTimeoutMs).value_or(1000);
    p.decimals = f.Integer("decimals", false, 0, kMaxDecimals).value_or(2);
    if (const JsonValue* init = f.Get("init", JsonValue::Type::Array, false)) {
        for (const JsonValue& item : init->items) {
            // An empty text is refused as well, since it would send a bare terminator.
            if (item.type != JsonValue::Type::Text || item.text.empty()) {
                f.Problem("\"init\" must be a list of commands");
                break;
            }
            p.init.push_back(item.text);
        }
    }
    // Collects the first fault inside the query members. It is passed to f only near the end, so a
    // problem noted there directly, even a later one in "limits", is reported before it.
    std::string qe;
    const bool source = p.kind == Kind::Source;
    p.identity = QueryOf(f, "identity", true, "{s}", qe).value_or(Query{});
    p.readTemperature = QueryOf(f, "readTemperature", true, "{t}", qe).value_or(Query{});
    if (source) {
        p.set = QueryOf(f, "set", true, nullptr, qe).value_or(Query{});
        // Without {t} the same text would be sent for every set point. The test waits for an empty
        // qe, so a command that could not be read is not blamed for this too.
        if (qe.empty() && !CountOf(p.set.command, "{t}")) qe = "\"set\": \"command\" must hold {t}";
        p.readSetPoint = QueryOf(f, "readSetPoint", true, "{t}", qe).value_or(Query{});
    }
    // Optional for either kind, but Compose uses it for a source alone; a reference answers with
    // its own temperature.
    p.readReference = QueryOf(f, "readReference", false, "{t}", qe);
    if (const JsonValue* st = f.Get("stability", JsonValue::Type::Object, false)) {
        Fields s(*st, "\"stability\"");
        Stability stab;
        stab.query.command = s.Text("command", true).value_or("");
        stab.query.reply = s.Text("reply", true).value_or("");
        stab.stableWhen = s.Text("stableWhen", true).value_or("");
        s.NoOthers();
        // {s} catches the word that Interpret compares with stableWhen, so one is useless without
        // the other.
        if (s.Error().empty() && (!CountOf(stab.query.reply, "{s}") || stab.stableWhen.empty()))
            s.Problem("\"reply\" must hold {s} and \"stableWhen\" the word it takes when stable");
        if (!s.Error().empty())
            f.Problem(s.Error());
        else
            p.stability = stab;
    }
    if (const JsonValue* lim = f.Get("limits", JsonValue::Type::Object, false)) {
        Fields l(*lim, "\"limits\"");
        // Once "limits" is given, both ends are required; left out entirely, the set point is not
        // bounded by the profile.
        p.minC = l.Number("minC", true, -273.15, 2000.0);
        p.maxC = l.Number("maxC", true, -273.15, 2000.0);
        l.NoOthers();
        if (l.Error().empty() && p.minC && p.maxC && *p.minC >= *p.maxC)
            l.Problem("\"minC\" must lie below \"maxC\"");
        if (!l.Error().empty()) f.Problem(l.Error());
        if (!source) f.Problem("a reference has no set-point limits");
    }
    if (!qe.empty()) f.Problem(qe);
    // Must follow the last Get on f, the optional members included.
    f.NoOthers();
    if (!f.Error().empty()) {
        error = f.Error();
        return std::nullopt;
    }
    return p;
}

std::string FillTemplate(const std::string& templ, double valueC, int decimals) {
    char number[64];
    // snprintf cuts off rather than overruns, so a huge value cannot write past the buffer.
    std::snprintf(number, sizeof number, "%.*f", decimals, valueC);
    std::string text = number;
    // A value that rounds to zero loses its minus sign: -0.001 with two decimals prints "-0.00"
    // and is sent as "0.00". For "0.00" the comparison yields 0 and substr changes nothing.
    if (text == "-0" || text.find_first_not_of("-0.") == std::string::npos)
        text = text.substr(text[0] == '-');
    std::string out = templ;
    // Only the first {t} is replaced, and a template without one comes back unchanged.
    const std::size_t at = out.find("{t}");
    if (at != std::string::npos) out.replace(at, 3, text);
    return out;
}

// Walks pattern and reply side by side with one index each. "t: {t} C" on "t: 25.31 C" passes "t:
// ", reads 25.31 into number, then matches " C". Blanks inside count as literals, so "t:25.31 C"
// fails.
bool MatchReply(const std::string& pattern, const std::string& reply, double* number, std::string* text) {
    const std::string r = Trim(reply);
    const std::string p = Trim(pattern);
    std::size_t pi = 0;
    std::size_t ri = 0;
    while (pi < p.size()) {
        if (p.compare(pi, 3, "{t}") == 0) {
            const std::size_t n = NumberLength(r, ri);
            if (n == 0) return false;
            const double value = std::strtod(r.substr(ri, n).c_str(), nullptr);
            if (!std::isfinite(value)) return false;
            // Written as soon as it is read, so number and text may be changed even when a later
            // part of the pattern fails.
            if (number) *number = value;
            ri += n;
            pi += 3;
        } else if (p.compare(pi, 3, "{s}") == 0) {
            // The text runs to the next literal of the pattern, or to the end.
            pi += 3;
            const std::size_t nextPlaceholder = p.find('{', pi);
            const std::string literal =
                p.substr(pi, nextPlaceholder == std::string::npos ? std::string::npos : nextPlaceholder - pi);
            // Stops at the first place the literal occurs: "{s};" on "abc;" gives "abc". When {t}
            // follows directly the literal is empty, the text takes all the rest and the number
            // then fails.
            const std::size_t end = literal.empty() ? r.size() : r.find(literal, ri);
            // An empty text is no match, so an empty reply does not pass for an identity.
            if (end == std::string::npos || end == ri) return false;
            if (text) *text = Trim(r.substr(ri, end - ri));
            ri = end;
        } else {
            if (ri >= r.size() || r[ri] != p[pi]) return false;
            ++ri;
            ++pi;
        }
    }
    // Anything left over refuses the reply, so "25.31 C" does not match the pattern "{t}".
    return ri == r.size();
}

}  // namespace ins
