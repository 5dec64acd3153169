#include "cli/cal_run.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUuid>
#include <cmath>
#include <iostream>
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

namespace cli {

namespace {

constexpr int kSliceMs = 20;
constexpr int kParkGraceMs = 15000;

std::optional<std::array<bool, cal::kChannels>> ChannelsOf(const std::string& text) {
    std::array<bool, cal::kChannels> chosen{};
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        auto digit = [](const std::string& s) {
            return s.size() == 1 && s[0] >= '1' && s[0] <= '8' ? s[0] - '0' : 0;
        };
        const int first = digit(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : digit(item.substr(dash + 1));
        if (first == 0 || last < first) return std::nullopt;
        for (int c = first; c <= last; ++c) chosen[c - 1] = true;
        at = comma + 1;
    }
    return chosen;
}

std::optional<std::vector<double>> PointsOf(const std::string& text) {
    std::vector<double> points;
    std::size_t at = 0;
    while (at <= text.size()) {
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

double Now(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// One instrument action, waited for in the event loop.
ins::Answer Ask(ktr::InstrumentLine& line, ins::Action action, double value = 0.0) {
    std::optional<ins::Answer> answer;
    line.Do(action, value, [&](const ins::Answer& a) { answer = a; });
    while (!answer) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, kSliceMs);
    return *answer;
}

int ExitOf(ins::Fault fault) {
    switch (fault) {
        case ins::Fault::Silent:
            return kExitNoReply;
        case ins::Fault::Garbage:
            return kExitBadReply;
        case ins::Fault::OutOfLimits:
            return kExitUsage;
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
    std::string file;
    std::unique_ptr<FileJournal> journal;
};

class Progress {
  public:
    explicit Progress(bool json) : m_json(json) {}
    void Line(const QJsonObject& o, const std::string& text) {
        if (m_json)
            std::cerr << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << std::endl;
        else
            std::cerr << text << std::endl;
    }

  private:
    bool m_json;
};

}  // namespace

CLI::App* AddRun(CLI::App& cal, RunArgs& a) {
    auto* run = cal.add_subcommand(
        "run",
        "calibrate every unit on the line unattended: the source set, the reference read, each point "
        "taken for all units together");
    run->add_option("RUNDIR", a.dir, "the run's folder: run.json and station-<address>.json")->required();
    run->add_option("--stations", a.stations, "the units' addresses: 1-8, 1,3,5-7")->required();
    run->add_option("--points", a.points, "the set points in °C, in order: 0,50")->required();
    run->add_option("--source", a.source, "the temperature source, PROFILE:PORT[@BAUD] (ascii:COM7)")
        ->required();
    run->add_option("--reference", a.reference, "the reference thermometer, PROFILE:PORT[@BAUD] (scpi:COM8)")
        ->required();
    run->add_option("--procedure", a.procedure, "check, offset, two-point or multi")
        ->check(OneOf({"check", "offset", "two-point", "multi"}))
        ->capture_default_str();
    run->add_option("--tolerance", a.tolerance, "± °C a channel must be within to pass")
        ->check(Decimal(0.001, 10.0, "a tolerance in °C"))
        ->capture_default_str();
    run->add_option("--uncertainty", a.uncertainty, "the reference's expanded uncertainty, °C")
        ->check(Decimal(0.0, 10.0, "an uncertainty in °C"))
        ->capture_default_str();
    run->add_option("--reference-id", a.referenceId, "the reference instrument's name or ID")->required();
    run->add_option("--technician", a.technician, "who runs the calibration")->required();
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
    run->add_option("--park", a.park, "where the source is left, °C")
        ->check(Decimal(-50.0, 200.0, "a temperature in °C"))
        ->capture_default_str();
    run->add_flag("--resume", a.resume, "continue the run in RUNDIR from its first unfinished point");
    run->add_option("--db", a.db, "the calibration records (default: KTR5160_DATABASE, else the window's)");
    return run;
}

int RunRack(const Globals& g, const RunArgs& a) {
    // The plan, all of it checked before anything is opened.
    cal::RackPlan plan;
    std::string error;
    if (!ktr::bus::ParseStations(a.stations, plan.stations, error))
        return Report(Usage("--stations: " + error), g.json);
    const auto points = PointsOf(a.points);
    if (!points)
        return Report(Usage("--points: a list of temperatures in °C, as 0,50, not " + a.points), g.json);
    plan.pointsC = *points;
    const auto channels = ChannelsOf(a.channels);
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
    plan.asLeft = a.asLeft == "all" ? cal::AsLeftAt::All : cal::AsLeftAt::Last;
    plan.parkC = a.park;
    plan.pollSeconds = std::min(1.0, a.window / 10.0);
    cal::Refusal setupRefusal = cal::Refusal::None;
    if (const cal::RackRefusal r = cal::CheckPlan(plan, &setupRefusal); r != cal::RackRefusal::None)
        return Report(
            Usage(std::string("cal run: ") +
                  (r == cal::RackRefusal::Setup ? RefusalText(setupRefusal) : cal::RackRefusalKey(r))),
            g.json);
    const auto sourceSpec = ins::ParseInstrumentTarget(a.source, error);
    if (!sourceSpec) return Report(Usage("--source: " + error), g.json);
    const auto referenceSpec = ins::ParseInstrumentTarget(a.reference, error);
    if (!referenceSpec) return Report(Usage("--reference: " + error), g.json);
    const auto sourceProfile = ktr::LoadProfile(*sourceSpec, ins::Kind::Source, error);
    if (!sourceProfile) return Report(Failure{kExitFile, "profile error", "--source: " + error}, g.json);
    const auto referenceProfile = ktr::LoadProfile(*referenceSpec, ins::Kind::Reference, error);
    if (!referenceProfile)
        return Report(Failure{kExitFile, "profile error", "--reference: " + error}, g.json);
    std::vector<double> sets = plan.pointsC;
    sets.push_back(plan.parkC);
    for (double c : sets) {
        std::vector<ins::Request> none;
        if (ins::Compose(*sourceProfile, ins::Action::Set, c, none) == ins::Fault::OutOfLimits)
            return Report(Usage("cal run: " + std::to_string(c) + " °C lies outside the source's limits"),
                          g.json);
    }

    // RUNDIR: a new run needs an empty folder; --resume a run's.
    const QDir dir(QString::fromStdString(a.dir));
    const QString runFile = dir.filePath(QStringLiteral("run.json"));
    if (a.resume != QFileInfo::exists(runFile))
        return Report(
            Failure{kExitSession, "run folder error",
                    a.dir + (a.resume ? " holds no run.json to resume (nothing done)"
                                      : " holds a run already: --resume continues it (nothing done)")},
            g.json);
    if (!QDir().mkpath(dir.path()))
        return Report(Failure{kExitSession, "run folder error", "cannot make " + a.dir}, g.json);

    auto store = OpenRecords(a.db);
    if (auto* f = std::get_if<Failure>(&store)) return Report(*f, g.json);
    records::Store& records = *std::get<std::unique_ptr<records::Store>>(store);
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& line = *std::get<Connection>(connected).session;

    ktr::InstrumentLine source(*sourceProfile);
    ktr::InstrumentLine reference(*referenceProfile);
    if (!source.Open(sourceSpec->port, error))
        return Report(Failure{kExitPort, "port error", "--source: " + error}, g.json);
    if (!reference.Open(referenceSpec->port, error))
        return Report(Failure{kExitPort, "port error", "--reference: " + error}, g.json);
    for (auto [instrument, name] : {std::pair{&source, "the source"}, {&reference, "the reference"}}) {
        const ins::Answer id = Ask(*instrument, ins::Action::Identity);
        if (id.fault != ins::Fault::None)
            return Report(Failure{ExitOf(id.fault), "instrument error",
                                  std::string(name) + ": " + ins::FaultText(id.fault) + " (nothing done)"},
                          g.json);
    }

    Progress progress(g.json);
    // A signal stops the run between steps: the source is parked and the run kept, which takes the
    // exchange under way and a set command.
    StopGracefully(kExitFailure, kParkGraceMs);
    SetInterruptNote("the source is parked and the run kept: cal run --resume continues it");
    // Each unit's session: started here, or taken up from its file.
    std::vector<cal::RackRun::Unit> units;
    std::vector<Journaled> journals;
    for (const int station : plan.stations) {
        Journaled j;
        j.station = station;
        j.file = dir.filePath(QStringLiteral("station-%1.json").arg(station)).toStdString();
        j.journal = std::make_unique<FileJournal>(&records, j.file);
        if (QFileInfo::exists(QString::fromStdString(j.file))) {
            auto loaded = LoadSession(j.file);
            if (auto* f = std::get_if<Failure>(&loaded)) return Report(*f, g.json);
            const cal::Session& s = std::get<cal::Session>(loaded);
            j.journal->Track(s.id);
            units.push_back({station, cal::Calibration(s)});
        } else {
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

    cal::RackRun run(plan, std::move(units));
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
        const QJsonObject o{{"points", pts},
                            {"procedure", QString::fromStdString(a.procedure)},
                            {"source", QString::fromStdString(a.source)},
                            {"reference", QString::fromStdString(a.reference)},
                            {"park", plan.parkC},
                            {"stations", stations},
                            {"fault", cal::RackFaultKey(run.Fault())},
                            {"instrument_fault", ins::FaultKey(run.InstrumentFault())},
                            {"finished", run.Finished()}};
        records::WriteWhole(runFile, QJsonDocument(o).toJson());
    };
    QElapsedTimer clock;
    clock.start();
    run.onEvent = [&](const cal::RackEvent& e) {
        const std::string pointText = "point " + std::to_string(e.point + 1) +
                                      (e.phase == cal::Phase::AsLeft ? " as left" : " as found");
        switch (e.kind) {
            case cal::RackEvent::Kind::PointBegun:
                progress.Line(QJsonObject{{"point", e.point + 1},
                                          {"phase", e.phase == cal::Phase::AsLeft ? "as_left" : "as_found"},
                                          {"state", "begun"},
                                          {"seconds_left", std::round(run.SecondsLeft(Now(clock)))}},
                              pointText + ": source set to " + std::to_string(plan.pointsC[e.point]) +
                                  " °C, about " +
                                  std::to_string(static_cast<int>(run.SecondsLeft(Now(clock)))) + " s left");
                break;
            case cal::RackEvent::Kind::PointTaken:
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
            case cal::RackEvent::Kind::UnitDropped:
                keep(e.station);
                progress.Line(
                    QJsonObject{{"station", e.station},
                                {"state", "dropped"},
                                {"outcome", static_cast<int>(e.outcome)},
                                {"refusal", cal::RefusalKey(e.refusal)}},
                    "station " + std::to_string(e.station) + ": dropped (" +
                        (e.refusal != cal::Refusal::None ? RefusalText(e.refusal) : "it stopped answering") +
                        ")");
                break;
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
            case cal::RackEvent::Kind::Parked:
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

    writeRun();
    for (;;) {
        if (Interrupted()) run.Stop();
        const cal::RackStep step = run.Next(Now(clock));
        if (step.kind == cal::RackStep::Kind::Done) break;
        switch (step.kind) {
            case cal::RackStep::Kind::SetSource:
                run.SourceSet(Now(clock), Ask(source, ins::Action::Set, step.valueC).fault);
                break;
            case cal::RackStep::Kind::Park:
                run.Parked(Ask(source, ins::Action::Set, step.valueC).fault);
                break;
            case cal::RackStep::Kind::Wait:
                while (Now(clock) < step.untilSeconds && !Interrupted())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs),
                        QThread::msleep(kSliceMs);
                break;
            case cal::RackStep::Kind::Poll: {
                cal::RackPoll poll;
                poll.seconds = Now(clock);
                poll.wallMs = QDateTime::currentMSecsSinceEpoch();
                poll.source = Ask(source, ins::Action::ReadTemperature);
                poll.reference = Ask(reference, ins::Action::ReadReference);
                for (const int station : run.Polling()) {
                    LineDevice device(&line, station);
                    cal::UnitReading r;
                    r.station = station;
                    std::vector<ktr::Reading> readings;
                    for (ktr::Quantity q : {ktr::Quantity::Temperatures, ktr::Quantity::Resistances}) {
                        if (r.outcome != ktr::Outcome::Good) break;
                        device.Read(q, [&](const cal::ReadEnd& end) {
                            r.outcome = end.outcome;
                            readings.insert(readings.end(), end.readings.begin(), end.readings.end());
                        });
                        device.Run([] { return false; });
                    }
                    r.sample = cal::SampleFrom(poll.seconds, poll.wallMs, readings);
                    poll.units.push_back(r);
                }
                run.Polled(poll);
                break;
            }
            case cal::RackStep::Kind::Write: {
                LineDevice device(&line, step.station);
                ktr::Outcome outcome = ktr::Outcome::Good;
                for (const cal::RegisterWrite& w : step.writes) {
                    device.Write(w, [&](const cal::WriteEnd& end) { outcome = end.outcome; });
                    device.Run([] { return false; });
                    if (outcome != ktr::Outcome::Good) break;
                }
                cal::Settings held{};
                for (ktr::Quantity q : {ktr::Quantity::Offsets, ktr::Quantity::BValues}) {
                    if (outcome != ktr::Outcome::Good) break;
                    device.Read(q, [&](const cal::ReadEnd& end) {
                        outcome = end.outcome;
                        if (end.readings.size() < cal::kChannels) outcome = ktr::Outcome::Mismatch;
                        for (std::size_t k = 0; k < cal::kChannels && k < end.readings.size(); ++k)
                            (q == ktr::Quantity::Offsets ? held[k].offsetCenti : held[k].bKelvin) =
                                static_cast<int>(end.readings[k].raw);
                    });
                    device.Run([] { return false; });
                }
                run.Written(step.station, outcome, held);
                break;
            }
            case cal::RackStep::Kind::Done:
                break;
        }
    }
    writeRun();

    if (run.Fault() != cal::RackFault::None) {
        const int exit = run.Fault() == cal::RackFault::Stopped            ? kExitFailure
                         : run.Fault() == cal::RackFault::UnitsNeverStable ? kExitUnsettled
                         : run.Fault() == cal::RackFault::NoUnitsLeft      ? kExitNoReply
                                                                           : ExitOf(run.InstrumentFault());
        const std::string why = run.InstrumentFault() != ins::Fault::None
                                    ? ins::FaultText(run.InstrumentFault())
                                    : cal::RackFaultKey(run.Fault());
        return Report(
            Failure{exit, "run stopped",
                    std::string("cal run: ") + cal::RackFaultKey(run.Fault()) + ": " + why +
                        "; the source is parked, nothing more was written, cal run --resume continues"},
            g.json);
    }
    bool failed = false;
    bool dropped = false;
    QJsonArray results;
    for (const cal::RackRun::Unit& u : run.Units()) {
        const cal::Session& s = u.session.session();
        QJsonObject channelsJson;
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            if (!plan.setup.channels[ch]) continue;
            const cal::Decision d = u.session.PhaseDecision(
                s.setup.procedure == cal::Procedure::CheckOnly ? cal::Phase::AsFound : cal::Phase::AsLeft,
                ch);
            failed = failed || d == cal::Decision::Fail;
            channelsJson.insert(QStringLiteral("CH%1").arg(ch + 1), d == cal::Decision::Pass ? "pass"
                                                                    : d == cal::Decision::Fail
                                                                        ? "fail"
                                                                        : "indeterminate");
        }
        dropped = dropped || s.state != cal::SessionState::Finished;
        results.append(QJsonObject{{"station", u.station},
                                   {"state", s.state == cal::SessionState::Finished ? "finished" : "dropped"},
                                   {"channels", channelsJson}});
        if (!g.json)
            std::cout << "station " << u.station << ": "
                      << (s.state == cal::SessionState::Finished ? "finished" : "dropped") << "\n";
    }
    if (g.json) PrintJson(QJsonObject{{"run", QString::fromStdString(a.dir)}, {"units", results}});
    return failed ? kExitCalFail : dropped ? kExitNoReply : kExitOk;
}

}  // namespace cli
