/*
 * Reads and writes a commissioning plan as CSV text and leads a run through it step by step,
 * without doing any input or output itself. The caller carries out the action in m_step and
 * reports the result through Connected(), Found(), IdRead(), Written() or Checked(), which choose
 * the next step. Each unit goes through connect, find, ID read, address write and, where the plan
 * asks for them, line settings and profile; after the last unit the whole bus is connected and
 * checked. A report that does not fit the current action is ignored, and a failed unit ends the
 * run at once. Warnings and check problems are kept as data and turned into text on request.
 */
#include "bus/commissioning.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "transmitter/csv_cell.h"
#include "transmitter/device_lists.h"
#include "transmitter/register_map.h"

namespace ktr::bus {

namespace {

// The carriage return is in the set because lines are split at the line feed alone, so rows ending
// in CRLF still carry it.
std::string Trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool Whole(const std::string& text, int low, int high, int& value) {
    // Nine digits at most keep the value within int (999999999), so stoi cannot overflow. Signs,
    // blanks and decimal points are refused, while leading zeros pass: "007" is 7.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // The value is stored before the range test, so a caller may find an out-of-range number in it
    // after a false return.
    value = std::stoi(text);
    return value >= low && value <= high;
}

// A rate the transmitter can be set to and a PC port can run at (43000 is the one it cannot).
bool PlanRate(int baud) {
    const std::optional<int> code = CodeOfBaud(baud);
    return code && *code != reg::kBaudIndexUnsupported;
}

// Filters the device's rates through PlanRate(), so the error message offers exactly the rates
// that ParsePlan() accepts.
std::string RatesText() {
    int count = 0;
    const int* rates = DeviceBauds(count);
    std::string text;
    for (int i = 0; i < count; ++i)
        if (PlanRate(rates[i])) text += (text.empty() ? "" : ", ") + std::to_string(rates[i]);
    return text;
}

std::string ListText(const std::vector<int>& addresses) {
    // Runs of consecutive addresses as ranges: "1-20,30".
    std::string text;
    // Each pass takes one run and jumps behind it: 1, 2, 3, 30 becomes "1-3,30". The order is kept
    // as given, so 3, 1, 2 becomes "3,1-2".
    for (std::size_t i = 0; i < addresses.size();) {
        std::size_t j = i;
        while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1) ++j;
        text += (text.empty() ? "" : ",") + std::to_string(addresses[i]);
        if (j > i) text += "-" + std::to_string(addresses[j]);
        i = j + 1;
    }
    return text;
}

// A row's key and value. The value is one CSV field as PlanCsv writes it: bare up to a '#', or quoted,
// where a comma or a '#' belongs to it; the apostrophe that kept a spreadsheet from running it is
// taken off. A direction control would show the row in another order than it is read, so it is refused.
bool SplitRow(const std::string& raw, std::string& key, std::string& value, std::string& error) {
    if (HasDirectionControls(raw)) {
        error = "'" + VisibleText(Trim(raw)) +
                "' holds a direction control character, which shows the row in another order than it is read";
        return false;
    }
    const std::size_t hash = raw.find('#');
    const std::size_t comma = raw.find(',');
    // A missing '#' gives npos, the largest value, so any comma comes before it. A comma behind
    // the '#' belongs to the remark, and the row is then a key with an empty value.
    if (comma == std::string::npos || comma > hash) {
        key = Trim(raw.substr(0, hash));
        value.clear();
        return true;
    }
    key = Trim(raw.substr(0, comma));
    const std::string rest = raw.substr(comma + 1);
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string::npos || rest[start] != '"') {
        value = CsvFieldText(Trim(rest.substr(0, rest.find('#'))));
        return true;
    }
    std::size_t end = start + 1;
    // A doubled quote is a quote within the value and is stepped over as a pair; a single one
    // closes the field. In "a""b" the scan goes from position 1 to 2, skips the pair to 4, and
    // stops at the closing quote at 5.
    while (end < rest.size() && (rest[end] != '"' || (end + 1 < rest.size() && rest[end + 1] == '"')))
        end += rest[end] == '"' ? 2 : 1;
    if (end >= rest.size()) {
        error = key + ": the quoted value has no closing quote";
        return false;
    }
    const std::string after = Trim(rest.substr(end + 1));
    // Only blanks or a remark may follow the closing quote; other text is reported instead of
    // being dropped silently.
    if (!after.empty() && after.front() != '#') {
        error = key + ": '" + after + "' follows the quoted value";
        return false;
    }
    // The slice includes both quotes, so CsvFieldText() receives the field in its quoted form.
    value = CsvFieldText(rest.substr(start, end + 1 - start));
    return true;
}

}  // namespace

// Parses into a local plan and gathers the problems of all rows, so the user sees them together.
// The caller's plan is replaced only when there are none; otherwise it stays untouched and
// problems holds the list.
bool ParsePlan(const std::string& text, CommissionPlan& plan, std::vector<std::string>& problems) {
    CommissionPlan parsed;
    std::vector<std::string> found;
    std::map<int, int> stationLine;  // address -> the line that asked for it
    std::map<std::string, int> settingLine;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    int stationRows = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        std::string key, value, error;
        if (!SplitRow(raw, key, value, error)) {
            found.push_back(where + error);
            continue;
        }
        // Skips blank rows and rows with only a remark. A row with a value but no key goes on and
        // is reported as an unknown setting.
        if (key.empty() && value.empty()) continue;
        if (key == "setting" && value == "value") continue;  // a header row
        if (key != "station") {
            // Station rows may repeat, every other key may not. The key is noted before it is
            // recognised, so a second row with the same unknown key is reported as given twice.
            auto [it, fresh] = settingLine.emplace(key, lineNo);
            if (!fresh) {
                found.push_back(where + key + " is given twice (first on line " + std::to_string(it->second) +
                                ")");
                continue;
            }
        }
        int n = 0;
        if (key == "station") {
            // Counted before the value is tested, so a plan whose station rows are all wrong does
            // not also get the message that it has none.
            ++stationRows;
            if (!Whole(value, kFirstStation, kLastStation, n)) {
                found.push_back(where + "station '" + value + "' is outside 1 to 247");
                continue;
            }
            // Compares numbers, not text, so "07" after "7" is a duplicate.
            auto [it, fresh] = stationLine.emplace(n, lineNo);
            if (!fresh) {
                found.push_back(where + "station " + value + " is already in the plan (line " +
                                std::to_string(it->second) + ")");
                continue;
            }
            // The order of the rows is kept: it is the order in which the run asks for the units.
            parsed.stations.push_back(n);
        } else if (key == "factory") {
            if (!Whole(value, kFirstStation, kLastStation, n))
                found.push_back(where + "factory address '" + value + "' is outside 1 to 247");
            // A refused value is still stored here and in the branches below. That does no harm,
            // because a recorded problem discards the whole parsed plan at the end.
            parsed.factoryAddress = n;
        } else if (key == "baud") {
            if (!Whole(value, 1, 10000000, n) || !PlanRate(n))
                found.push_back(where + "baud '" + value + "' is not a rate the transmitter offers (" +
                                RatesText() + ")");
            parsed.baud = n;
        } else if (key == "parity") {
            if (value != "none" && value != "even" && value != "odd")
                found.push_back(where + "parity '" + value + "' is none, even or odd");
            parsed.parity = value;
        } else if (key == "stop") {
            if (value != "1" && value != "2") found.push_back(where + "stop '" + value + "' is 1 or 2");
            parsed.stopBits = value == "2" ? 2 : 1;
        } else if (key == "profile") {
            if (value.empty()) found.push_back(where + "profile needs a file name");
            parsed.profile = value;
        } else if (key == "check") {
            std::string error;
            if (!ParseStations(value, parsed.check, error)) found.push_back(where + "check: " + error);
        } else {
            found.push_back(where + "'" + key +
                            "' is no plan setting (factory, baud, parity, stop, profile, check, station)");
        }
    }
    if (stationRows == 0) found.push_back("the plan has no station rows");
    if (!parsed.check.empty()) {
        // A station the final check does not probe could never be found there.
        std::vector<int> left;
        // With check addresses 1 to 10 and stations 5 and 12, the message names 12. Stations are
        // compared after all rows are read, so the check row may stand before or after them.
        for (int a : parsed.stations)
            if (std::find(parsed.check.begin(), parsed.check.end(), a) == parsed.check.end())
                left.push_back(a);
        if (!left.empty())
            found.push_back("line " + std::to_string(settingLine["check"]) + ": check " +
                            ListText(parsed.check) + " leaves out the plan's station" +
                            (left.size() == 1 ? " " : "s ") + ListText(left) +
                            ", which the final check would never probe");
    }
    if (!found.empty()) {
        problems = std::move(found);
        return false;
    }
    problems.clear();
    plan = std::move(parsed);
    return true;
}

// Writes the factory address always and the other settings only when the plan has them, so an
// absent setting stays absent when the text is parsed again. Text values go through CsvField(),
// the counterpart of the CsvFieldText() used in SplitRow().
std::string PlanCsv(const CommissionPlan& plan) {
    std::string out = "setting,value\r\nfactory," + std::to_string(plan.factoryAddress) + "\r\n";
    if (plan.baud) out += "baud," + std::to_string(*plan.baud) + "\r\n";
    if (plan.parity) out += "parity," + CsvField(*plan.parity) + "\r\n";
    if (plan.stopBits) out += "stop," + std::to_string(*plan.stopBits) + "\r\n";
    if (!plan.profile.empty()) out += "profile," + CsvField(plan.profile) + "\r\n";
    if (!plan.check.empty()) out += "check," + ListText(plan.check) + "\r\n";
    for (int a : plan.stations) out += "station," + std::to_string(a) + "\r\n";
    return out;
}

// These words also open the failure note that Written() records, so a change here shows up in a
// unit's record.
const char* ActionName(Action action) {
    switch (action) {
        case Action::Connect:
            return "connect";
        case Action::Find:
            return "find";
        case Action::ReadId:
            return "read ID";
        case Action::WriteAddress:
            return "write address";
        case Action::WriteLine:
            return "write line settings";
        case Action::ApplyProfile:
            return "apply profile";
        case Action::ConnectAll:
            return "connect all";
        case Action::CheckBus:
            return "check bus";
        case Action::Done:
            return "done";
    }
    return "?";
}

// Makes one record per station in plan order, and m_step.unit is the index into that list. A plan
// without stations starts at Done, and Succeeded() stays false because no check has run.
Commissioning::Commissioning(CommissionPlan plan) : m_plan(std::move(plan)) {
    for (int a : m_plan.stations) {
        UnitRecord r;
        r.address = a;
        m_records.push_back(r);
    }
    // The last field of a step is false until the plan's line settings have been written to the
    // unit; later steps set it when the plan has such settings.
    m_step = m_records.empty() ? Step{Action::Done} : Step{Action::Connect, 0, 0, false};
}

bool Commissioning::Succeeded() const {
    // Done alone is not success, since Fail() ends there too; m_checked tells that the final bus
    // check took place.
    return m_step.action == Action::Done && m_checked && m_problems.empty() &&
           std::all_of(m_records.begin(), m_records.end(),
                       [](const UnitRecord& r) { return r.state == UnitState::Done; });
}

void Commissioning::Connected() {
    if (m_step.action == Action::Connect)
        m_step = {Action::Find, m_step.unit, 0, false};
    else if (m_step.action == Action::ConnectAll)
        m_step = {Action::CheckBus, 0, 0, m_plan.HasLineSettings()};
}

// No address sends the run back to Connect for the same unit, as often as needed. That is a
// warning and not a failure.
void Commissioning::Found(std::optional<int> address) {
    if (m_step.action != Action::Find) return;
    if (!address) {
        // Nothing on the line yet: the operator is asked again, nothing was written.
        CommissionWarning w;
        w.kind = RunWarning::NoneAlone;
        w.unit = m_step.unit;
        w.factoryAddress = m_plan.factoryAddress;
        m_warnings.push_back(w);
        m_step = {Action::Connect, m_step.unit, 0, false};
        return;
    }
    // Records where the unit was found, which may differ from its planned address until the
    // address write.
    m_records[m_step.unit].foundAt = *address;
    m_step = {Action::ReadId, m_step.unit, *address, false};
}

void Commissioning::IdRead(std::optional<std::uint16_t> id) {
    if (m_step.action != Action::ReadId) return;
    UnitRecord& record = m_records[m_step.unit];
    if (!id) {
        Fail("the unit found at address " + std::to_string(m_step.address) + " did not answer the ID read");
        return;
    }
    for (const UnitRecord& r : m_records) {
        // Records get their ID only once a unit is accepted, so a match means a unit handled
        // earlier in this run. The given ID is present here, so records still without one cannot
        // match.
        if (&r != &record && r.id == id) {
            // The same unit again: writing it would take it from its place; the next one is asked for.
            CommissionWarning w;
            w.kind = RunWarning::IdAgain;
            w.unit = m_step.unit;
            w.id = *id;
            w.plannedAt = r.address;
            m_warnings.push_back(w);
            // The address belonged to the repeated unit, so the record is emptied again for the
            // one that will take this place.
            record.foundAt = 0;
            m_step = {Action::Connect, m_step.unit, 0, false};
            return;
        }
    }
    record.id = id;
    // The address write goes to the address where the unit was found; the steps after it use the
    // planned one.
    m_step = {Action::WriteAddress, m_step.unit, m_step.address, false};
}

// Serves all three write steps. An unverified write ends the run with the caller's note, or with a
// standard sentence when the note is empty.
void Commissioning::Written(bool verified, const std::string& note) {
    const Action a = m_step.action;
    if (a != Action::WriteAddress && a != Action::WriteLine && a != Action::ApplyProfile) return;
    if (!verified) {
        Fail(std::string(ActionName(a)) + ": " +
             (note.empty() ? "the unit does not hold what was written" : note));
        return;
    }
    const std::size_t unit = m_step.unit;
    // A verified address write has moved the unit, so from here on it is reached at its planned
    // address.
    const int address = m_records[unit].address;
    // With line settings and a profile the order is address, line settings, profile, next unit.
    // With a profile alone the line step is left out, and with neither the address write is the
    // unit's last step.
    if (a == Action::WriteAddress && m_plan.HasLineSettings())
        m_step = {Action::WriteLine, unit, address, false};
    else if (a != Action::ApplyProfile && !m_plan.profile.empty())
        m_step = {Action::ApplyProfile, unit, address, m_plan.HasLineSettings()};
    else
        NextUnit();
}

// Closes the current unit and asks for the next one; after the last record the run moves on to
// connecting all units together.
void Commissioning::NextUnit() {
    m_records[m_step.unit].state = UnitState::Done;
    const std::size_t next = m_step.unit + 1;
    m_step = next < m_records.size() ? Step{Action::Connect, next, 0, false} : Step{Action::ConnectAll};
}

void Commissioning::Fail(const std::string& note) {
    // The record must be filled in before m_step is replaced, because m_step.unit says which
    // record failed. Later units keep their initial state and the bus check is not reached.
    m_records[m_step.unit].state = UnitState::Failed;
    m_records[m_step.unit].note = note;
    m_step = {Action::Done};
}

// The search has two rounds: first the factory address alone, then the remaining addresses. With
// factory address 1 the short scan covers 2 to 247, which is 246 addresses.
std::vector<int> Commissioning::FindAddresses(bool shortScan) const {
    if (!shortScan) return {m_plan.factoryAddress};
    std::vector<int> others;
    for (int a = kFirstStation; a <= kLastStation; ++a)
        if (a != m_plan.factoryAddress) others.push_back(a);
    return others;
}

bool Commissioning::ShortScanNeeded(const std::vector<StationFinding>& atFactory) {
    // Noise is no unit; anything else heard there (garbled, a refusal) is for the operator to settle.
    return std::all_of(atFactory.begin(), atFactory.end(),
                       [](const StationFinding& f) { return f.finding == Finding::Noise; });
}

// A late answer counts as a unit here, while a refusal, a garbled reply or a collision does not.
// The result is in the form Found() takes, with nullopt for no unit.
std::optional<int> Commissioning::LoneUnit(const std::vector<StationFinding>& findings) {
    for (const StationFinding& f : findings)
        if (f.finding == Finding::Answers || f.finding == Finding::Late) return f.address;
    return std::nullopt;
}

// Without a check list in the plan the whole range from 1 to 247 is probed. Checked() calls this
// again to tell a silent address from one that was not probed, so both uses must give the same
// list.
std::vector<int> Commissioning::CheckAddresses() const {
    if (!m_plan.check.empty()) return m_plan.check;
    std::vector<int> all;
    for (int a = kFirstStation; a <= kLastStation; ++a) all.push_back(a);
    return all;
}

// Compares each planned unit with what was heard at its address and records at most one problem
// for it. The run ends at Done whether or not problems were found; Succeeded() tells the two
// apart.
void Commissioning::Checked(const std::vector<StationFinding>& findings) {
    if (m_step.action != Action::CheckBus) return;
    m_checked = true;
    const std::vector<int> probed = CheckAddresses();
    std::map<int, const StationFinding*> at;
    // The map points into the caller's list, so it is good only during this call. If an address
    // occurs twice, the later finding counts.
    for (const StationFinding& f : findings) at[f.address] = &f;
    for (const UnitRecord& r : m_records) {
        CheckProblem p;
        p.address = r.address;
        p.plannedId = r.id;
        auto it = at.find(r.address);
        const StationFinding* f = it == at.end() ? nullptr : it->second;
        // Planned addresses are taken out as they are handled, so what is left in the map
        // afterwards is not in the plan.
        if (it != at.end()) at.erase(it);
        // The order of these tests decides which fault is named. An address that was not probed
        // comes first, because its silence says nothing about the unit.
        if (std::find(probed.begin(), probed.end(), r.address) == probed.end()) {
            p.fault = CheckFault::NotChecked;
        } else if (!f || f->finding == Finding::Noise) {
            p.fault = CheckFault::NothingAnswers;
        } else if (f->finding == Finding::Collision || f->finding == Finding::Garbled) {
            p.fault = CheckFault::Garbled;
        } else if (f->finding == Finding::Refuses) {
            p.fault = CheckFault::NoId;
        } else if (f->id != r.id) {
            // A wrong or missing ID is tested before lateness, so a foreign unit that answers late
            // is reported as the wrong unit.
            p.fault = CheckFault::OtherId;
            p.foundId = f->id;
        } else if (f->finding == Finding::Late) {
            p.fault = CheckFault::Late;
            p.foundId = f->id;
        } else {
            continue;
        }
        m_problems.push_back(p);
    }
    // Anything other than noise at an unplanned address is a problem, even a garbled reply, so the
    // finding is kept for the text.
    for (const auto& [address, f] : at) {
        if (f->finding == Finding::Noise) continue;  // noise is no unit
        CheckProblem p;
        p.fault = CheckFault::NotInPlan;
        p.address = address;
        p.foundId = f->id;
        p.finding = f->finding;
        m_problems.push_back(p);
    }
    m_step = {Action::Done};
}

std::vector<std::string> Commissioning::WarningTexts() const {
    std::vector<std::string> texts;
    for (const CommissionWarning& w : m_warnings) texts.push_back(WarningText(w));
    return texts;
}

std::string WarningText(const CommissionWarning& w) {
    // The unit is an index from 0 and is shown counting from 1, so index 0 reads "unit 1".
    const std::string unit = "unit " + std::to_string(w.unit + 1) + ": ";
    switch (w.kind) {
        case RunWarning::NoneAlone:
            return unit + "no unit answered alone, at address " + std::to_string(w.factoryAddress) +
                   " or in the short scan; nothing written";
        case RunWarning::IdAgain:
            return unit + "ID " + std::to_string(w.id) + " is already in the plan at address " +
                   std::to_string(w.plannedAt) + "; nothing written, connect the next unit";
    }
    return unit;
}

std::vector<std::string> Commissioning::ProblemTexts() const {
    std::vector<std::string> texts;
    for (const CheckProblem& p : m_problems) texts.push_back(ProblemText(p));
    return texts;
}

std::string ProblemText(const CheckProblem& p) {
    const std::string address = "address " + std::to_string(p.address);
    // Gives for example "address 5 (ID 1234)", with "?" when the plan's record has no ID.
    const std::string unit =
        address + " (ID " + (p.plannedId ? std::to_string(*p.plannedId) : std::string("?")) + ")";
    switch (p.fault) {
        case CheckFault::NothingAnswers:
            return unit + ": nothing answers";
        case CheckFault::Garbled:
            return unit + ": garbled replies, likely two units at this address";
        case CheckFault::NoId:
            return unit + ": a unit answers without an ID";
        case CheckFault::OtherId:
            return unit + ": ID " + (p.foundId ? std::to_string(*p.foundId) : std::string("?")) +
                   " answers there";
        case CheckFault::Late:
            return unit + ": answers only after the answer allowance";
        case CheckFault::NotChecked:
            return unit + ": not among the check's addresses, so not checked";
        case CheckFault::NotInPlan:
            // Uses the address alone, since an unplanned unit has no expected ID to show; the ID
            // it answered with is added only if there is one.
            return address + ": not in the plan, " + FindingName(p.finding) +
                   (p.foundId ? " with ID " + std::to_string(*p.foundId) : std::string());
    }
    return unit;
}

}  // namespace ktr::bus
