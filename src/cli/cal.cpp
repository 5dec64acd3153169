// cal: a calibration session on one transmitter, step by step, kept in a SESSION file: start (identity
// and as-found registers), point (a reference temperature, measured once stable), solve, apply, restore.
#include <QDateTime>
#include <QFileInfo>
#include <QUuid>
#include <iostream>
#include <memory>

#include "cli/cal_device.h"
#include "cli/cal_file.h"
#include "cli/cal_measure.h"
#include "cli/cal_output.h"
#include "cli/cal_steps.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "transmitter/device_lists.h"

namespace cli {

namespace {

struct StartArgs {
    std::string file;
    std::string channels = "1-8";
    std::string procedure = "check";
    double tolerance = 0.05;
    std::string referenceId;
    double uncertainty = 0.0;
    std::string technician;
    int samples = 10;
    double window = 30.0;
};

// "1-8", "1,3,5-7", "4": the channels chosen; nullopt for anything else.
std::optional<std::array<bool, cal::kChannels>> ParseChannels(const std::string& text) {
    std::array<bool, cal::kChannels> chosen{};
    std::size_t at = 0;
    bool any = false;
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
        any = true;
        at = comma + 1;
    }
    if (!any) return std::nullopt;
    return chosen;
}

CLI::Validator ChannelList() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (ParseChannels(text)) return std::string();
            return "channels from 1 to 8, as a list or ranges (1-8, 1,3,5-7), not " + text;
        },
        "LIST");
}

std::string ParityText(int code) {
    return ktr::ParityNameOfCode(code).value_or("?");
}

int RunStart(const Globals& g, const StartArgs& a) {
    // A session is never overwritten: a new one needs a file of its own.
    if (QFileInfo::exists(QString::fromStdString(a.file)))
        return SessionFailure(
            a.file + " exists: a new session needs a new SESSION file (nothing read or written)", g.json);
    cal::Session s;
    s.setup.channels = *ParseChannels(a.channels);
    s.setup.procedure = *cal::ParseProcedure(a.procedure);
    s.setup.toleranceC = a.tolerance;
    s.setup.referenceId = a.referenceId;
    s.setup.uncertaintyC = a.uncertainty;
    s.setup.technician = a.technician;
    s.setup.samples = a.samples;
    s.setup.windowSeconds = a.window;

    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& session = *std::get<Connection>(connected).session;
    SetInterruptNote("nothing was written to the transmitter; the SESSION file was not made");
    auto identity = ReadIdentity(session, g.address);
    if (auto* f = std::get_if<Failure>(&identity)) return Report(*f, g.json);
    auto settings = ReadSettings(session, g.address);
    if (auto* f = std::get_if<Failure>(&settings)) return Report(*f, g.json);
    s.identity = std::get<cal::Identity>(identity);
    s.asFound = std::get<cal::Settings>(settings);
    s.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    s.startedMs = QDateTime::currentMSecsSinceEpoch();
    s.state = cal::SessionState::Started;
    if (auto f = SaveSessionFile(a.file, s)) return Report(*f, g.json);

    if (g.json) {
        PrintJson(QJsonObject{{"session", QString::fromStdString(a.file)},
                              {"id", QString::fromStdString(s.id)},
                              {"state", "started"},
                              {"procedure", QString::fromLatin1(cal::ProcedureName(s.setup.procedure))},
                              {"channels", QString::fromStdString(ChannelsText(s.setup.channels))},
                              {"identity", IdentityJson(s.identity)},
                              {"as_found", SettingsJson(s.asFound, s.setup.channels)}});
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows{{"channel", "offset °C", "B value K"}};
    for (int k = 0; k < cal::kChannels; ++k)
        if (s.setup.channels[k])
            rows.push_back({"CH" + std::to_string(k + 1), Centi(s.asFound[k].offsetCenti),
                            std::to_string(s.asFound[k].bKelvin)});
    std::cout << "session " << s.id << " started in " << a.file << "\n"
              << "transmitter ID " << s.identity.hardwareId << ", station " << s.identity.station << ", "
              << s.identity.baud << " bit/s, parity " << ParityText(s.identity.parityCode) << ", stop bits "
              << ktr::StopTextOfCode(s.identity.stopBitsCode).value_or("?") << "\n"
              << "procedure " << cal::ProcedureName(s.setup.procedure) << ", tolerance ±"
              << s.setup.toleranceC << " °C, reference " << s.setup.referenceId << " (uncertainty "
              << s.setup.uncertaintyC << " °C), technician " << s.setup.technician << "\n"
              << "as found:\n"
              << Columns(rows) << std::flush;
    return kExitOk;
}

void AddStart(CLI::App& cal, StartArgs& a) {
    auto* start = cal.add_subcommand(
        "start", "read the unit's identity and as-found offsets and B values into a new SESSION file");
    start->add_option("SESSION", a.file, "the session file to make (it must not exist)")->required();
    start->add_option("--channels", a.channels, "the channels to calibrate: 1-8, 1,3,5-7")
        ->check(ChannelList())
        ->capture_default_str();
    start
        ->add_option("--procedure", a.procedure,
                     "check (measure only), offset (one point), two-point (B and offset) or multi "
                     "(three or more points, least squares)")
        ->check(OneOf({"check", "offset", "two-point", "multi"}))
        ->capture_default_str();
    start->add_option("--tolerance", a.tolerance, "± °C a channel must be within to pass")
        ->check(Decimal(0.001, 10.0, "a tolerance in °C"))
        ->capture_default_str();
    start->add_option("--reference-id", a.referenceId, "the reference instrument's name or ID")->required();
    start->add_option("--uncertainty", a.uncertainty, "the reference's expanded uncertainty, °C (guard band)")
        ->check(Decimal(0.0, 10.0, "an uncertainty in °C"))
        ->capture_default_str();
    start->add_option("--technician", a.technician, "who calibrates")->required();
    start->add_option("--samples", a.samples, "readings averaged per point")
        ->check(Whole(1, 10000, "a number of readings"))
        ->capture_default_str();
    start->add_option("--window", a.window, "seconds of readings the stability is judged over")
        ->check(Decimal(0.1, 3600.0, "a number of seconds"))
        ->capture_default_str();
}

struct PointArgs {
    std::string file;
    double reference = 0.0;
    int samples = 0;      // 0: the session's
    double window = 0.0;  // 0: the session's
    double timeout = 900.0;
};

std::string ErrorText(double meanC, double referenceC) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.3f", meanC - referenceC);
    return text;
}

QJsonObject PointJson(const cal::Point& p, const std::array<bool, cal::kChannels>& chosen) {
    QJsonObject channels;
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!chosen[k]) continue;
        const cal::ChannelPoint& c = p.channels[k];
        QJsonObject o{{"count", c.count}};
        if (c.fault == cal::ChannelFault::None) {
            o.insert("mean", c.meanC);
            o.insert("stddev", c.stddevC);
            o.insert("mean_ohm", c.meanOhm);
            o.insert("error", c.meanC - p.referenceC);
        } else {
            o.insert("fault", QString::fromStdString(FaultKey(c.fault)));
            o.insert("message", QString::fromStdString(FaultText(c.fault)));
        }
        channels.insert(QStringLiteral("CH%1").arg(k + 1), o);
    }
    return QJsonObject{{"phase", p.phase == cal::Phase::AsFound ? "as_found" : "as_left"},
                       {"reference", p.referenceC},
                       {"taken", QDateTime::fromMSecsSinceEpoch(p.takenMs).toString(Qt::ISODateWithMs)},
                       {"channels", channels}};
}

std::string PointText(const cal::Point& p, const std::array<bool, cal::kChannels>& chosen) {
    std::vector<std::vector<std::string>> rows{
        {"channel", "mean °C", "error °C", "stddev °C", "mean Ω", "count"}};
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!chosen[k]) continue;
        const cal::ChannelPoint& c = p.channels[k];
        const std::string ch = "CH" + std::to_string(k + 1);
        if (c.fault != cal::ChannelFault::None) {
            rows.push_back({ch, "-", "-", "-", "-", std::to_string(c.count), FaultText(c.fault)});
            continue;
        }
        char mean[32], sd[32], ohm[32];
        std::snprintf(mean, sizeof mean, "%.3f", c.meanC);
        std::snprintf(sd, sizeof sd, "%.3f", c.stddevC);
        std::snprintf(ohm, sizeof ohm, "%.1f", c.meanOhm);
        rows.push_back({ch, mean, ErrorText(c.meanC, p.referenceC), sd, ohm, std::to_string(c.count)});
    }
    return Columns(rows);
}

int RunPoint(const Globals& g, const PointArgs& a) {
    auto opened = OpenSession(g, a.file);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    Opened& o = std::get<Opened>(opened);
    cal::Session& s = o.session;
    if (s.state != cal::SessionState::Started && s.state != cal::SessionState::Measuring &&
        s.state != cal::SessionState::Solved)
        return SessionFailure(
            a.file + ": points are taken before apply; this session is past it (nothing done)", g.json);
    Session& line = *o.connection.session;
    auto settings = ReadSettings(line, g.address);
    if (auto* f = std::get_if<Failure>(&settings)) return Report(*f, g.json);
    SetInterruptNote("the point was not taken; the SESSION file is unchanged");
    MeasureRequest rq;
    rq.referenceC = a.reference;
    rq.phase = cal::Phase::AsFound;
    rq.samples = a.samples > 0 ? a.samples : s.setup.samples;
    rq.windowSeconds = a.window > 0 ? a.window : s.setup.windowSeconds;
    rq.timeoutSeconds = a.timeout;
    rq.settings = std::get<cal::Settings>(settings);
    rq.channels = s.setup.channels;
    rq.progress = !g.json;
    auto point = MeasurePoint(line, g.address, rq);
    if (auto* f = std::get_if<Failure>(&point)) return Report(*f, g.json);
    const cal::Point& p = std::get<cal::Point>(point);
    s.points.push_back(p);
    if (s.state == cal::SessionState::Solved) {
        s.proposal.reset();
        s.notes.push_back("a point was taken after the solve: the proposal was dropped");
    }
    s.state = cal::SessionState::Measuring;
    if (auto f = SaveSessionFile(a.file, s)) return Report(*f, g.json);
    for (int k = 0; k < cal::kChannels; ++k)
        if (s.setup.channels[k] && p.channels[k].fault != cal::ChannelFault::None)
            std::cerr << "ktr5160-cli: CH" << k + 1 << ": " << FaultText(p.channels[k].fault)
                      << "; it will not be calibrated" << std::endl;
    if (g.json) {
        QJsonObject j = PointJson(p, s.setup.channels);
        j.insert("session", QString::fromStdString(a.file));
        j.insert("point", static_cast<int>(s.points.size()));
        PrintJson(j);
    } else {
        std::cout << "point " << s.points.size() << " at " << p.referenceC << " °C:\n"
                  << PointText(p, s.setup.channels) << std::flush;
    }
    return kExitOk;
}

void AddPoint(CLI::App& cal, PointArgs& a) {
    auto* point = cal.add_subcommand(
        "point", "measure the chosen channels at a reference temperature once they are stable");
    point->add_option("SESSION", a.file, "the session file")->required();
    point->add_option("--reference", a.reference, "the reference temperature, °C")
        ->required()
        ->check(Decimal(-60.0, 200.0, "a reference temperature in °C"));
    point->add_option("--samples", a.samples, "readings averaged (default: the session's)")
        ->check(Whole(1, 10000, "a number of readings"));
    point->add_option("--window", a.window, "seconds the stability is judged over (default: the session's)")
        ->check(Decimal(0.1, 3600.0, "a number of seconds"));
    point->add_option("--timeout", a.timeout, "seconds to wait for the channels to settle")
        ->check(Decimal(1.0, 86400.0, "a number of seconds"))
        ->capture_default_str();
}

}  // namespace

int SessionFailure(const std::string& message, bool json) {
    return Report(Failure{kExitSession, "session file error", message}, json);
}

// The session in its file, and the line to the unit it is of; or why not.
std::variant<Opened, Failure> OpenSession(const Globals& g, const std::string& file) {
    auto loaded = LoadSessionFile(file);
    if (auto* f = std::get_if<Failure>(&loaded)) return *f;
    Opened o{std::get<cal::Session>(loaded), {}};
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return *f;
    o.connection = std::move(std::get<Connection>(connected));
    auto id = ReadIdentity(*o.connection.session, g.address);
    if (auto* f = std::get_if<Failure>(&id)) return *f;
    const std::string& found = std::get<cal::Identity>(id).hardwareId;
    if (found != o.session.identity.hardwareId)
        return Failure{kExitSession, "session file error",
                       file + " is a session of the transmitter with ID " + o.session.identity.hardwareId +
                           ", the transmitter on the line has ID " + found + ": nothing done"};
    return o;
}

Command AddCal(CLI::App& app, Globals& g) {
    struct Args {
        StartArgs start;
        PointArgs point;
        std::string solveFile, restoreFile;
        AsLeftArgs apply;
        CLI::Option* applyReference = nullptr;
    };
    auto args = std::make_shared<Args>();
    auto* cal =
        app.add_subcommand("cal", "calibrate the unit against a reference, step by step in a SESSION file");
    cal->require_subcommand(1);
    AddStart(*cal, args->start);
    AddPoint(*cal, args->point);
    auto* solve = cal->add_subcommand(
        "solve", "work out the offsets and B values from the points and print them; writes nothing");
    solve->add_option("SESSION", args->solveFile, "the session file")->required();
    auto* apply = cal->add_subcommand(
        "apply", "write the proposal, read it back, measure as left at the current point and decide");
    apply->add_option("SESSION", args->apply.file, "the session file")->required();
    args->applyReference = apply
                               ->add_option("--reference", args->apply.reference,
                                            "the reference temperature now, °C (default: "
                                            "the last point's)")
                               ->check(Decimal(-60.0, 200.0, "a reference temperature in °C"));
    apply->add_option("--samples", args->apply.samples, "readings averaged (default: the session's)")
        ->check(Whole(1, 10000, "a number of readings"));
    apply
        ->add_option("--window", args->apply.window,
                     "seconds the stability is judged over (default: the session's)")
        ->check(Decimal(0.1, 3600.0, "a number of seconds"));
    apply->add_option("--timeout", args->apply.timeout, "seconds to wait for the channels to settle")
        ->check(Decimal(1.0, 86400.0, "a number of seconds"))
        ->capture_default_str();
    auto* restore =
        cal->add_subcommand("restore", "write the as-found offsets and B values back and verify them");
    restore->add_option("SESSION", args->restoreFile, "the session file")->required();
    return {cal, [&g, args, cal]() -> int {
                if (cal->got_subcommand("start")) return RunStart(g, args->start);
                if (cal->got_subcommand("point")) return RunPoint(g, args->point);
                if (cal->got_subcommand("solve")) return RunSolve(g, args->solveFile);
                if (cal->got_subcommand("apply")) {
                    args->apply.referenceGiven = args->applyReference->count() > 0;
                    return RunApply(g, args->apply);
                }
                if (cal->got_subcommand("restore")) return RunRestore(g, args->restoreFile);
                return kExitUsage;
            }};
}

}  // namespace cli
