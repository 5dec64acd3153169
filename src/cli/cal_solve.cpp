// cal solve, apply and restore: the proposal worked out from the as-found points, written and read
// back register by register as `write` does, measured again as left, decided; and the as-found
// registers put back.
#include <QDateTime>
#include <QJsonArray>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "calibration/solver.h"
#include "cli/cal_device.h"
#include "cli/cal_file.h"
#include "cli/cal_measure.h"
#include "cli/cal_output.h"
#include "cli/cal_steps.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"

namespace cli {

namespace {

// Rounded first, so that -0.0004 prints as +0.000 rather than -0.000.
std::string Fixed(double v, int places, bool sign = false) {
    const double scale = std::pow(10.0, places);
    const double rounded = std::round(v * scale) / scale + 0.0;
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", places, rounded == 0.0 ? 0.0 : rounded);
    return text;
}

std::string Ch(int k) {
    return "CH" + std::to_string(k + 1);
}

std::vector<const cal::Point*> AsFoundPoints(const cal::Session& s) {
    std::vector<const cal::Point*> out;
    for (const auto& p : s.points)
        if (p.phase == cal::Phase::AsFound) out.push_back(&p);
    return out;
}

const cal::Point* LastAsLeft(const cal::Session& s) {
    const cal::Point* last = nullptr;
    for (const auto& p : s.points)
        if (p.phase == cal::Phase::AsLeft) last = &p;
    return last;
}

// A channel is decided on its worst error over the points; a point where it had no reading leaves it
// undecided.
std::pair<cal::Decision, double> DecideOver(const cal::Session& s,
                                            const std::vector<const cal::Point*>& points, int k) {
    double worst = 0.0;
    if (points.empty()) return {cal::Decision::NotDecided, NAN};
    for (const cal::Point* p : points) {
        const cal::ChannelPoint& c = p->channels[k];
        if (c.fault != cal::ChannelFault::None || c.count == 0) return {cal::Decision::NotDecided, NAN};
        const double e = c.meanC - p->referenceC;
        if (std::fabs(e) > std::fabs(worst)) worst = e;
    }
    return {cal::Decide(worst, s.setup.toleranceC, s.setup.uncertaintyC), worst};
}

QJsonObject RegistersJson(const cal::ChannelSettings& c) {
    return QJsonObject{{"offset", c.offsetCenti / 100.0}, {"b", c.bKelvin}};
}

QJsonArray ErrorsJson(const std::vector<double>& errors) {
    QJsonArray a;
    for (double e : errors) a.append(std::isfinite(e) ? QJsonValue(e) : QJsonValue(QJsonValue::Null));
    return a;
}

std::string ErrorsText(const std::vector<double>& errors) {
    std::string out;
    for (double e : errors)
        out += (out.empty() ? "" : " ") + (std::isfinite(e) ? Fixed(e, 3, true) : std::string("-"));
    return out.empty() ? "-" : out;
}

// Why a procedure writes nothing for a channel, in the session's own terms.
bool ToWrite(const cal::Session& s, int k) {
    return s.setup.procedure != cal::Procedure::CheckOnly && s.setup.channels[k] && s.proposal &&
           (*s.proposal)[k].fault == cal::ChannelFault::None;
}

QJsonObject ProposalJson(const cal::Session& s) {
    QJsonObject channels;
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!s.setup.channels[k]) continue;
        const cal::ChannelProposal& c = (*s.proposal)[k];
        QJsonObject o{{"as_found", RegistersJson(c.asFound)},
                      {"error_before", ErrorsJson(c.errorBeforeC)},
                      {"nominal_ohm", c.nominalOhm},
                      {"model_fits", c.modelFits}};
        if (c.fault != cal::ChannelFault::None) {
            o.insert("fault", QString::fromStdString(FaultKey(c.fault)));
            o.insert("message", QString::fromStdString(FaultText(c.fault)));
        } else if (s.setup.procedure != cal::Procedure::CheckOnly) {
            o.insert("proposed", RegistersJson(c.proposed));
            o.insert("error_after", ErrorsJson(c.errorAfterC));
        }
        channels.insert(QString::fromStdString(Ch(k)), o);
    }
    QJsonArray refs;
    for (const cal::Point* p : AsFoundPoints(s)) refs.append(p->referenceC);
    return QJsonObject{{"procedure", QString::fromLatin1(cal::ProcedureName(s.setup.procedure))},
                       {"points", refs},
                       {"channels", channels}};
}

std::string ProposalText(const cal::Session& s) {
    std::string refs;
    for (const cal::Point* p : AsFoundPoints(s)) refs += (refs.empty() ? "" : " ") + Fixed(p->referenceC, 2);
    const bool check = s.setup.procedure == cal::Procedure::CheckOnly;
    std::vector<std::vector<std::string>> rows{{"channel", "offset °C", "B K", check ? "" : "new offset °C",
                                                check ? "" : "new B K", "R25 Ω", "error °C at " + refs,
                                                check ? "" : "predicted °C"}};
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!s.setup.channels[k]) continue;
        const cal::ChannelProposal& c = (*s.proposal)[k];
        const bool solved = c.fault == cal::ChannelFault::None;
        std::vector<std::string> row{Ch(k), Centi(c.asFound.offsetCenti), std::to_string(c.asFound.bKelvin)};
        row.push_back(check || !solved ? "" : Centi(c.proposed.offsetCenti));
        row.push_back(check || !solved ? "" : std::to_string(c.proposed.bKelvin));
        row.push_back(c.nominalOhm > 0 ? Fixed(c.nominalOhm, 1) : "-");
        row.push_back(ErrorsText(c.errorBeforeC));
        row.push_back(check || !solved ? "" : ErrorsText(c.errorAfterC));
        if (!solved) row.push_back(FaultText(c.fault));
        if (solved && !c.modelFits) row.push_back("the readings do not follow the B equation: offset only");
        rows.push_back(row);
    }
    return Columns(rows);
}

}  // namespace

int RunSolve(const Globals& g, const std::string& file) {
    auto loaded = LoadSessionFile(file);
    if (auto* f = std::get_if<Failure>(&loaded)) return Report(*f, g.json);
    cal::Session s = std::get<cal::Session>(loaded);
    if (s.state != cal::SessionState::Measuring && s.state != cal::SessionState::Solved)
        return SessionFailure(
            file + (s.state == cal::SessionState::Started
                        ? ": no point has been taken yet: run cal point SESSION --reference T first"
                        : ": this session is past its solve (nothing done)"),
            g.json);
    const int needed = cal::PointsNeeded(s.setup.procedure);
    s.proposal = cal::Solve(s);
    s.state = cal::SessionState::Solved;
    if (auto f = SaveSessionFile(file, s)) return Report(*f, g.json);
    if (g.json) {
        QJsonObject o = ProposalJson(s);
        o.insert("session", QString::fromStdString(file));
        o.insert("points_needed", needed);
        PrintJson(o);
    } else {
        std::cout << (s.setup.procedure == cal::Procedure::CheckOnly
                          ? "check only: nothing will be written\n"
                          : "proposal (nothing written yet; cal apply writes it):\n")
                  << ProposalText(s) << std::flush;
    }
    return kExitOk;
}

namespace {

struct Outcome {
    std::array<double, cal::kChannels> foundError{};
    std::array<double, cal::kChannels> leftError{};
};

QJsonObject DecisionsJson(const cal::Session& s, const Outcome& o) {
    QJsonObject channels;
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!s.setup.channels[k]) continue;
        QJsonObject c{{"as_found", QString::fromStdString(DecisionText(s.asFoundDecision[k]))},
                      {"error_as_found", std::isfinite(o.foundError[k]) ? QJsonValue(o.foundError[k])
                                                                        : QJsonValue(QJsonValue::Null)}};
        if (s.setup.procedure != cal::Procedure::CheckOnly) {
            c.insert("as_left", QString::fromStdString(DecisionText(s.asLeftDecision[k])));
            c.insert("error_as_left", std::isfinite(o.leftError[k]) ? QJsonValue(o.leftError[k])
                                                                    : QJsonValue(QJsonValue::Null));
            c.insert("written", ToWrite(s, k));
            if (s.written) c.insert("held", RegistersJson((*s.written)[k]));
        }
        if (s.proposal && (*s.proposal)[k].fault != cal::ChannelFault::None) {
            c.insert("fault", QString::fromStdString(FaultKey((*s.proposal)[k].fault)));
            c.insert("message", QString::fromStdString(FaultText((*s.proposal)[k].fault)));
        }
        channels.insert(QString::fromStdString(Ch(k)), c);
    }
    return QJsonObject{{"channels", channels}};
}

std::string DecisionsText(const cal::Session& s, const Outcome& o) {
    const bool check = s.setup.procedure == cal::Procedure::CheckOnly;
    std::vector<std::vector<std::string>> rows{{"channel", "as found °C", "decision",
                                                check ? "" : "offset °C", check ? "" : "B K",
                                                check ? "" : "as left °C", check ? "" : "decision"}};
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!s.setup.channels[k]) continue;
        std::vector<std::string> row{Ch(k),
                                     std::isfinite(o.foundError[k]) ? Fixed(o.foundError[k], 3, true) : "-",
                                     DecisionText(s.asFoundDecision[k])};
        if (!check) {
            const cal::ChannelSettings held = s.written ? (*s.written)[k] : s.asFound[k];
            row.push_back(Centi(held.offsetCenti));
            row.push_back(std::to_string(held.bKelvin));
            row.push_back(std::isfinite(o.leftError[k]) ? Fixed(o.leftError[k], 3, true) : "-");
            row.push_back(DecisionText(s.asLeftDecision[k]));
        }
        if (s.proposal && (*s.proposal)[k].fault != cal::ChannelFault::None)
            row.push_back("not calibrated: " + FaultText((*s.proposal)[k].fault));
        rows.push_back(row);
    }
    return Columns(rows);
}

}  // namespace

int RunApply(const Globals& g, const AsLeftArgs& a) {
    auto loaded = LoadSessionFile(a.file);
    if (auto* f = std::get_if<Failure>(&loaded)) return Report(*f, g.json);
    if (const auto state = std::get<cal::Session>(loaded).state;
        state != cal::SessionState::Solved && state != cal::SessionState::Applied)
        return SessionFailure(
            a.file + (state == cal::SessionState::Started || state == cal::SessionState::Measuring
                          ? ": apply needs a proposal: run cal solve SESSION first (nothing written)"
                          : ": this session is finished or restored: apply again needs a new "
                            "session (nothing written)"),
            g.json);
    auto opened = OpenSession(g, a.file);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    Opened& op = std::get<Opened>(opened);
    cal::Session& s = op.session;
    Session& line = *op.connection.session;
    const bool check = s.setup.procedure == cal::Procedure::CheckOnly;
    const auto found = AsFoundPoints(s);

    if (!check && s.state == cal::SessionState::Solved) {
        auto current = ReadSettings(line, g.address);
        if (auto* f = std::get_if<Failure>(&current)) return Report(*f, g.json);
        const cal::Settings& now = std::get<cal::Settings>(current);
        std::string changed;
        for (int k = 0; k < cal::kChannels; ++k)
            if (s.setup.channels[k] && now[k] != s.asFound[k])
                changed += (changed.empty() ? "" : ", ") + Ch(k);
        if (!changed.empty())
            return SessionFailure(
                a.file + ": the registers of " + changed +
                    " are no longer as found; run cal restore SESSION or start a new session "
                    "(nothing written)",
                g.json);
        SettingsWrite w;
        for (int k = 0; k < cal::kChannels; ++k) {
            w.values[k] = s.asFound[k];
            if (!ToWrite(s, k)) continue;
            w.values[k] = (*s.proposal)[k].proposed;
            w.offsets[k] = w.values[k].offsetCenti != s.asFound[k].offsetCenti;
            w.bValues[k] = w.values[k].bKelvin != s.asFound[k].bKelvin;
        }
        SetInterruptNote(
            "the offsets and B values may have been written in part: run cal restore SESSION to put "
            "back the as-found values");
        const SettingsWriteResult r = WriteSettings(line, g.address, s.asFound, w);
        s.written = r.held;
        for (int k = 0; k < cal::kChannels; ++k)
            if (r.written[k] && !r.verified[k]) {
                (*s.proposal)[k].fault = cal::ChannelFault::NotWritten;
                s.notes.push_back(Ch(k) + ": the write did not read back as written");
            }
        if (r.failure) {
            s.notes.push_back("apply stopped: " + r.failure->message);
            SaveSessionFile(a.file, s);
            Failure f = *r.failure;
            f.message += r.done.empty() ? "; nothing was written"
                                        : "; written before it: " + r.done +
                                              " (cal restore SESSION puts back the as-found values)";
            return Report(f, g.json);
        }
        s.state = cal::SessionState::Applied;
        if (auto f = SaveSessionFile(a.file, s)) return Report(*f, g.json);
    }

    Outcome out;
    out.leftError.fill(NAN);
    for (int k = 0; k < cal::kChannels; ++k) {
        const auto d = DecideOver(s, found, k);
        s.asFoundDecision[k] = s.setup.channels[k] ? d.first : cal::Decision::NotDecided;
        out.foundError[k] = d.second;
    }
    if (!check) {
        MeasureRequest rq;
        rq.referenceC = a.referenceGiven ? a.reference : found.empty() ? 25.0 : found.back()->referenceC;
        rq.phase = cal::Phase::AsLeft;
        rq.samples = a.samples > 0 ? a.samples : s.setup.samples;
        rq.windowSeconds = a.window > 0 ? a.window : s.setup.windowSeconds;
        rq.timeoutSeconds = a.timeout;
        rq.settings = s.written.value_or(s.asFound);
        rq.channels = s.setup.channels;
        rq.progress = !g.json;
        SetInterruptNote(
            "the new offsets and B values are written; the as-left point was not taken (cal apply "
            "SESSION measures it again)");
        auto point = MeasurePoint(line, g.address, rq);
        if (auto* f = std::get_if<Failure>(&point)) {
            Failure g2 = *f;
            g2.message = "written and read back, but the as-left " +
                         f->message.substr(f->message.find("point")) +
                         " (cal apply SESSION measures it again)";
            return Report(g2, g.json);
        }
        s.points.push_back(std::get<cal::Point>(point));
        const cal::Point* left = LastAsLeft(s);
        for (int k = 0; k < cal::kChannels; ++k) {
            const auto d = DecideOver(s, {left}, k);
            s.asLeftDecision[k] = s.setup.channels[k] ? d.first : cal::Decision::NotDecided;
            out.leftError[k] = d.second;
        }
    }
    s.state = cal::SessionState::Finished;
    s.finishedMs = QDateTime::currentMSecsSinceEpoch();
    if (auto f = SaveSessionFile(a.file, s)) return Report(*f, g.json);

    std::string failed;
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!s.setup.channels[k]) continue;
        const bool unsolved = !check && s.proposal && (*s.proposal)[k].fault != cal::ChannelFault::None;
        const cal::Decision last = check ? s.asFoundDecision[k] : s.asLeftDecision[k];
        if (unsolved || last == cal::Decision::Fail) failed += (failed.empty() ? "" : ", ") + Ch(k);
    }
    const Failure fail{kExitCalFail, "calibration failure",
                       "calibration failed for " + failed + (check ? " (as found)" : "")};
    if (g.json) {
        QJsonObject o = DecisionsJson(s, out);
        o.insert("session", QString::fromStdString(a.file));
        o.insert("state", "finished");
        if (!failed.empty()) o.insert("error", ErrorJson(fail));
        PrintJson(o);
    } else {
        std::cout << (check ? "check only, nothing written:\n" : "written, read back and measured as left:\n")
                  << DecisionsText(s, out) << std::flush;
    }
    if (failed.empty()) return kExitOk;
    std::cerr << "ktr5160-cli: " << fail.message << std::endl;
    return fail.exitCode;
}

int RunRestore(const Globals& g, const std::string& file) {
    auto opened = OpenSession(g, file);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    Opened& op = std::get<Opened>(opened);
    cal::Session& s = op.session;
    Session& line = *op.connection.session;
    auto current = ReadSettings(line, g.address);
    if (auto* f = std::get_if<Failure>(&current)) return Report(*f, g.json);
    const cal::Settings& now = std::get<cal::Settings>(current);
    SettingsWrite w;
    w.values = s.asFound;
    for (int k = 0; k < cal::kChannels; ++k) {
        w.offsets[k] = now[k].offsetCenti != s.asFound[k].offsetCenti;
        w.bValues[k] = now[k].bKelvin != s.asFound[k].bKelvin;
    }
    SetInterruptNote("the as-found values may have been put back in part: run cal restore SESSION again");
    const SettingsWriteResult r = WriteSettings(line, g.address, now, w);
    if (r.failure) {
        Failure f = *r.failure;
        f.message = "restore stopped: " + f.message +
                    (r.done.empty() ? "; nothing was written" : "; put back before it: " + r.done);
        return Report(f, g.json);
    }
    std::string unkept, written;
    QJsonObject channels;
    for (int k = 0; k < cal::kChannels; ++k) {
        if (r.written[k] && !r.verified[k]) unkept += (unkept.empty() ? "" : ", ") + Ch(k);
        if (r.written[k]) written += (written.empty() ? "" : ", ") + Ch(k);
        QJsonObject c{{"as_found", RegistersJson(s.asFound[k])},
                      {"held", RegistersJson(r.held[k])},
                      {"written", r.written[k]}};
        channels.insert(QString::fromStdString(Ch(k)), c);
    }
    s.written = r.held;
    s.state = cal::SessionState::Restored;
    s.notes.push_back(written.empty() ? "restore: every register already held its as-found value"
                                      : "restore: the as-found values were put back on " + written);
    if (auto f = SaveSessionFile(file, s)) return Report(*f, g.json);
    const OutcomeView& view = ViewOf(ktr::Outcome::NotKept);
    const Failure notKept{view.exitCode, view.kind,
                          "verification failure: " + unkept + " hold other values than the as-found ones"};
    if (g.json) {
        QJsonObject o{
            {"session", QString::fromStdString(file)}, {"state", "restored"}, {"channels", channels}};
        if (!unkept.empty()) o.insert("error", ErrorJson(notKept));
        PrintJson(o);
    } else {
        std::vector<std::vector<std::string>> rows{{"channel", "offset °C", "B K", ""}};
        for (int k = 0; k < cal::kChannels; ++k)
            rows.push_back({Ch(k), Centi(r.held[k].offsetCenti), std::to_string(r.held[k].bKelvin),
                            !r.written[k]   ? "as found"
                            : r.verified[k] ? "put back, verified"
                                            : "DIFFERS"});
        std::cout << Columns(rows) << std::flush;
    }
    if (unkept.empty()) return kExitOk;
    std::cerr << "ktr5160-cli: " << notKept.message << std::endl;
    return notKept.exitCode;
}

}  // namespace cli
