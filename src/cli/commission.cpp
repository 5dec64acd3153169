// commission PLAN: units that all come at one factory address are connected one at a time, each is
// given its address, line settings and profile from the plan, verified; then the whole bus is checked.
// The plan and the result are saved as CSV and JSON, and the run is kept in the calibration records
// (each unit by its hardware ID) when they can be opened.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <iostream>
#include <memory>
#include <optional>

#include "bus/commissioning.h"
#include "cli/bus.h"
#include "cli/cal_steps.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "cli/restore.h"
#include "cli/write.h"
#include "modbus/version.h"
#include "records/commission_files.h"
#include "records/store.h"
#include "records/whole_file.h"
#include "transmitter/device_lists.h"
#include "transmitter/measurement_csv.h"

namespace cli {

namespace {

using ktr::bus::Action;
using ktr::bus::Commissioning;
using ktr::bus::CommissionPlan;
using ktr::bus::UnitRecord;
using ktr::bus::UnitState;

// Starts from the factory settings and replaces only what the plan names, so a plan with just baud
// 19200 on a 9600, even, 1 stop line gives 19200, even, 1. The result is what this side of the
// line must use once a unit has taken the LineWrites.
LineSettings PlanLine(const CommissionPlan& plan, const LineSettings& factory) {
    LineSettings s = factory;
    if (plan.baud) s.baud = *plan.baud;
    if (plan.parity)
        s.parity = *plan.parity == "even" ? Parity::Even : *plan.parity == "odd" ? Parity::Odd : Parity::None;
    if (plan.stopBits) s.stopBits = *plan.stopBits;
    return s;
}

// The writes that give a unit the plan's line settings, rate first.
std::vector<WriteRequest> LineWrites(const CommissionPlan& plan) {
    // A setting the plan leaves out gets no write, so the unit keeps its own. The code lookups are
    // dereferenced directly: the plan must hold only values that have a code.
    std::vector<WriteRequest> writes;
    if (plan.baud)
        writes.push_back(
            {ktr::WriteTarget::BaudRate, "baud", 0, {std::to_string(*ktr::CodeOfBaud(*plan.baud))}, ""});
    if (plan.parity)
        writes.push_back({ktr::WriteTarget::Parity,
                          "parity",
                          0,
                          {std::to_string(*ktr::CodeOfParityName(*plan.parity))},
                          ""});
    if (plan.stopBits)
        writes.push_back({ktr::WriteTarget::StopBits,
                          "stop",
                          0,
                          {std::to_string(*ktr::CodeOfStopBits(*plan.stopBits))},
                          ""});
    return writes;
}

// Each write at `station`, verified; the first that is not: false with what went wrong.
bool WriteAll(Session& session, int station, const std::vector<WriteRequest>& writes, std::string& note) {
    // Writes go out in list order and stop at the first that fails; those before it stay in the
    // unit. An empty list counts as verified, as when the plan names no line settings.
    for (const WriteRequest& w : writes) {
        auto plan = PlanOf(station, w);
        if (auto* f = std::get_if<Failure>(&plan)) {
            note = f->message;
            return false;
        }
        auto report = WriteVerified(session, station, w, std::get<ktr::WritePlan>(plan));
        if (auto* f = std::get_if<Failure>(&report)) {
            note = w.name + ": " + f->message;
            return false;
        }
        const WriteReport& r = std::get<WriteReport>(report);
        // An answered write is not enough: the read-back must have been made and must match.
        // Without a note from the report, the values read back are joined with spaces, so "1" and
        // "2" give "the unit holds 1 2", and no values give "the unit holds ?".
        if (!r.checked || !r.verified) {
            std::string held;
            for (const auto& v : r.readBack) held += (held.empty() ? "" : " ") + v.text;
            note =
                w.name + ": " + (r.note.empty() ? "the unit holds " + (held.empty() ? "?" : held) : r.note);
            return false;
        }
    }
    return true;
}

// Waits for the operator's Enter; false at the end of the input.
bool AwaitOperator(const std::string& prompt) {
    // The prompt goes to standard error, so that standard output stays a single JSON document with
    // --json.
    std::cerr << prompt << std::endl;
    std::string line;
    // What is typed does not matter, only that a line came. An interrupt also gives false, even
    // when a line was read, so no further unit is started.
    return static_cast<bool>(std::getline(std::cin, line)) && !Interrupted();
}

// `error` is set only on failure, so a caller may pass the same string through several saves.
bool Save(const std::string& path, const QByteArray& bytes, std::string& error) {
    const records::Status written = records::WriteWhole(QString::fromStdString(path), bytes);
    if (!written) error = written.message.toStdString();
    return written.ok();
}

const char* ParityName(Parity p) {
    return p == Parity::Even ? "even" : p == Parity::Odd ? "odd" : "none";
}

// Keeps the run in the records; records that cannot be opened or written are a warning, never the
// run's failure: its files are still written. The JSON says where it went, or why not.
void Record(const records::CommissionRun& run, const std::string& db, QJsonObject& result) {
    std::string problem;
    auto opened = OpenRecords(db);
    if (auto* f = std::get_if<Failure>(&opened)) {
        problem = f->message;
    } else {
        // The store belongs to `opened`, so this reference is good only while that variable lives.
        records::Store& store = *std::get<std::unique_ptr<records::Store>>(opened);
        if (const records::Status saved = store.SaveCommission(run); !saved) {
            problem = saved.message.toStdString();
        } else {
            // An object under "records" means the run was saved, null that it was not;
            // RunCommission tests this to decide whether to print where the run went.
            result.insert("records", QJsonObject{{"location", store.location()}, {"run", run.id}});
            return;
        }
    }
    std::cerr << "ktr5160-cli: warning: the run is not in the records: " << problem << std::endl;
    result.insert("records", QJsonValue::Null);
    result.insert("records_warning", QString::fromStdString(problem));
}

// Commissioning decides the order of steps and this function carries them out: it takes the
// current step, sets the line, does the work and hands the outcome back through Connected, Found,
// IdRead, Written or Checked. A failure of the port or the input ends the loop, but the result is
// still put together, recorded and saved, so a partial run leaves its files too.
int RunCommission(const Globals& g, const std::string& planFile, std::string save, int answerMs,
                  const std::string& db, const std::string& technician) {
    // Everything is read and checked before the port is opened: a bad plan changes nothing.
    auto read = ReadInputFile(planFile, "plan");
    if (auto* f = std::get_if<Failure>(&read)) {
        f->message += "; nothing written";
        return Report(*f, g.json);
    }
    CommissionPlan plan;
    std::vector<std::string> problems;
    if (!ktr::bus::ParsePlan(std::get<QByteArray>(read).toStdString(), plan, problems)) {
        // The last problem is held back for the closing failure message: of three, two are printed
        // here and the third is reported below. A plan that does not parse must therefore leave at
        // least one problem.
        for (std::size_t i = 0; i + 1 < problems.size(); ++i)
            std::cerr << "ktr5160-cli: " << planFile << ": " << problems[i] << "\n";
        return Report({kExitFile, "file error", planFile + ": " + problems.back() + "; nothing written"},
                      g.json);
    }
    std::vector<WriteRequest> profile;
    // An absolute profile path is used as it stands. For plans/a.csv, the profile std.json is read
    // as plans/std.json, whatever the working folder.
    if (!plan.profile.empty()) {
        // A profile named relative to the plan is found beside it.
        const QString path =
            QFileInfo(QString::fromStdString(planFile)).dir().filePath(QString::fromStdString(plan.profile));
        auto loaded = LoadBackup(path.toStdString());
        if (auto* f = std::get_if<Failure>(&loaded)) {
            f->message = planFile + ": profile: " + f->message + "; nothing written";
            return Report(*f, g.json);
        }
        profile = std::get<Backup>(loaded).writes;
    }
    // Only the last suffix is dropped: plans/hall.2.csv gives the prefix plans/hall.2-result, to
    // which the saves at the end add -plan.csv, .csv and .json.
    if (save.empty()) {
        const QFileInfo info(QString::fromStdString(planFile));
        save = info.dir().filePath(info.completeBaseName() + "-result").toStdString();
    }

    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    // The session is owned by `connected`, which must stay in scope until the last exchange.
    Session& session = *std::get<Connection>(connected).session;
    // Copied before the first Reprogram, because the session's own settings change during the run
    // and each new unit has to be met at the factory ones again.
    const LineSettings factory = session.Settings();
    const LineSettings planned = PlanLine(plan, factory);
    // From here an interrupt first allows a short grace for the command to stop by itself; an
    // exchange or a wait that outlasts it is ended by the watcher with this status.
    StopGracefully(kExitFailure);

    Commissioning c(plan);
    // With --json, standard output holds the one result document; the steps as they go are told on
    // standard error.
    std::ostream& progress = g.json ? std::cerr : std::cout;
    records::CommissionContext context;
    context.planFile = QString::fromStdString(planFile);
    context.technician = QString::fromStdString(technician);
    context.startedMs = QDateTime::currentMSecsSinceEpoch();
    // Indexed by the unit's place in the plan; a unit whose ID was never read keeps an empty text.
    std::vector<std::string> idTexts(plan.stations.size());  // each unit's hardware ID as the device reads
    std::optional<Failure> failure;
    std::string error;
    while (c.Current().action != Action::Done && !failure) {
        // Taken as a copy, so that the unit and address still belong to this step after the
        // outcome has been reported to `c`.
        const ktr::bus::Step step = c.Current();
        const UnitRecord& record = c.Records()[step.unit];
        const std::string unit =
            "unit " + std::to_string(step.unit + 1) + " of " + std::to_string(c.Records().size());
        // Remembering the count before the step lets the loop's end print just the warnings this
        // step added.
        const std::size_t warnings = c.Warnings().size();
        const LineSettings& want = step.planLine ? planned : factory;
        const LineSettings& now = session.Settings();
        // The port is changed only when the step needs other settings. After a unit was moved from
        // 9600 to 19200, the next one at factory settings needs the port back at 9600; with no
        // line settings in the plan the two are equal and nothing is changed.
        const bool same = want.baud == now.baud && want.parity == now.parity && want.stopBits == now.stopBits;
        if (!same && !session.Reprogram(want, error)) {
            failure = Failure{kExitPort, "port error", error};
            break;
        }
        switch (step.action) {
            case Action::Connect:
                if (!AwaitOperator("connect " + unit + " (for address " + std::to_string(record.address) +
                                   ") alone, then press Enter"))
                    failure =
                        Failure{kExitFailure, "interrupted", "stopped before " + unit + ": no more input"};
                else
                    c.Connected();
                break;
            case Action::ConnectAll:
                if (!AwaitOperator("connect all " + std::to_string(c.Records().size()) +
                                   " units, then press Enter"))
                    failure =
                        Failure{kExitFailure, "interrupted", "stopped before the bus check: no more input"};
                else
                    c.Connected();
                break;
            // When the first findings call for the short scan, its findings replace them, so the
            // choice of the lone unit and the messages below rest on one scan only. The messages
            // do not end the run; `c` gets the address, or none, and decides what follows.
            case Action::Find: {
                ktr::bus::ScanPlan at;
                at.answerAllowanceMs = answerMs;
                at.addresses = c.FindAddresses(false);
                auto found = ScanStations(session, at, true);
                if (Commissioning::ShortScanNeeded(found.findings)) {
                    at.addresses = c.FindAddresses(true);
                    found = ScanStations(session, at, true);
                }
                const std::optional<int> address = Commissioning::LoneUnit(found.findings);
                for (const auto& f : found.findings) {
                    // Noise alone is passed over silently. This test comes first, so the exception
                    // message is reached only for findings that count as a unit being there.
                    if (!ktr::bus::UnitThere(f.finding) && f.finding != ktr::bus::Finding::Noise)
                        std::cerr << "ktr5160-cli: " << unit << ": station " << f.address
                                  << " answers garbled, as two units at once do: connect one unit alone"
                                  << std::endl;
                    else if (f.finding == ktr::bus::Finding::Refuses)
                        std::cerr << "ktr5160-cli: " << unit << ": station " << f.address
                                  << " answers with an exception, not with an ID: connect one unit alone"
                                  << std::endl;
                }
                c.Found(address);
                break;
            }
            case Action::ReadId: {
                // The ID read uses the command line's time-out and retries, whatever a scan before
                // it may have set.
                session.SetTimeoutMs(g.timeoutMs);
                session.SetRetries(g.retries);
                auto id =
                    session.Read(*ktr::PlanRead(ktr::Quantity::HardwareId, 0, false, false, step.address));
                // The value stays empty when the read fails, returns nothing or has no number;
                // IdRead is told so instead of being given a made-up ID.
                std::optional<std::uint16_t> value;
                if (auto* v = std::get_if<std::vector<ktr::Value>>(&id);
                    v && !v->empty() && v->front().number)
                    value = static_cast<std::uint16_t>(*v->front().number);
                if (value) idTexts[step.unit] = std::get<std::vector<ktr::Value>>(id).front().text;
                c.IdRead(value);
                if (value)
                    progress << unit << ": ID " << *value << " at address " << step.address << std::endl;
                break;
            }
            case Action::WriteAddress:
            case Action::WriteLine:
            case Action::ApplyProfile: {
                // Set before the first write, since an interrupt can end the program in
                // mid-exchange, when nobody can tell whether the unit took the value.
                SetInterruptNote(
                    "a write to the unit connected may or may not have been made; see the result file");
                // For address 12 this is one write of "12", sent to the address the unit answers
                // at now. The line and profile writes are the same for each unit.
                const std::vector<WriteRequest> writes =
                    step.action == Action::WriteAddress
                        ? std::vector<WriteRequest>{{ktr::WriteTarget::StationAddress,
                                                     "address",
                                                     0,
                                                     {std::to_string(record.address)},
                                                     ""}}
                    : step.action == Action::WriteLine ? LineWrites(plan)
                                                       : profile;
                std::string note;
                const bool verified = WriteAll(session, step.address, writes, note);
                // A failed write does not set `failure` here; it is found after the loop through
                // the unit's Failed state and note.
                c.Written(verified, note);
                progress << unit << ": " << ktr::bus::ActionName(step.action)
                         << (verified ? ": verified" : ": " + note) << std::endl;
                break;
            }
            case Action::CheckBus: {
                ktr::bus::ScanPlan all;
                all.answerAllowanceMs = answerMs;
                all.addresses = c.CheckAddresses();
                c.Checked(ScanStations(session, all).findings);
                break;
            }
            case Action::Done:
                break;
        }
        for (std::size_t i = warnings; i < c.Warnings().size(); ++i)
            std::cerr << "ktr5160-cli: " << ktr::bus::WarningText(c.Warnings()[i]) << std::endl;
    }
    // The first failed unit supplies the error, unless the port or the input failed earlier; that
    // cause is kept.
    for (const UnitRecord& r : c.Records())
        if (r.state == UnitState::Failed && !failure)
            failure = Failure{
                kExitVerify, "verification failure",
                "unit for address " + std::to_string(r.address) + ": " + r.note + "; the run stopped there"};
    if (!failure && !c.Problems().empty())
        failure = Failure{kExitVerify, "verification failure",
                          "the bus does not match the plan: " + c.ProblemTexts().front()};
    for (const auto& p : c.ProblemTexts()) std::cerr << "ktr5160-cli: check: " << p << std::endl;

    // Problems found also mean that the check was made, so a bus that does not match is saved as
    // checked, while a run with neither success nor problems is not.
    const bool checked = c.Succeeded() || !c.Problems().empty();
    QJsonObject result = records::CommissionResultJson(c, checked);
    result.insert("tool", QStringLiteral("ktr5160-cli ") + QLatin1String(ktr::kToolVersion));
    if (failure) result.insert("error", ErrorJson(*failure));
    context.finishedMs = QDateTime::currentMSecsSinceEpoch();
    context.plannedBaud = planned.baud;
    context.plannedParity = QString::fromLatin1(ParityName(planned.parity));
    context.plannedStopBits = planned.stopBits;
    context.idTexts = idTexts;
    // Must come before the JSON is saved or printed, because it adds the "records" entry to
    // `result`.
    Record(records::CommissionRunOf(c, checked, context), db, result);
    // Saving stops at the first file that fails, so a plan CSV that cannot be written leaves the
    // other two unwritten. An earlier failure keeps its exit status: a verification failure still
    // ends with 7, not 8.
    if (!Save(save + "-plan.csv", QByteArray::fromStdString(ktr::bus::PlanCsv(plan)), error) ||
        !Save(save + ".csv", QByteArray::fromStdString(records::CommissionResultCsv(c)), error) ||
        !Save(save + ".json", QJsonDocument(result).toJson(QJsonDocument::Indented), error)) {
        std::cerr << "ktr5160-cli: " << error << std::endl;
        if (!failure) failure = Failure{kExitFile, "file error", error};
    }
    if (g.json)
        PrintJson(result);
    else
        std::cout << (c.Succeeded() ? "commissioned " : "not commissioned: ") << c.Records().size()
                  << " units, result in " << save << ".csv and " << save << ".json" << std::endl;
    if (!g.json && result.value("records").isObject()) {
        const QJsonObject where = result.value("records").toObject();
        std::cout << "recorded in " << where.value("location").toString().toStdString() << " as run "
                  << where.value("run").toString().toStdString() << std::endl;
    }
    if (!failure) return kExitOk;
    std::cerr << "ktr5160-cli: " << failure->message << std::endl;
    return failure->exitCode;
}

}  // namespace

Command AddCommission(CLI::App& app, Globals& g) {
    struct Args {
        std::string plan;
        std::string save;
        int answerMs = ktr::bus::kDefaultAnswerAllowanceMs;
        std::string db;
        std::string technician;
    };
    // The options are filled in when the command line is parsed, after this function has returned,
    // so the lambda shares ownership of them. `g` is held by reference and must outlive the
    // command.
    auto args = std::make_shared<Args>();
    auto* cmd = app.add_subcommand(
        "commission",
        "give units connected one at a time their addresses, line settings and profile from a plan, "
        "then check the bus (Enter on standard input when the next unit is connected)");
    cmd->add_option("PLAN", args->plan,
                    "the plan file (factory, baud, parity, stop, profile, check and station rows)")
        ->required();
    cmd->add_option("--save", args->save,
                    "where the plan and result go: PREFIX-plan.csv, PREFIX.csv, PREFIX.json "
                    "(default: beside the plan, NAME-result)");
    cmd->add_option("--answer-ms", args->answerMs,
                    "each probe's answer allowance while finding units, " + DurationNote(TimeUnit::Ms))
        ->transform(Duration(1, 10000, TimeUnit::Ms, "an answer allowance in whole ms"))
        ->capture_default_str();
    cmd->add_option(
        "--db", args->db,
        "the records the run is kept in beside the calibrations: a SQLite file, or "
        "postgresql://[user@]host[:port]/database (default: KTR5160_DATABASE, else the window's)");
    cmd->add_option("--technician", args->technician, "who commissions, kept with the run");
    return {cmd, [&g, args] {
                return RunCommission(g, args->plan, args->save, args->answerMs, args->db, args->technician);
            }};
}

}  // namespace cli
