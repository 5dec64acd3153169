// An instrument's command set: its line, its terminators, the command templates and the reply patterns.
// Two are built in (ascii, scpi); any other comes from a JSON profile file (docs/instruments.md).
// A template holds {t} where the temperature goes; a pattern holds {t} for a number (the temperature)
// or {s} for a text (the identity, a stability word), the rest of it literal.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ins {

enum class Kind {
    Source,     // a dry block or a bath controller: it is set and read
    Reference,  // a reference thermometer readout: it is read
};
const char* KindName(Kind kind);  // "source", "reference"

enum class Parity { None, Even, Odd };

struct LineSettings {
    int baud = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
};

// One command and what it answers: an empty reply pattern means it answers nothing.
struct Query {
    std::string command;
    std::string reply;
};

struct Stability {
    Query query;             // its reply pattern holds {s}
    std::string stableWhen;  // the word {s} takes while the instrument says it is stable
};

struct Profile {
    std::string name;  // "ascii", "scpi", or the profile's own
    Kind kind = Kind::Source;
    LineSettings line;
    std::string commandEnd = "\n";
    std::string replyEnd = "\n";
    int replyTimeoutMs = 1000;      // a reply not whole by then is silence
    int decimals = 2;               // of a set point sent
    std::vector<std::string> init;  // sent once after the line opens, answered by nothing
    Query identity;
    Query readTemperature;
    Query set;                           // source only; its reply pattern is usually empty
    Query readSetPoint;                  // source only
    std::optional<Query> readReference;  // a source's own reference input, if it has one
    std::optional<Stability> stability;  // the instrument's own word on its stability
    std::optional<double> minC;          // a set point below is refused before it is sent
    std::optional<double> maxC;
};

// The built-in command set of that name for that kind, or nullopt ("ascii" is a source only).
std::optional<Profile> BuiltIn(const std::string& name, Kind kind);
std::vector<std::string> BuiltInNames();

// A profile from the text of a profile file; nullopt with the reason when a field is missing, unknown,
// of the wrong type or out of range, or the file is of the other kind.
std::optional<Profile> ParseProfile(const std::string& json, Kind kind, std::string& error);

// The text to send for a template with its temperature, in the profile's decimals.
std::string FillTemplate(const std::string& templ, double valueC, int decimals);

// Matches a reply (its terminator already taken off, spaces at its ends ignored) against a pattern:
// true when it fits, with the number {t} stood for and the text {s} stood for.
bool MatchReply(const std::string& pattern, const std::string& reply, double* number, std::string* text);

}  // namespace ins
