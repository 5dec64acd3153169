// Guided commissioning of units that all come with one factory address: the plan (the wanted
// addresses, optional line settings and a configuration profile) and the steps that take each unit,
// connected alone, to its place, and check the whole bus at the end.
//
// The plan file is CSV, one "key,value" row each ('#' starts a comment, blank rows are skipped):
//   factory,1            the address new units come with (default 1)
//   baud,19200           line settings each unit is given (optional; parity none|even|odd, stop 1|2)
//   parity,even
//   stop,1
//   profile,unit.json    a backup file whose offsets and B values each unit gets (optional)
//   check,1-247          the addresses the final scan probes (default 1-247); it must hold the stations
//   station,11           the wanted addresses, one row each, in the order the units are connected
//
// The steps (Commissioning::Current), per unit: Connect (the operator connects the next unit alone),
// Find (probe the factory address, then a short scan), ReadId, WriteAddress, WriteLine (when the plan
// has line settings), ApplyProfile (when it has a profile); then, with every unit on the line,
// ConnectAll and CheckBus. A write that does not read back, or a unit that is gone, stops the run:
// that unit is Failed, and nothing further is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus/station_scan.h"

namespace ktr::bus {

struct CommissionPlan {
    int factoryAddress = 1;
    std::optional<int> baud;
    std::optional<std::string> parity;  // "none", "even", "odd"
    std::optional<int> stopBits;        // 1 or 2
    std::string profile;                // a backup file; "" for none
    std::vector<int> check;             // the final scan's addresses; empty: 1..247
    std::vector<int> stations;          // the wanted addresses, in order

    bool HasLineSettings() const { return baud || parity || stopBits; }
};

// The plan of a plan file's text; false with every problem, each with its line ("line 7: station 12
// is already in the plan (line 6)"), and the plan unchanged.
bool ParsePlan(const std::string& text, CommissionPlan& plan, std::vector<std::string>& problems);
// The plan as a plan file, which ParsePlan reads back to the same plan.
std::string PlanCsv(const CommissionPlan& plan);

enum class UnitState { Pending, Done, Failed };

struct UnitRecord {
    int address = 0;                  // its place in the plan
    std::optional<std::uint16_t> id;  // read when it was found
    int foundAt = 0;                  // the address it answered at, 0 before
    UnitState state = UnitState::Pending;
    std::string note;  // why it failed, or a warning
};

enum class Action {
    Connect,
    Find,
    ReadId,
    WriteAddress,
    WriteLine,
    ApplyProfile,
    ConnectAll,
    CheckBus,
    Done
};
const char* ActionName(Action action);

struct Step {
    Action action = Action::Done;
    std::size_t unit = 0;   // the plan's unit (index into Records) for the unit's steps
    int address = 0;        // where to talk to it: the address it answers at now
    bool planLine = false;  // talk at the plan's line settings (after WriteLine), not the factory's
};

// What the final check found that departs from the plan, as a value; each view words it in its own
// language (ProblemText is the English of logs, records and the command line).
enum class CheckFault {
    NothingAnswers,  // a unit of the plan: nothing answers at its address
    Garbled,         // garbled replies there: likely two units at this address
    NoId,            // a unit answers there, but with an exception, not an ID
    OtherId,         // another ID answers there
    Late,            // its ID answers there, but past the check's answer allowance
    NotChecked,      // its address is not among those the check probed
    NotInPlan,       // a unit answers at an address the plan does not have
};

struct CheckProblem {
    CheckFault fault = CheckFault::NothingAnswers;
    int address = 0;
    std::optional<std::uint16_t> plannedId;  // the plan's unit at that address, its ID as read
    std::optional<std::uint16_t> foundId;    // the ID that answers there (OtherId, Late, NotInPlan)
    Finding finding = Finding::Answers;      // NotInPlan: how the address answers
};
std::string ProblemText(const CheckProblem& problem);  // "address 11 (ID 501): nothing answers"

// What a run warns of without stopping, as a value; each view words it in its own language
// (WarningText is the English of logs, records and the command line).
enum class RunWarning {
    NoneAlone,  // no unit answered alone at the factory address or in the short scan: nothing written
    IdAgain,    // the unit found has an ID the plan already holds (the same unit again): nothing written
};

struct CommissionWarning {
    RunWarning kind = RunWarning::NoneAlone;
    std::size_t unit = 0;    // the plan's unit (index into Records)
    int factoryAddress = 0;  // NoneAlone: where it was looked for first
    std::uint16_t id = 0;    // IdAgain: the ID met again
    int plannedAt = 0;       // IdAgain: the address of the plan's unit that has it
};
std::string WarningText(const CommissionWarning& warning);  // "unit 2: ID 101 is already in the plan ..."

class Commissioning {
  public:
    explicit Commissioning(CommissionPlan plan);

    const CommissionPlan& Plan() const { return m_plan; }
    Step Current() const { return m_step; }
    const std::vector<UnitRecord>& Records() const { return m_records; }
    // Warnings so far (an ID met again), and the final check's problems.
    const std::vector<CommissionWarning>& Warnings() const { return m_warnings; }
    std::vector<std::string> WarningTexts() const;
    const std::vector<CheckProblem>& Problems() const { return m_problems; }
    std::vector<std::string> ProblemTexts() const;
    // The addresses the final check probes: the plan's check, or 1..247.
    std::vector<int> CheckAddresses() const;
    // The Find step's probes, each scan ended at the first clean answer: the factory address alone,
    // then, when that heard no unit (ShortScanNeeded), every other address, for the one unit on the line.
    std::vector<int> FindAddresses(bool shortScan) const;
    static bool ShortScanNeeded(const std::vector<StationFinding>& atFactory);
    // Where the lone unit answered among a find's findings (it answers, or answers late); none else.
    static std::optional<int> LoneUnit(const std::vector<StationFinding>& findings);
    // Over, with every unit done and the bus checked clean.
    bool Succeeded() const;

    // The results of the current step; each is ignored unless it is that step's.
    void Connected();                                           // Connect, ConnectAll
    void Found(std::optional<int> address);                     // Find: where the lone unit answered, none
    void IdRead(std::optional<std::uint16_t> id);               // ReadId: nothing when it did not answer
    void Written(bool verified, const std::string& note);       // WriteAddress, WriteLine, ApplyProfile
    void Checked(const std::vector<StationFinding>& findings);  // CheckBus

  private:
    void Fail(const std::string& note);
    void AfterWrite();
    void NextUnit();

    CommissionPlan m_plan;
    std::vector<UnitRecord> m_records;
    std::vector<CommissionWarning> m_warnings;
    std::vector<CheckProblem> m_problems;
    Step m_step;
    bool m_checked = false;
};

}  // namespace ktr::bus
