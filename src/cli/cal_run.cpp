/*
 * Registers the `run` subcommand and carries out an unattended calibration of several units
 * against one temperature source and one reference. AddRun binds the options; RunRack turns them,
 * or the plan kept in run.json, into a RackPlan, checks it, opens the ports and starts or reloads
 * one session per station. From then on cal::RackRun decides and this code acts: the loop asks it
 * for the next step, does the exchange and reports the result back, while the events it raises
 * save sessions and print progress. run.json and the station files are kept up to date on the way,
 * which is what lets TakePlan rebuild the same plan for a resume.
 */
#include "cli/cal_run.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>

#include "bus/station_scan.h"
#include "calibration/rack_run.h"
#include "cli/cal_device.h"
#include "cli/cal_output.h"
#include "cli/cal_steps.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "records/session_file.h"
#include "records/whole_file.h"
#include "serial/instrument_line.h"
#include "serial/port_map.h"
#include "serial/port_watch.h"

namespace cli {

namespace {

// In RunRack's Wait step each pass ends in a sleep of this length, so a signal or the end of the
// wait is noticed about 20 ms late at worst, plus the time the events take.
constexpr int kSliceMs = 20;
constexpr int kParkGraceMs = 15000;

// Splits at commas and takes each item only if strtod uses it up to its end: "0,50" gives {0, 50}.
// An empty text, "0,,50", "0," and "50C" all give nullopt, and so do "inf", "nan" and an
// overflowing "1e999", which are not finite. One bad item refuses the whole list.
std::optional<std::vector<double>> PointsOf(const std::string& text) {
    std::vector<double> points;
    std::size_t at = 0;
    // The comparison is <= so that a trailing comma is seen: with "0," the second pass starts at
    // 2, the text's size, finds an empty item and refuses it. An empty text is refused the same
    // way on its first pass.
    while (at <= text.size()) {
        // find gives npos after the last comma, and min turns that into the text's size. The last
        // item then ends at the text's end, and the step to comma + 1 goes past the size and ends
        // the loop.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || end != item.c_str() + item.size() || !std::isfinite(v)) return std::nullopt;
        points.push_back(v);
        at = comma + 1;
    }
    return points;
}

// Seconds since the run's clock was started. The times given to RackRun and the untilSeconds it
// returns are on this one scale, so they may be compared with each other but not with the wall
// time.
double Now(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// One instrument action, waited for in the event loop.
ins::Answer Ask(ktr::InstrumentLine& line, ins::Action action, double value = 0.0) {
    // Stays empty until the callback has run, and the loop below ends on nothing else: it has no
    // time-out and does not look at Interrupted(). It therefore relies on InstrumentLine to call
    // back for failures too, and a signal waits until the exchange is over. The callback writes to
    // this local, so returning earlier would leave it a dangling reference.
    std::optional<ins::Answer> answer;
    line.Do(action, value, [&](const ins::Answer& a) { answer = a; });
    while (!answer) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, kSliceMs);
    return *answer;
}

// Turns an instrument's fault into the command's exit code, both when the identity check fails
// before the run and when a fault stops it. A fault without a code of its own ends as
// kExitFailure.
int ExitOf(ins::Fault fault) {
    switch (fault) {
        case ins::Fault::Silent:
            return kExitNoReply;
        case ins::Fault::Garbage:
            return kExitBadReply;
        case ins::Fault::OutOfLimits:
            return kExitUsage;
        // Both faults mean that the wait for a steady temperature ran out, so a script sees a
        // single code for them. RunRack uses the same code when the units never become stable.
        case ins::Fault::NotSettled:
        case ins::Fault::NeverStable:
            return kExitUnsettled;
        case ins::Fault::PortFailed:
            return kExitPort;
        default:
            return kExitFailure;
    }
}

// A unit of the run: its session's journal (the records, then its file).
struct Journaled {
    int station = 0;
    // Path of the station's session file. Its existence decides in RunRack whether the session is
    // loaded or started, and its name is put into the failures of that unit.
    std::string file;
    // Held by pointer so that the journal stays at one address while the vector of these grows and
    // moves its elements. It was given a pointer to the records store, which must outlive it.
    std::unique_ptr<FileJournal> journal;
};

// Writes the run's progress to stderr, one line per event, and so leaves stdout to the results
// printed at the end. With --json each line is a complete compact object, which a reader can parse
// as it arrives; std::endl flushes it at once.
class Progress {
  public:
    explicit Progress(bool json) : m_json(json) {}
    // Callers pass both forms of the same event and only one is printed, so a change to one form
    // has to be made in the other as well.
    void Line(const QJsonObject& o, const std::string& text) {
        if (m_json)
            std::cerr << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << std::endl;
        else
            std::cerr << text << std::endl;
    }

  private:
    bool m_json;
};

// The options that make a run's plan, kept in run.json: a resume takes each one left out from there,
// and refuses one given otherwise. An instrument's port may differ (it may be back under another name);
// its profile may not. How long a point may take to settle and where the source is parked are no part
// of what was measured: given again, they take the place of the run's.
enum class PlanKind { Text, Number, Limit, Stations, Points, Channels, Instrument, Free };
struct PlanOption {
    // One name in three places: the command-line option without its dashes, the key in run.json's
    // plan, and the key in RunArgs::given. All three have to match.
    const char* name;
    PlanKind kind;
};
// A new entry also needs its option in AddRun, where get_option throws on an unknown name, and its
// key in PlanJson and ArgsOfPlan. Run folders written earlier will not hold the new key and
// TakePlan refuses them, unless it fills in a value first as it does for adjust-limit.
constexpr PlanOption kPlanOptions[] = {
    {"stations", PlanKind::Stations},    {"points", PlanKind::Points},     {"source", PlanKind::Instrument},
    {"reference", PlanKind::Instrument}, {"procedure", PlanKind::Text},    {"tolerance", PlanKind::Number},
    {"uncertainty", PlanKind::Number},   {"reference-id", PlanKind::Text}, {"technician", PlanKind::Text},
    {"channels", PlanKind::Channels},    {"samples", PlanKind::Number},    {"window", PlanKind::Number},
    {"settle-timeout", PlanKind::Free},  {"as-left", PlanKind::Text},      {"park", PlanKind::Free},
    {"adjust-limit", PlanKind::Limit},
};

// True only if the option was on the command line. A value that is merely the default has a count
// of 0 and is not given, which is how TakePlan tells a wish to change the plan from an option left
// out.
bool Given(const RunArgs& a, const std::string& name) {
    const auto it = a.given.find(name);
    return it != a.given.end() && it->second && it->second->count() > 0;
}

// Writes every plan option, defaults included, so that a later change of a default cannot alter a
// run being resumed. An adjustment limit that is NaN stands for none and is written as null, since
// JSON has no NaN. TakePlan also uses this to put the given options into the form it compares.
QJsonObject PlanJson(const RunArgs& a) {
    auto text = [](const std::string& s) { return QJsonValue(QString::fromStdString(s)); };
    return QJsonObject{{"stations", text(a.stations)},
                       {"points", text(a.points)},
                       {"source", text(a.source)},
                       {"reference", text(a.reference)},
                       {"procedure", text(a.procedure)},
                       {"tolerance", a.tolerance},
                       {"uncertainty", a.uncertainty},
                       {"reference-id", text(a.referenceId)},
                       {"technician", text(a.technician)},
                       {"channels", text(a.channels)},
                       {"samples", a.samples},
                       {"window", a.window},
                       {"settle-timeout", a.settleTimeout},
                       {"as-left", text(a.asLeft)},
                       {"adjust-limit", std::isnan(a.adjustLimit) ? QJsonValue() : QJsonValue(a.adjustLimit)},
                       {"park", a.park}};
}

// The reverse of PlanJson. It sets plan options only, so the folder, the records path and the
// resume flag stay as this call gave them. A missing key would silently become an empty text or 0,
// which is why TakePlan checks that each key is present before it comes here.
void ArgsOfPlan(const QJsonObject& plan, RunArgs& a) {
    auto text = [&](const char* key) { return plan[key].toString().toStdString(); };
    a.stations = text("stations");
    a.points = text("points");
    a.source = text("source");
    a.reference = text("reference");
    a.procedure = text("procedure");
    a.tolerance = plan["tolerance"].toDouble();
    a.uncertainty = plan["uncertainty"].toDouble();
    a.referenceId = text("reference-id");
    a.technician = text("technician");
    a.channels = text("channels");
    a.samples = plan["samples"].toInt();
    a.window = plan["window"].toDouble();
    a.settleTimeout = plan["settle-timeout"].toDouble();
    a.asLeft = text("as-left");
    a.adjustLimit = plan["adjust-limit"].isDouble() ? plan["adjust-limit"].toDouble() : std::nan("");
    a.park = plan["park"].toDouble();
}

// The device a port text names: COMn through the port map, or the path itself.
QString DeviceOf(const std::string& port) {
    // Only capital COM followed by nothing but digits goes through the port map. "COM7" becomes
    // the path of port 7, while "COM", "com7", "COM7x" and "/dev/ttyUSB0" are taken as paths just
    // as they are written.
    if (port.size() > 3 && port.compare(0, 3, "COM") == 0 &&
        port.find_first_not_of("0123456789", 3) == std::string::npos)
        return ktr::PortDevicePath(std::stoi(port.substr(3)));
    return QString::fromStdString(port);
}

// An instrument of the plan on the port its adapter is at now: the same adapter (by its by-id name or
// serial number) may be back under another COMn after a replug.
std::string FollowedInstrument(const std::string& text, const QString& identityKey) {
    const ktr::PortIdentity id = ktr::PortIdentity::FromKey(identityKey);
    std::string error;
    const auto target = ins::ParseInstrumentTarget(text, error);
    // Whatever stands in the way, an identity that is not known, a text that does not parse or an
    // adapter that is not found, the plan's own text is returned. The run then tries the port it
    // used before, and opening that port reports the problem if there is one.
    if (!id.Known() || !target) return text;
    ktr::PortWatch watch;
    watch.Rescan();
    const auto port = watch.Find(id);
    if (!port) return text;
    const std::string now = "COM" + std::to_string(*port);
    if (now == target->port) return text;
    std::cerr << "ktr5160-cli: " << target->port << " (" << identityKey.toStdString() << ") is " << now
              << " now" << std::endl;
    // Only the port is exchanged; the profile and a baud rate given with it are carried over.
    // "scpi:COM8@9600" with its adapter now at COM11 becomes "scpi:COM11@9600", and without a baud
    // rate no "@" is added.
    return target->profile + ":" + now + (target->baud ? "@" + std::to_string(*target->baud) : "");
}

// The same value of the plan, however it is written ("1,2" and "1-2"; "20,40" and "20.0,40").
bool SamePlanValue(PlanKind kind, const QJsonValue& kept, const QJsonValue& given) {
    // For the number kinds both texts are empty, as toString() gives nothing for a JSON number.
    // Those cases compare the JSON values themselves.
    const std::string k = kept.toString().toStdString();
    const std::string g = given.toString().toStdString();
    switch (kind) {
        case PlanKind::Free:
            return true;
        case PlanKind::Limit:
            // None (null) is only the same as none.
            if (kept.isNull() || given.isNull()) return kept.isNull() && given.isNull();
            [[fallthrough]];
        case PlanKind::Number:
            // The allowed difference is relative, but never below 1e-9: for a kept tolerance of
            // 0.05 it is 1e-9, for a window of 3600 it is 3.6e-6. This absorbs the rounding of a
            // number written and read back, not a real change such as 0.05 to 0.06.
            return std::abs(kept.toDouble() - given.toDouble()) <=
                   1e-9 * std::max(1.0, std::abs(kept.toDouble()));
        case PlanKind::Text:
            return k == g;
        // Addresses are compared after parsing, not as text. If either side does not parse, the
        // values count as different and the resume is refused.
        case PlanKind::Stations: {
            std::vector<int> a, b;
            std::string error;
            return ktr::bus::ParseStations(k, a, error) && ktr::bus::ParseStations(g, b, error) && a == b;
        }
        // The lists are compared element by element, so the order counts: "0,50" and "50,0" are
        // different plans, because the points are taken in the order given.
        case PlanKind::Points:
            return PointsOf(k) && PointsOf(g) && *PointsOf(k) == *PointsOf(g);
        case PlanKind::Channels:
            return ParseChannels(k) && ParseChannels(g) && *ParseChannels(k) == *ParseChannels(g);
        case PlanKind::Instrument: {
            std::string error;
            const auto a = ins::ParseInstrumentTarget(k, error);
            const auto b = ins::ParseInstrumentTarget(g, error);
            // A text that does not parse as an instrument can only match itself, character for
            // character.
            if (!a || !b) return k == g;
            // The port is left out on purpose, while the baud rate counts, also whether there is
            // one: "scpi:COM8" matches "scpi:COM11" but not "scpi:COM8@9600".
            return a->profile == b->profile && a->baud == b->baud;
        }
    }
    return false;
}

// The plan of the run in runFile, into a: each option left out taken from there, each one given
// checked against it.
std::optional<Failure> TakePlan(const QString& runFile, const RunArgs& given, RunArgs& a) {
    // A run.json that cannot be opened or is not a JSON object ends up as an empty object here,
    // and is then refused below in the same way as one without a plan. The caller's arguments are
    // changed only at the very end, so a refusal leaves them as they were.
    QFile file(runFile);
    const QJsonObject run =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    QJsonObject kept = run["plan"].toObject();
    // A run planned before adjustment limits were kept in its plan adjusted every channel.
    if (!kept.isEmpty() && !kept.contains("adjust-limit")) kept.insert("adjust-limit", QJsonValue());
    const std::string where = runFile.toStdString();
    if (kept.isEmpty())
        return Failure{kExitSession, "run folder error", where + " holds no plan to resume (nothing done)"};
    // Holds defaults for the options left out, so its values mean something only where Given() is
    // true. The loop below looks at that before it compares.
    const QJsonObject asGiven = PlanJson(given);
    QJsonObject plan = kept;
    std::string differ;
    // Goes through all options and gathers the differences instead of stopping at the first, so
    // the user sees them in one message. A tolerance given as 0.2 against a kept 0.1 adds
    // "--tolerance 0.2 (the run's: 0.1)".
    for (const PlanOption& p : kPlanOptions) {
        if (!kept.contains(p.name))
            return Failure{kExitSession, "run folder error",
                           where + ": the plan has no " + p.name + " (nothing done)"};
        if (!Given(given, p.name)) continue;
        if (!SamePlanValue(p.kind, kept[p.name], asGiven[p.name])) {
            const auto shown = [](const QJsonValue& v) {
                return v.isString() ? v.toString().toStdString()
                       : v.isNull() ? std::string()
                                    : QString::number(v.toDouble()).toStdString();
            };
            differ += std::string(differ.empty() ? "" : ", ") + "--" + p.name + " " + shown(asGiven[p.name]) +
                      " (the run's: " + (shown(kept[p.name]).empty() ? "none" : shown(kept[p.name])) + ")";
        }
        // An instrument may be on another port now.
        if (p.kind == PlanKind::Instrument || p.kind == PlanKind::Free) plan[p.name] = asGiven[p.name];
    }
    // An instrument left out is looked for where its adapter is now.
    const QJsonObject identities = run["identities"].toObject();
    // Comes after the loop because only an instrument left out is looked for; one given has
    // already replaced the plan's entry with its own port. An instrument without a kept identity
    // stays on the port in the plan.
    for (const char* instrument : {"source", "reference"})
        if (!Given(given, instrument) && identities.contains(instrument))
            plan[instrument] = QString::fromStdString(FollowedInstrument(
                plan[instrument].toString().toStdString(), identities[instrument].toString()));
    if (!differ.empty())
        return Usage("cal run --resume: " + differ + " differ from the plan in " + where +
                     "; leave them out to take the run's own (nothing done)");
    ArgsOfPlan(plan, a);
    return std::nullopt;
}

// What the run wrote before it stopped, for its last message: a run that wrote is never "nothing done".
std::string WrittenBefore(const cal::RackRun& run) {
    // A unit goes into one list only, and written in part is asked first because it matters more.
    // The text starts with "; " so that it can be added to a message, as in "; before it, station
    // 1, 3 written and read back", and it is empty if no unit was written.
    std::string applied, inPart;
    for (const cal::RackRun::Unit& u : run.Units()) {
        if (u.writtenInPart)
            inPart += (inPart.empty() ? "" : ", ") + std::to_string(u.station);
        else if (u.session.session().written)
            applied += (applied.empty() ? "" : ", ") + std::to_string(u.station);
    }
    std::string out;
    if (!applied.empty()) out += "; before it, station " + applied + " written and read back";
    if (!inPart.empty())
        out += "; station " + inPart +
               " written in part (cal restore RUNDIR/station-<address>.json puts back its as-found values)";
    return out;
}

}  // namespace

// The options write straight into a when the command line is parsed, so a has to live at least
// that long. Numbers and choices are checked during parsing; the texts that hold lists or
// instruments are parsed in RunRack, where those taken from run.json pass through the same code.
CLI::App* AddRun(CLI::App& cal, RunArgs& a) {
    auto* run = cal.add_subcommand(
        "run",
        "calibrate every unit on the line unattended: the source set, the reference read, each point "
        "taken for all units together");
    // The one argument the parser insists on. The rest may be left out on a resume, so RunRack
    // itself asks for those that a new run cannot do without.
    run->add_option("RUNDIR", a.dir, "the run's folder: run.json and station-<address>.json")->required();
    run->add_option("--stations", a.stations, "the units' addresses: 1-8, 1,3,5-7");
    run->add_option("--points", a.points, "the set points in °C, in order: 0,50");
    run->add_option("--source", a.source, "the temperature source, PROFILE:PORT[@BAUD] (ascii:COM7)");
    run->add_option("--reference", a.reference,
                    "the reference thermometer, PROFILE:PORT[@BAUD] (scpi:COM8); left out, the source's own "
                    "reference input, when its profile reads one");
    run->add_option("--procedure", a.procedure, "check, offset, two-point or multi")
        ->check(OneOf({"check", "offset", "two-point", "multi"}))
        ->capture_default_str();
    run->add_option("--tolerance", a.tolerance, "± °C a channel must be within to pass")
        ->check(Decimal(0.001, 10.0, "a tolerance in °C"))
        ->capture_default_str();
    run->add_option("--uncertainty", a.uncertainty, "the reference's expanded uncertainty, °C")
        ->check(Decimal(0.0, 10.0, "an uncertainty in °C"))
        ->capture_default_str();
    run->add_option("--reference-id", a.referenceId, "the reference instrument's name or ID");
    run->add_option("--technician", a.technician, "who runs the calibration");
    run->add_option("--channels", a.channels, "the channels to calibrate: 1-8, 1,3,5-7")
        ->capture_default_str();
    run->add_option("--samples", a.samples, "readings averaged per point")
        ->check(Whole(1, 10000, "a number of readings"))
        ->capture_default_str();
    run->add_option("--window", a.window, "seconds the stability is judged over")
        ->check(Decimal(0.1, 3600.0, "a number of seconds"))
        ->capture_default_str();
    run->add_option("--settle-timeout", a.settleTimeout, "seconds a point may take to settle")
        ->check(Decimal(1.0, 86400.0, "a number of seconds"))
        ->capture_default_str();
    run->add_option("--as-left", a.asLeft, "measure as left at all points or the last")
        ->check(OneOf({"all", "last"}))
        ->capture_default_str();
    // The range bounds the number alone and does not compare it with --tolerance, which may come
    // later on the command line or from run.json.
    run->add_option("--adjust-limit", a.adjustLimit,
                    "± °C, at most the tolerance: a channel whose as-found errors are all within it is not "
                    "adjusted and is decided as found")
        ->check(Decimal(0.0, 10.0, "an adjustment limit in °C"));
    // This range is only a first bound. RunRack also checks the value against the limits in the
    // source's profile, as it does for the points.
    run->add_option("--park", a.park, "where the source is left, °C")
        ->check(Decimal(-50.0, 200.0, "a temperature in °C"))
        ->capture_default_str();
    run->add_flag("--resume", a.resume, "continue the run in RUNDIR from its first unfinished point");
    // Neither this nor --resume is part of the plan: a resume opens the records named in its own
    // call, not those the first call used.
    run->add_option("--db", a.db, "the calibration records (default: KTR5160_DATABASE, else the window's)");
    // Keeps a pointer to each plan option for Given(). The options belong to the CLI11 app, so the
    // app must still exist when RunRack runs.
    for (const PlanOption& p : kPlanOptions) a.given[p.name] = run->get_option(std::string("--") + p.name);
    return run;
}

// The order is part of the behaviour. Whatever can be refused from the arguments and profiles
// alone comes first, then the folder, the records and the ports, then the instruments' identities,
// and only after that are sessions started and the source set. A new check that needs no hardware
// belongs before the folder is made.
int RunRack(const Globals& g, const RunArgs& given) {
    // The plan: as given, or on --resume as run.json holds it, every option given checked against it.
    const QDir dir(QString::fromStdString(given.dir));
    const QString runFile = dir.filePath(QStringLiteral("run.json"));
    // Refuses both mismatches: --resume without a run.json, and a new run in a folder that has
    // one. Without the second, the first writeRun() would replace the plan of a run that could
    // still be resumed.
    if (given.resume != QFileInfo::exists(runFile))
        return Report(
            Failure{
                kExitSession, "run folder error",
                given.dir + (given.resume ? " holds no run.json to resume (nothing done)"
                                          : " holds a run already: --resume continues it (nothing done)")},
            g.json);
    // The working copy, which TakePlan may fill from run.json. The original is kept unchanged
    // beside it as the record of what was asked for in this call.
    RunArgs a = given;
    if (given.resume) {
        if (auto f = TakePlan(runFile, given, a)) return Report(*f, g.json);
    } else {
        // Asked for in a new run only, since a resume has them from its plan. The remaining
        // options have a default or, like --reference, another way to be met.
        for (const char* needed : {"stations", "points", "source", "reference-id", "technician"})
            if (!Given(given, needed))
                return Report(Usage(std::string("cal run: --") + needed + " is required"), g.json);
    }
    cal::RackPlan plan;
    std::string error;
    if (!ktr::bus::ParseStations(a.stations, plan.stations, error))
        return Report(Usage("--stations: " + error), g.json);
    const auto points = PointsOf(a.points);
    if (!points)
        return Report(Usage("--points: a list of temperatures in °C, as 0,50, not " + a.points), g.json);
    plan.pointsC = *points;
    const auto channels = ParseChannels(a.channels);
    if (!channels) return Report(Usage("--channels: 1-8, 1,3,5-7, not " + a.channels), g.json);
    plan.setup.channels = *channels;
    plan.setup.procedure = *cal::ParseProcedure(a.procedure);
    plan.setup.toleranceC = a.tolerance;
    plan.setup.uncertaintyC = a.uncertainty;
    plan.setup.referenceId = a.referenceId;
    plan.setup.technician = a.technician;
    plan.setup.samples = a.samples;
    plan.setup.windowSeconds = a.window;
    plan.settleTimeoutSeconds = a.settleTimeout;
    plan.setup.asLeft = *cal::ParseAsLeftAt(a.asLeft);
    plan.setup.adjustLimitC = a.adjustLimit;
    plan.parkC = a.park;
    // Ten polls per window, but at least one a second: a window of 5 s is polled every 0.5 s, one
    // of 60 s every 1 s.
    plan.pollSeconds = std::min(1.0, a.window / 10.0);
    cal::Refusal setupRefusal = cal::Refusal::None;
    // CheckPlan fills setupRefusal with the exact reason when the fault lies in the calibration
    // setup. Only then is that reason shown; for the other refusals the message is the refusal's
    // own key.
    if (const cal::RackRefusal r = cal::CheckPlan(plan, &setupRefusal); r != cal::RackRefusal::None)
        return Report(
            Usage(std::string("cal run: ") +
                  (r == cal::RackRefusal::Setup ? RefusalText(setupRefusal) : cal::RackRefusalKey(r))),
            g.json);
    const auto sourceTarget = ins::ParseInstrumentTarget(a.source, error);
    if (!sourceTarget) return Report(Usage("--source: " + error), g.json);
    const auto sourceProfile = ktr::LoadProfile(*sourceTarget, ins::Kind::Source, error);
    if (!sourceProfile) return Report(Failure{kExitFile, "profile error", "--source: " + error}, g.json);
    // The reference is a readout of its own, or the source's reference input.
    std::optional<ins::InstrumentTarget> referenceTarget;
    std::optional<ins::Profile> referenceProfile;
    // An empty text means the source's own reference input, which is accepted only if its profile
    // can read one. Target and profile then stay empty, and further down that emptiness makes the
    // source serve as the reference.
    if (!a.reference.empty()) {
        referenceTarget = ins::ParseInstrumentTarget(a.reference, error);
        if (!referenceTarget) return Report(Usage("--reference: " + error), g.json);
        referenceProfile = ktr::LoadProfile(*referenceTarget, ins::Kind::Reference, error);
        if (!referenceProfile)
            return Report(Failure{kExitFile, "profile error", "--reference: " + error}, g.json);
    } else if (!sourceProfile->readReference) {
        return Report(Usage("cal run: --reference is needed: the source's profile (" + sourceProfile->name +
                            ") reads no reference input of its own"),
                      g.json);
    }
    // The parking temperature is checked with the points, because the source is sent there at the
    // end of the run. The commands are composed only to learn whether the value is out of limits,
    // and are thrown away; nothing is open yet.
    std::vector<double> sets = plan.pointsC;
    sets.push_back(plan.parkC);
    for (double c : sets) {
        std::vector<ins::Request> none;
        if (ins::Compose(*sourceProfile, ins::Action::Set, c, none) == ins::Fault::OutOfLimits)
            return Report(Usage("cal run: " + std::to_string(c) + " °C lies outside the source's limits"),
                          g.json);
    }

    // Makes missing parent folders too and succeeds if the folder exists. Coming after the checks
    // above, it leaves no empty folder behind for a plan that was refused.
    if (!QDir().mkpath(dir.path()))
        return Report(Failure{kExitSession, "run folder error", "cannot make " + a.dir}, g.json);

    auto store = OpenRecords(a.db);
    if (auto* f = std::get_if<Failure>(&store)) return Report(*f, g.json);
    // Refers into the variant above, as line does into connected. Both variants have to stay in
    // place until the end of the function, because the journals and drivers work through these
    // references.
    records::Store& records = *std::get<std::unique_ptr<records::Store>>(store);
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& line = *std::get<Connection>(connected).session;

    ktr::InstrumentLine source(*sourceProfile);
    std::unique_ptr<ktr::InstrumentLine> readout;
    if (!source.Open(sourceTarget->port, error))
        return Report(Failure{kExitPort, "port error", "--source: " + error}, g.json);
    if (referenceProfile) {
        readout = std::make_unique<ktr::InstrumentLine>(*referenceProfile);
        if (!readout->Open(referenceTarget->port, error))
            return Report(Failure{kExitPort, "port error", "--reference: " + error}, g.json);
    }
    // Without a readout of its own, the reference is the source's reference input.
    ktr::InstrumentLine& reference = readout ? *readout : source;
    // The source is listed once even when it also serves as the reference, so it is asked for its
    // identity only once.
    std::vector<std::pair<ktr::InstrumentLine*, const char*>> instruments{{&source, "the source"}};
    if (readout) instruments.push_back({readout.get(), "the reference"});
    for (auto [instrument, name] : instruments) {
        // An instrument that does not answer properly ends the command here, before a session is
        // started or the source is given a set point, so the message may say that nothing was
        // done.
        const ins::Answer id = Ask(*instrument, ins::Action::Identity);
        if (id.fault != ins::Fault::None)
            return Report(Failure{ExitOf(id.fault), "instrument error",
                                  std::string(name) + ": " + ins::FaultText(id.fault) + " (nothing done)"},
                          g.json);
    }

    // Each instrument's adapter as it survives a replug, so that a resume finds it under another COMn.
    QJsonObject identities;
    // The reference has a null target when the source does its work, and is skipped. An adapter
    // whose identity is not known gets no entry, and a resume then uses the port written in the
    // plan.
    for (const auto& [name, target] :
         {std::pair{"source", &*sourceTarget}, {"reference", referenceTarget ? &*referenceTarget : nullptr}})
        if (target)
            if (const ktr::PortIdentity id = ktr::IdentityOfDevice(DeviceOf(target->port)); id.Known())
                identities.insert(name, id.Key());

    Progress progress(g.json);
    // A signal stops the run between steps: the source is parked and the run kept, which takes the
    // exchange under way and a set command.
    StopGracefully(kExitFailure, kParkGraceMs);
    SetInterruptNote("the source is parked and the run kept: cal run --resume continues it");
    // Each unit's session: started here, or taken up from its file.
    std::vector<cal::RackRun::Unit> units;
    // Grows together with units, one entry for each unit that takes part. The two are matched by
    // station number, not by position.
    std::vector<Journaled> journals;
    for (const int station : plan.stations) {
        Journaled j;
        j.station = station;
        j.file = dir.filePath(QStringLiteral("station-%1.json").arg(station)).toStdString();
        j.journal = std::make_unique<FileJournal>(&records, j.file);
        // The station's file decides here, not --resume: a station of the plan that has no file is
        // started now, in a resumed run as well.
        if (QFileInfo::exists(QString::fromStdString(j.file))) {
            auto loaded = LoadSession(j.file);
            // A session file that cannot be loaded ends the whole command, whereas below a unit
            // that cannot be started is only dropped and the others go on.
            if (auto* f = std::get_if<Failure>(&loaded)) return Report(*f, g.json);
            const cal::Session& s = std::get<cal::Session>(loaded);
            j.journal->Track(s.id);
            units.push_back({station, cal::Calibration(s)});
        } else {
            // A new session is begun through the same driver that later does the writing, under a
            // fresh UUID. It counts only if the driver reported Started; otherwise the station is
            // added to neither list and the run goes on without it.
            Driven started(&line, station, &records, j.file);
            started.runner.Start(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                                 plan.setup);
            started.Run();
            if (!started.Told(cal::Event::Started)) {
                const auto f = started.FailureOf(j.file);
                progress.Line(
                    QJsonObject{{"station", station},
                                {"state", "dropped"},
                                {"reason", QString::fromStdString(f ? f->message : "not started")}},
                    "station " + std::to_string(station) + ": dropped: " + (f ? f->message : "not started"));
                continue;
            }
            j.journal->Track(started.runner.session().id);
            units.push_back({station, cal::Calibration(started.runner.session())});
        }
        journals.push_back(std::move(j));
    }
    if (units.empty())
        return Report(Failure{kExitNoReply, "no reply", "cal run: no unit answered (nothing done)"}, g.json);

    // Takes over the units; from here on their sessions are read through run.Units(). RackRun does
    // no exchange with the source or the reference in this function: it hands out steps, and the
    // loop below does them.
    cal::RackRun run(plan, std::move(units));
    // Why a unit's apply failed, by station. The Write step fills it, the event handler reads it
    // to explain a dropped unit, and the end of the function reads it for a unit written in part.
    std::map<int, Failure> applyFailures;
    ins::Fault parkFault = ins::Fault::None;  // a unit's apply that did not end in Applied, in its words
    // Saves a unit's session to the records first and then to its file. If the first fails the
    // second is not tried, and why holds the reason of the one that failed. A failure is reported
    // but does not stop the run.
    auto keep = [&](int station) {
        for (const cal::RackRun::Unit& u : run.Units()) {
            if (u.station != station) continue;
            for (Journaled& j : journals) {
                if (j.station != station) continue;
                std::string why;
                if (!j.journal->Commit(u.session.session(), &why) ||
                    !j.journal->Copy(u.session.session(), &why))
                    progress.Line(QJsonObject{{"station", station},
                                              {"state", "not-kept"},
                                              {"reason", QString::fromStdString(why)}},
                                  "station " + std::to_string(station) + ": not kept: " + why);
            }
        }
    };
    // Writes run.json anew from the present state: before the first step, after each point taken
    // and after the loop. The plan is written from a, so a changed port, settle time-out or
    // parking temperature given on a resume becomes the run's own.
    auto writeRun = [&] {
        QJsonArray stations;
        for (const cal::RackRun::Unit& u : run.Units())
            stations.append(QJsonObject{{"station", u.station},
                                        {"session", QString::fromStdString(u.session.session().id)},
                                        {"dropped", u.dropped},
                                        {"points", u.session.Count().asFoundPoints},
                                        {"as_left", u.session.Count().asLeftPoints}});
        QJsonArray pts;
        for (double c : plan.pointsC) pts.append(c);
        const QJsonObject o{{"plan", PlanJson(a)},
                            {"points", pts},
                            {"procedure", QString::fromStdString(a.procedure)},
                            {"source", QString::fromStdString(a.source)},
                            {"reference", QString::fromStdString(a.reference)},
                            {"park", plan.parkC},
                            {"stations", stations},
                            {"fault", cal::RackFaultKey(run.Fault())},
                            {"instrument_fault", ins::FaultKey(run.InstrumentFault())},
                            {"identities", identities},
                            // Done, and not cut short: a run that ended on a fault is there to resume.
                            {"finished", run.Finished() && run.Fault() == cal::RackFault::None}};
        records::WriteWhole(runFile, QJsonDocument(o).toJson());
    };
    QElapsedTimer clock;
    clock.start();
    // Has to be set before the loop starts, or the first events would be lost. It refers to locals
    // of this function, so it must not be called after they are gone.
    run.onEvent = [&](const cal::RackEvent& e) {
        // Points count from 0 inside and from 1 in the output: index 0 reads "point 1 as found".
        // The text is made for every event but used only by those that concern a point.
        const std::string pointText = "point " + std::to_string(e.point + 1) +
                                      (e.phase == cal::Phase::AsLeft ? " as left" : " as found");
        switch (e.kind) {
            case cal::RackEvent::Kind::PointBegun:
                // The time left is rounded in the JSON form and cut to whole seconds in the text,
                // so 89.6 s shows as 90 in one and 89 in the other.
                progress.Line(QJsonObject{{"point", e.point + 1},
                                          {"phase", e.phase == cal::Phase::AsLeft ? "as_left" : "as_found"},
                                          {"state", "begun"},
                                          {"seconds_left", std::round(run.SecondsLeft(Now(clock)))}},
                              pointText + ": source set to " + std::to_string(plan.pointsC[e.point]) +
                                  " °C, about " +
                                  std::to_string(static_cast<int>(run.SecondsLeft(Now(clock)))) + " s left");
                break;
            case cal::RackEvent::Kind::PointTaken:
                // The sessions are saved before run.json, which holds their point counts, so that
                // its counts are not written ahead of the station files. Units dropped earlier are
                // passed over, as they were saved when they were dropped.
                for (const cal::RackRun::Unit& u : run.Units())
                    if (!u.dropped) keep(u.station);
                writeRun();
                progress.Line(QJsonObject{{"point", e.point + 1},
                                          {"state", "taken"},
                                          {"reference", e.referenceC},
                                          {"reference_stddev", e.referenceScatterC}},
                              pointText + ": taken at reference " + std::to_string(e.referenceC) +
                                  " °C (stddev " + std::to_string(e.referenceScatterC) + ")");
                break;
            case cal::RackEvent::Kind::UnitDropped: {
                // Saved at this moment because PointTaken leaves dropped units out; what the unit
                // has measured so far would otherwise miss its last save.
                keep(e.station);
                const auto f = applyFailures.find(e.station);
                // The most exact reason wins: the failure of the unit's apply, then the refusal in
                // the event, and only if there is neither, that it stopped answering.
                const std::string why = f != applyFailures.end()          ? f->second.message
                                        : e.refusal != cal::Refusal::None ? RefusalText(e.refusal)
                                                                          : "it stopped answering";
                QJsonObject o{{"station", e.station},
                              {"state", "dropped"},
                              {"outcome", static_cast<int>(e.outcome)},
                              {"refusal", cal::RefusalKey(e.refusal)},
                              {"reason", QString::fromStdString(why)}};
                if (f != applyFailures.end()) o.insert("exit", f->second.exitCode);
                progress.Line(o, "station " + std::to_string(e.station) + ": dropped (" + why + ")");
                break;
            }
            case cal::RackEvent::Kind::UnitDecided:
                keep(e.station);
                progress.Line(QJsonObject{{"station", e.station}, {"state", "decided"}},
                              "station " + std::to_string(e.station) + ": decided");
                break;
            case cal::RackEvent::Kind::Failed:
                progress.Line(
                    QJsonObject{{"state", "failed"},
                                {"fault", cal::RackFaultKey(e.fault)},
                                {"instrument_fault", ins::FaultKey(e.instrument)}},
                    std::string("run stopped: ") + cal::RackFaultKey(e.fault) +
                        (e.instrument != ins::Fault::None ? ": " + ins::FaultText(e.instrument) : ""));
                break;
            // Raised for both outcomes of parking; the instrument fault in the event tells them
            // apart. A failure is worth its own line, since the source may still be at the last
            // point's temperature.
            case cal::RackEvent::Kind::Parked:
                if (e.instrument != ins::Fault::None) {
                    progress.Line(QJsonObject{{"state", "not-parked"},
                                              {"park", plan.parkC},
                                              {"instrument_fault", ins::FaultKey(e.instrument)}},
                                  "the source could not be parked: " + ins::FaultText(e.instrument));
                    break;
                }
                progress.Line(QJsonObject{{"state", "parked"}, {"park", plan.parkC}},
                              "source parked at " + std::to_string(plan.parkC) + " °C");
                break;
            case cal::RackEvent::Kind::SourceReached:
                progress.Line(QJsonObject{{"state", "source-settled"}},
                              pointText + ": the source has settled");
                break;
            case cal::RackEvent::Kind::ReferenceStable:
                progress.Line(QJsonObject{{"state", "reference-stable"}},
                              pointText + ": the reference is stable");
                break;
            case cal::RackEvent::Kind::UnitsStable:
                progress.Line(QJsonObject{{"state", "units-stable"}},
                              pointText + ": every unit is stable, sampling");
                break;
        }
    };

    // Written before the first step, so that even a run cut off during its first point leaves a
    // plan for --resume to find.
    writeRun();
    for (;;) {
        // Stopping does not leave the loop. RackRun is told, and Next() is asked again until it
        // says Done, which gives it the chance to hand out the Park step first. While the signal
        // stands, Stop() is called on every pass and has to bear being repeated.
        if (Interrupted()) run.Stop();
        const cal::RackStep step = run.Next(Now(clock));
        if (step.kind == cal::RackStep::Kind::Done) break;
        switch (step.kind) {
            case cal::RackStep::Kind::SetSource:
                run.SourceSet(Now(clock), Ask(source, ins::Action::Set, step.valueC).fault);
                break;
            case cal::RackStep::Kind::Park:
                // The fault is kept as well as reported, because the final message of a stopped
                // run must say whether the source was parked or has to be set by hand.
                parkFault = Ask(source, ins::Action::Set, step.valueC).fault;
                run.Parked(parkFault);
                break;
            case cal::RackStep::Kind::Wait:
                // The comma makes the event processing and the sleep one statement, so both belong
                // to the loop. The wait also ends on a signal, and the next pass of the outer loop
                // then stops the run.
                while (Now(clock) < step.untilSeconds && !Interrupted())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs),
                        QThread::msleep(kSliceMs);
                break;
            case cal::RackStep::Kind::Poll: {
                cal::RackPoll poll;
                // Both times are taken once, before the instruments and units are read in turn.
                // Every sample of this poll therefore carries the same time, although the last
                // unit is read somewhat later than the first.
                poll.seconds = Now(clock);
                poll.wallMs = QDateTime::currentMSecsSinceEpoch();
                poll.source = Ask(source, ins::Action::ReadTemperature);
                poll.reference = Ask(reference, ins::Action::ReadReference);
                // Asked only of a source whose profile has a stability query; otherwise the field
                // keeps its initial value.
                if (sourceProfile->stability) poll.sourceStability = Ask(source, ins::Action::Stability);
                for (const int station : run.Polling()) {
                    LineDevice device(&line, station);
                    cal::UnitReading r;
                    r.station = station;
                    std::vector<ktr::Reading> readings;
                    // Temperatures first, then resistances, gathered into one list. If the first
                    // read fails the second is skipped, which saves waiting twice on a silent unit
                    // and keeps the first outcome.
                    for (ktr::Quantity q : {ktr::Quantity::Temperatures, ktr::Quantity::Resistances}) {
                        if (r.outcome != ktr::Outcome::Good) break;
                        device.Read(q, [&](const cal::ReadEnd& end) {
                            r.outcome = end.outcome;
                            readings.insert(readings.end(), end.readings.begin(), end.readings.end());
                        });
                        device.Run([] { return false; });
                    }
                    // Built from whatever was read, even after a failed read. The outcome travels
                    // beside it in r, so RackRun can tell an incomplete sample from a good one.
                    r.sample = cal::SampleFrom(poll.seconds, poll.wallMs, readings);
                    poll.units.push_back(r);
                }
                // Handed over only when all units have been read, so that RackRun judges the
                // source, the reference and the units on the same poll.
                run.Polled(poll);
                break;
            }
            case cal::RackStep::Kind::Write: {
                // The unit's apply is the calibration driver's, as cal apply's: the check before, the
                // writes that differ, each read back, every write traced in its session.
                Journaled& j = *std::find_if(journals.begin(), journals.end(),
                                             [&](const Journaled& k) { return k.station == step.station; });
                // Both searches are used without a check for the end, which holds because each
                // unit was given its journal at the start and the step names one of these units.
                // The reference points into run, so it is used before Applied() hands over the new
                // session.
                const cal::Session& held =
                    std::find_if(run.Units().begin(), run.Units().end(), [&](const auto& u) {
                        return u.station == step.station;
                    })->session.session();
                Driven driven(&line, step.station, &records, j.file);
                driven.journal.Track(held.id);
                cal::Report end;
                // The starting value is deliberately not a success: if the driver refuses or gives
                // no other report, RackRun is told NotKept rather than something that could pass
                // for Applied.
                end.event = cal::Event::NotKept;
                // A session taken up from its file has its unit's ID read before anything is written.
                end.refusal = driven.runner.Take(held, false);
                // Apply is asked for only if the session was accepted, and the driver runs only if
                // neither call was refused. A refusal from either ends up in the same place.
                if (end.refusal == cal::Refusal::None) end.refusal = driven.runner.Apply();
                if (end.refusal == cal::Refusal::None) {
                    // Replaced only while the driver runs: during the writes, the usual note that
                    // the run is kept would hide that a unit may hold a mix of old and new values.
                    // The usual note is put back right afterwards.
                    SetInterruptNote(
                        "a unit's offsets and B values may have been written in part: cal restore "
                        "RUNDIR/station-<address>.json puts back its as-found values");
                    driven.Run();
                    SetInterruptNote("the source is parked and the run kept: cal run --resume continues it");
                    // The first report that is not NotKept gives the result. Trouble with saving
                    // may be reported before it, and must not hide how the writing itself ended.
                    for (const cal::Report& r : driven.reports)
                        if (r.event != cal::Event::NotKept) {
                            end = r;
                            break;
                        }
                }
                // Has to be done before Applied() below, because the handler for a dropped unit
                // looks the reason up in this map. A refusal comes before the driver's own
                // failure; with neither, no entry is made.
                if (end.refusal != cal::Refusal::None)
                    applyFailures[step.station] = RefusalFailure(j.file, end.refusal);
                else if (auto f = driven.FailureOf(j.file))
                    applyFailures[step.station] = *f;
                // The driver kept the session meanwhile: the run's journal goes on from there.
                const cal::Session after = driven.runner.session();
                j.journal->Track(after.id);
                // Gives RackRun the session as the driver left it, with the writes it traced.
                // Without this the run would go on from the older copy, and the next keep() would
                // save that one.
                run.Applied(step.station, after, end);
                break;
            }
            // The loop has already been left for this kind; the case is here so that the switch
            // names every step.
            case cal::RackStep::Kind::Done:
                break;
        }
    }
    // Puts the outcome on file, the fault or the finished mark, before any of the messages below.
    writeRun();

    if (run.Fault() != cal::RackFault::None) {
        const bool inPart = std::any_of(run.Units().begin(), run.Units().end(),
                                        [](const cal::RackRun::Unit& u) { return u.writtenInPart; });
        // A unit written in part outranks the cause of the stop, since it needs someone to act on
        // it. After that the run's own faults have their codes, and what is left is taken from the
        // instrument's fault.
        const int exit = inPart                                            ? kExitPartial
                         : run.Fault() == cal::RackFault::Stopped          ? kExitFailure
                         : run.Fault() == cal::RackFault::UnitsNeverStable ? kExitUnsettled
                         : run.Fault() == cal::RackFault::NoUnitsLeft      ? kExitNoReply
                         : run.Fault() == cal::RackFault::LineLost         ? kExitPort
                                                                           : ExitOf(run.InstrumentFault());
        // An instrument's fault is the most exact reason and comes first. The last text, the
        // signal, is reached only when none of the others fits.
        const std::string why =
            run.InstrumentFault() != ins::Fault::None    ? ins::FaultText(run.InstrumentFault())
            : run.Fault() == cal::RackFault::LineLost    ? "the transmitters' port was lost (" + g.port + ")"
            : run.Fault() == cal::RackFault::NoUnitsLeft ? "every unit was dropped"
            : run.Fault() == cal::RackFault::UnitsNeverStable
                ? "a unit's channels did not settle within the settle time-out"
                : "stopped by a signal";
        // True when a port went away, be it the units' line or an instrument's. The advice to
        // resume then adds "once it is back", as resuming sooner would only fail again.
        const bool away =
            run.Fault() == cal::RackFault::LineLost || run.InstrumentFault() == ins::Fault::PortFailed;
        const std::string parked =
            parkFault == ins::Fault::None
                ? "the source is parked"
                : "the source could not be parked (" + ins::FaultText(parkFault) + "): set it by hand";
        return Report(Failure{exit, "run stopped",
                              std::string("cal run: ") + cal::RackFaultKey(run.Fault()) + ": " + why + "; " +
                                  parked + ", nothing more was written" + WrittenBefore(run) +
                                  "; cal run --resume continues" + (away ? " once it is back" : "")},
                      g.json);
    }
    // Reached only by a run that ended without a fault. Both flags gather over all units and
    // choose the exit code at the end.
    bool failed = false;
    bool dropped = false;
    QJsonArray results;
    for (const cal::RackRun::Unit& u : run.Units()) {
        const cal::Session& s = u.session.session();
        QJsonObject channelsJson;
        QJsonArray kept;
        std::string keptText;
        // An unfinished unit has no final decision to show, so its channels are judged below from
        // the points it has: as found for a check, as left for the other procedures.
        const bool finished = s.state == cal::SessionState::Finished;
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            if (!plan.setup.channels[ch]) continue;
            // A finished session's own decision: a channel the adjustment limit kept is decided as found.
            const cal::Decision d =
                finished ? s.asLeftDecision[ch]
                         : u.session.PhaseDecision(s.setup.procedure == cal::Procedure::CheckOnly
                                                       ? cal::Phase::AsFound
                                                       : cal::Phase::AsLeft,
                                                   ch);
            // A session may have no proposal, hence the test before looking into it. The channels
            // found here are listed as not adjusted, in addition to their decision.
            if (s.proposal && (*s.proposal)[ch].fault == cal::ChannelFault::WithinAdjustLimit) {
                kept.append(QStringLiteral("CH%1").arg(ch + 1));
                keptText += (keptText.empty() ? "" : ", ") + std::string("CH") + std::to_string(ch + 1);
            }
            // Only a clear Fail counts. A channel that is neither passed nor failed is shown as
            // indeterminate and leaves the exit code alone, while a failed channel counts even on
            // a unit that was dropped.
            failed = failed || d == cal::Decision::Fail;
            channelsJson.insert(QStringLiteral("CH%1").arg(ch + 1), d == cal::Decision::Pass ? "pass"
                                                                    : d == cal::Decision::Fail
                                                                        ? "fail"
                                                                        : "indeterminate");
        }
        dropped = dropped || s.state != cal::SessionState::Finished;
        // Each point at the reference as it read, with the reference's own scatter over it (its share of
        // the uncertainty): a reference's error is never hidden.
        QJsonArray pointsJson;
        // Points of both phases are listed in the order the session holds them. A scatter that is
        // not finite is written as null, because JSON has no number for it.
        for (const cal::Point& p : s.points)
            pointsJson.append(QJsonObject{
                {"phase", p.phase == cal::Phase::AsLeft ? "as_left" : "as_found"},
                {"reference", p.referenceC},
                {"reference_stddev",
                 std::isfinite(p.referenceStddevC) ? QJsonValue(p.referenceStddevC) : QJsonValue()}});
        results.append(QJsonObject{{"station", u.station},
                                   {"state", s.state == cal::SessionState::Finished ? "finished" : "dropped"},
                                   {"session", QString::fromStdString(s.id)},
                                   {"points", pointsJson},
                                   {"channels", channelsJson},
                                   {"not_adjusted", kept}});
        if (!g.json)
            std::cout << "station " << u.station << ": "
                      << (s.state == cal::SessionState::Finished ? "finished" : "dropped")
                      << (keptText.empty() ? ""
                                           : "; " + keptText + " within the adjustment limit, not adjusted")
                      << "\n";
    }
    // With --json the results of all units come as one document after the loop, while the text
    // form has printed its line per station already. Either way they are out before a partial
    // write is reported.
    if (g.json) PrintJson(QJsonObject{{"run", QString::fromStdString(a.dir)}, {"units", results}});
    // A unit written in part is left between its as-found and its new registers: that comes first.
    for (const cal::RackRun::Unit& u : run.Units())
        if (u.writtenInPart) {
            const auto f = applyFailures.find(u.station);
            return Report(Failure{kExitPartial, "partial write",
                                  "cal run: station " + std::to_string(u.station) + ": " +
                                      (f != applyFailures.end() ? f->second.message : "written in part")},
                          g.json);
        }
    // A failed channel outranks a dropped unit: with station 1 failing and station 3 dropped the
    // code is kExitCalFail. kExitOk needs every unit in the run finished and no channel failed.
    return failed ? kExitCalFail : dropped ? kExitNoReply : kExitOk;
}

}  // namespace cli
