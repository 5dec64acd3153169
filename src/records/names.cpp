/*
 * Maps enumerators to stored words and back through one table for each enumeration, so the two
 * directions cannot disagree. The public functions only choose the table; NameIn and ParseIn do
 * the search. An unlisted value is written as "?", and an unlisted word reads as nullopt, which
 * the caller has to handle.
 */
#include "records/names.h"

namespace records {

namespace {

template <typename E>
struct Row {
    E value;
    const char* name;
};

// A word changed here makes records stored under the old one unreadable to ParseState; the same
// holds for the other tables.
constexpr Row<cal::SessionState> kStates[] = {
    {cal::SessionState::Started, "started"},         {cal::SessionState::Measuring, "measuring"},
    {cal::SessionState::Solved, "solved"},           {cal::SessionState::Applied, "applied"},
    {cal::SessionState::Finished, "finished"},       {cal::SessionState::Restored, "restored"},
    {cal::SessionState::Interrupted, "interrupted"},
};

constexpr Row<cal::Decision> kDecisions[] = {
    {cal::Decision::NotDecided, "not-decided"},
    {cal::Decision::Pass, "pass"},
    {cal::Decision::Fail, "fail"},
    {cal::Decision::Indeterminate, "indeterminate"},
    {cal::Decision::ConditionalPass, "conditional-pass"},
    {cal::Decision::ConditionalFail, "conditional-fail"},
};

// These words are for storage; the wording for readers is in FaultWords, so a new ChannelFault
// needs a row in both tables.
constexpr Row<cal::ChannelFault> kFaults[] = {
    {cal::ChannelFault::None, "none"},
    {cal::ChannelFault::NotChosen, "not-chosen"},
    {cal::ChannelFault::ErrorMarker, "error-marker"},
    {cal::ChannelFault::OpenChannel, "open-channel"},
    {cal::ChannelFault::NoReading, "no-reading"},
    {cal::ChannelFault::TooFewPoints, "too-few-points"},
    {cal::ChannelFault::NoSolution, "no-solution"},
    {cal::ChannelFault::BOutOfRange, "b-out-of-range"},
    {cal::ChannelFault::OffsetOutOfRange, "offset-out-of-range"},
    {cal::ChannelFault::NotWritten, "not-written"},
    {cal::ChannelFault::WithinAdjustLimit, "within-adjust-limit"},
};

constexpr Row<cal::Phase> kPhases[] = {
    {cal::Phase::AsFound, "as-found"},
    {cal::Phase::AsLeft, "as-left"},
};

constexpr Row<cal::WriteKind> kWriteKinds[] = {
    {cal::WriteKind::Apply, "apply"},
    {cal::WriteKind::Restore, "restore"},
};

// Keyed by bool instead of an enumeration: true is the B value's register.
constexpr Row<bool> kRegisters[] = {
    {false, "offset"},
    {true, "b"},
};

// E is deduced from the table and from the value, so a value of another enumeration does not
// compile. N follows the table's length, so added rows are searched too.
template <typename E, std::size_t N>
const char* NameIn(const Row<E> (&rows)[N], E value) {
    for (const auto& row : rows) {
        if (row.value == value) return row.name;
    }
    return "?";  // an enumerator added without a name: stored as a word no parser takes
}

// The match is exact: "Finished" or "finished " gives nullopt.
template <typename E, std::size_t N>
std::optional<E> ParseIn(const Row<E> (&rows)[N], const std::string& name) {
    for (const auto& row : rows) {
        if (name == row.name) return row.value;
    }
    return std::nullopt;
}

}  // namespace

const char* StateName(cal::SessionState state) {
    return NameIn(kStates, state);
}
std::optional<cal::SessionState> ParseState(const std::string& name) {
    return ParseIn(kStates, name);
}
const char* DecisionName(cal::Decision decision) {
    return NameIn(kDecisions, decision);
}
std::optional<cal::Decision> ParseDecision(const std::string& name) {
    return ParseIn(kDecisions, name);
}
const char* FaultName(cal::ChannelFault fault) {
    return NameIn(kFaults, fault);
}
std::optional<cal::ChannelFault> ParseFault(const std::string& name) {
    return ParseIn(kFaults, name);
}
const char* PhaseName(cal::Phase phase) {
    return NameIn(kPhases, phase);
}
std::optional<cal::Phase> ParsePhase(const std::string& name) {
    return ParseIn(kPhases, name);
}

const char* WriteKindName(cal::WriteKind kind) {
    return NameIn(kWriteKinds, kind);
}
std::optional<cal::WriteKind> ParseWriteKind(const std::string& name) {
    return ParseIn(kWriteKinds, name);
}
const char* RegisterName(bool bValue) {
    return NameIn(kRegisters, bValue);
}
// Test the result for a value before reading it: "offset" gives an optional that holds false, yet
// the optional itself counts as true in a condition.
std::optional<bool> ParseRegisterName(const std::string& name) {
    return ParseIn(kRegisters, name);
}

// Restored is not final here, although NextDueDate counts it as completed.
bool IsFinal(cal::SessionState state) {
    return state == cal::SessionState::Finished;
}

}  // namespace records
