// The stored names of the calibration data's enumerations: the session file and the database hold these
// words, never the enumerators' numbers, so that a reordered enumeration cannot change what a record says.
#pragma once

#include <optional>
#include <string>

#include "calibration/calibration.h"

namespace records {

const char* StateName(cal::SessionState state);
std::optional<cal::SessionState> ParseState(const std::string& name);

const char* DecisionName(cal::Decision decision);
std::optional<cal::Decision> ParseDecision(const std::string& name);

const char* FaultName(cal::ChannelFault fault);
std::optional<cal::ChannelFault> ParseFault(const std::string& name);

const char* PhaseName(cal::Phase phase);
std::optional<cal::Phase> ParsePhase(const std::string& name);

const char* WriteKindName(cal::WriteKind kind);
std::optional<cal::WriteKind> ParseWriteKind(const std::string& name);

// The register a write went to: "b" for the B value, "offset" for the offset.
const char* RegisterName(bool bValue);
std::optional<bool> ParseRegisterName(const std::string& name);

// A finished session is kept as it is; every other state may still be saved again.
bool IsFinal(cal::SessionState state);

}  // namespace records
