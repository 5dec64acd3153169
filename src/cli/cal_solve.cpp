// cal solve, apply and restore: the proposal worked out from the as-found points, written and read
// back register by register as `write` does, measured again as left, decided; and the as-found
// registers put back.
#include <QDateTime>
#include <QJsonArray>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "calibration/solver.h"
#include "calibration/span_fit.h"
#include "cli/cal_device.h"
#include "cli/cal_measure.h"
#include "cli/cal_output.h"
#include "cli/cal_steps.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "records/session_file.h"
#include "transmitter/register_map.h"

namespace cli {

namespace {

// Rounded first, so that -0.0004 prints as +0.000 rather than -0.000.
std::string Fixed(double v, int places, bool sign = false) {
    // The value is scaled, rounded and scaled back: -0.0126 to 3 places becomes -13 / 1000 and
    // prints as -0.013. Adding 0.0 turns a negative zero into a positive one, and the test at the
    // print below covers zero again. A NaN passes straight through, so callers that may hold one
    // test for it first and print "-".
    const double scale = std::pow(10.0, places);
    const double rounded = std::round(v * scale) / scale + 0.0;
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", places, rounded == 0.0 ? 0.0 : rounded);
    return text;
}

// Channels are counted from 0 in the arrays and from 1 in everything shown, so k = 0 gives CH1.
// The same label serves as table cell and as JSON key.
std::string Ch(int k) {
    return "CH" + std::to_string(k + 1);
}

// The pointers lead into s.points and keep its order. They must not outlive the session, nor a
// change to its points.
std::vector<const cal::Point*> AsFoundPoints(const cal::Session& s) {
    std::vector<const cal::Point*> out;
    for (const auto& p : s.points)
        if (p.phase == cal::Phase::AsFound) out.push_back(&p);
    return out;
}

QJsonObject RegistersJson(const cal::ChannelSettings& c) {
    // The cast to double keeps the fraction of a degree, which a division of whole numbers would
    // drop.
    return QJsonObject{{"offset", c.offsetCenti / double(ktr::reg::kHundredths)}, {"b", c.bKelvin}};
}

QJsonArray ErrorsJson(const std::vector<double>& errors) {
    QJsonArray a;
    // An error that is not finite still gets its entry, so the position in the array goes on
    // naming the point.
    for (double e : errors) a.append(JsonNumber(e, Resolution::Temperature));
    return a;
}

std::string ErrorsText(const std::vector<double>& errors) {
    std::string out;
    // A missing error is shown as a dash and keeps its place: 0.0126 followed by NaN gives "+0.013
    // -". An empty list gives a single "-", so the table cell is not blank.
    for (double e : errors)
        out += (out.empty() ? "" : " ") + (std::isfinite(e) ? Fixed(e, 3, true) : std::string("-"));
    return out.empty() ? "-" : out;
}

// Why a procedure writes nothing for a channel, in the session's own terms.
bool ToWrite(const cal::Session& s, int k) {
    // The proposal is tested before it is dereferenced, so the order of the terms matters. Any
    // fault rules the channel out, including WithinAdjustLimit, which is no failure. The answer is
    // about what the proposal intends; whether registers were written is told by s.written.
    return s.setup.procedure != cal::Procedure::CheckOnly && s.setup.channels[k] && s.proposal &&
           (*s.proposal)[k].fault == cal::ChannelFault::None;
}

QJsonObject ProposalJson(const cal::Session& s) {
    QJsonObject channels;
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!s.setup.channels[k]) continue;
        // The proposal is dereferenced without a test, here and in ProposalText: the caller must
        // have a solved session, or for check only a copy with a proposal filled in, as RunSolve
        // does.
        const cal::ChannelProposal& c = (*s.proposal)[k];
        QJsonObject o{{"as_found", RegistersJson(c.asFound)},
                      {"error_before", ErrorsJson(c.errorBeforeC)},
                      {"nominal_ohm", JsonNumber(c.nominalOhm, Resolution::Resistance)},
                      {"model_fits", c.modelFits}};
        // A channel carries either a fault with its message or the proposed registers with the
        // predicted errors, not both. A check-only channel without a fault gets neither, and
        // "span" is left out when FitOverSpan has no result.
        if (c.fault != cal::ChannelFault::None) {
            o.insert("fault", QString::fromStdString(FaultKey(c.fault)));
            o.insert("message", QString::fromStdString(FaultText(c.fault)));
        } else if (s.setup.procedure != cal::Procedure::CheckOnly) {
            o.insert("proposed", RegistersJson(c.proposed));
            o.insert("error_after", ErrorsJson(c.errorAfterC));
            if (const auto fit = cal::FitOverSpan(s, k))
                o.insert("span",
                         QJsonObject{{"b_residuals", ErrorsJson(fit->bResidualC)},
                                     {"steinhart_hart_residuals", ErrorsJson(fit->steinhartHartResidualC)},
                                     {"too_wide", fit->spanTooWide}});
        }
        channels.insert(QString::fromStdString(Ch(k)), o);
    }
    QJsonArray refs;
    for (const cal::Point* p : AsFoundPoints(s))
        refs.append(JsonNumber(p->referenceC, Resolution::Temperature));
    return QJsonObject{{"procedure", QString::fromLatin1(cal::ProcedureName(s.setup.procedure))},
                       {"points", refs},
                       {"channels", channels}};
}

std::string ProposalText(const cal::Session& s) {
    std::string refs;
    for (const cal::Point* p : AsFoundPoints(s)) refs += (refs.empty() ? "" : " ") + Fixed(p->referenceC, 2);
    const bool check = s.setup.procedure == cal::Procedure::CheckOnly;
    // For check only the headings that do not apply are left blank rather than removed, and the
    // rows below push blank cells for them. Heading and rows thus keep the same eight columns in
    // both cases.
    std::vector<std::vector<std::string>> rows{{"channel", "offset °C", "B K", check ? "" : "new offset °C",
                                                check ? "" : "new B K", "R25 Ω", "error °C at " + refs,
                                                check ? "" : "predicted °C"}};
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!s.setup.channels[k]) continue;
        const cal::ChannelProposal& c = (*s.proposal)[k];
        const bool solved = c.fault == cal::ChannelFault::None;
        // The cells must be pushed in the order of the headings. A fault text or the note on the B
        // equation follows as a ninth cell without a heading; one needs an unsolved channel and
        // the other a solved one, so a row has at most one of them.
        std::vector<std::string> row{Ch(k), Centi(c.asFound.offsetCenti), std::to_string(c.asFound.bKelvin)};
        row.push_back(check || !solved ? "" : Centi(c.proposed.offsetCenti));
        row.push_back(check || !solved ? "" : std::to_string(c.proposed.bKelvin));
        // A resistance that is zero, negative or NaN fails this comparison and shows as "-".
        row.push_back(c.nominalOhm > 0 ? Fixed(c.nominalOhm, 1) : "-");
        row.push_back(ErrorsText(c.errorBeforeC));
        row.push_back(check || !solved ? "" : ErrorsText(c.errorAfterC));
        if (!solved) row.push_back(FaultText(c.fault));
        if (solved && !c.modelFits) row.push_back("the readings do not follow the B equation: offset only");
        rows.push_back(row);
    }
    std::string text = Columns(rows);
    // Three points or more: how the B equation fits over the span, beside a Steinhart-Hart fit.
    for (int k = 0; k < cal::kChannels && !check; ++k) {
        if (!s.setup.channels[k]) continue;
        // The fit is optional, and a channel without one simply adds no line under the table.
        const auto fit = cal::FitOverSpan(s, k);
        if (!fit) continue;
        text += Ch(k) + ": B residuals " + ErrorsText(fit->bResidualC) +
                " °C; a Steinhart-Hart fit would leave " + ErrorsText(fit->steinhartHartResidualC) +
                " °C (information only: the unit computes by B)\n";
        // The limit printed is the tolerance divided by three: a tolerance of 0.05 °C shows as
        // 0.017 °C. The verdict itself comes from the fit and is not worked out again here.
        if (fit->spanTooWide)
            text += Ch(k) + ": warning: a B residual exceeds a third of the tolerance (" +
                    Fixed(s.setup.toleranceC / 3.0, 3) + " °C): the span is too wide for the B equation\n";
    }
    return text;
}

}  // namespace

// Check only and the adjusting procedures part early. The first shows the errors from a copy and
// returns before the records are opened; the others go through the runner, so that the proposal
// becomes part of the session it holds. Neither path has a connection to the unit.
int RunSolve(const Globals& g, const std::string& file, const std::string& db) {
    auto loaded = LoadSession(file);
    if (auto* f = std::get_if<Failure>(&loaded)) return Report(*f, g.json);
    cal::Calibration c(std::get<cal::Session>(loaded));
    const bool check = c.session().setup.procedure == cal::Procedure::CheckOnly;
    if (check) {
        // Nothing to solve: the as-found errors are shown as a proposal that writes nothing.
        if (c.Count().asFoundPoints == 0)
            return Report(RefusalFailure(file, cal::Refusal::NoAsFoundPoint), g.json);
        // The proposal is put in a copy, because the printing functions need one while the session
        // itself is to stay without it. Nothing on this path hands the copy to the runner or the
        // records.
        cal::Session shown = c.session();
        shown.proposal = cal::Solve(shown);
        if (g.json) {
            QJsonObject o = ProposalJson(shown);
            o.insert("session", QString::fromStdString(file));
            PrintJson(o);
        } else {
            std::cout << "check only: nothing will be written; cal apply SESSION decides it as found\n"
                      << ProposalText(shown) << std::flush;
        }
        return kExitOk;
    }
    auto store = OpenRecords(db);
    if (auto* f = std::get_if<Failure>(&store)) return Report(*f, g.json);
    // Nothing is sent: the driver runs without a line.
    Driven driven(nullptr, g.address, std::get<std::unique_ptr<records::Store>>(store).get(), file);
    // The runner must take the session before it can solve it. A refusal from either step is
    // reported under the session file's name and ends the command.
    if (const cal::Refusal r = driven.Take(c.session()); r != cal::Refusal::None)
        return Report(RefusalFailure(file, r), g.json);
    if (const cal::Refusal r = driven.runner.Solve(); r != cal::Refusal::None)
        return Report(RefusalFailure(file, r), g.json);
    // A solve that was not refused can still have left a failure with the driver, so it is asked
    // for before the proposal is shown as good.
    if (auto f = driven.FailureOf(file)) return Report(*f, g.json);
    // Until here c holds the session as loaded from the file. It is replaced by the runner's,
    // which has the proposal that the printing below dereferences.
    c = cal::Calibration(driven.runner.session());
    if (g.json) {
        QJsonObject o = ProposalJson(c.session());
        o.insert("session", QString::fromStdString(file));
        o.insert("points_needed", cal::PointsNeeded(c.session().setup.procedure));
        PrintJson(o);
    } else {
        std::cout << "proposal (nothing written yet; cal apply SESSION writes it):\n"
                  << ProposalText(c.session()) << std::flush;
    }
    return kExitOk;
}

namespace {

// The worst error of each channel as found and as left, as the procedure decided on them.
struct Outcome {
    // Both arrays are indexed from 0 and filled for every channel, chosen or not; the readers skip
    // those not chosen. An entry may be not finite, which the table shows as "-".
    std::array<double, cal::kChannels> foundError{};
    std::array<double, cal::kChannels> leftError{};
};
Outcome OutcomeOf(const cal::Calibration& c) {
    Outcome o;
    for (int k = 0; k < cal::kChannels; ++k) {
        o.foundError[k] = c.WorstErrorC(cal::Phase::AsFound, k);
        o.leftError[k] = c.WorstErrorC(cal::Phase::AsLeft, k);
    }
    return o;
}

// A channel the adjustment limit kept as found: not adjusted, and no failure of the calibration.
bool Kept(const cal::Session& s, int k) {
    return s.proposal && (*s.proposal)[k].fault == cal::ChannelFault::WithinAdjustLimit;
}

// The error at each as-left point, in the order taken.
std::vector<double> AsLeftErrors(const cal::Session& s, int k) {
    // A channel with a fault or without samples gets NaN instead of being skipped, so the list is
    // as long as the number of as-left points whatever the channel. A mean of 50.012 at a
    // reference of 50.000 gives +0.012.
    std::vector<double> out;
    for (const cal::Point& p : s.points) {
        if (p.phase != cal::Phase::AsLeft) continue;
        const cal::ChannelPoint& c = p.channels[k];
        out.push_back(c.fault == cal::ChannelFault::None && c.count > 0 ? c.meanC - p.referenceC
                                                                        : std::nan(""));
    }
    return out;
}

// "0.00 °C, 50.00 °C": the as-found points still to be measured as left.
std::string StillToMeasure(const cal::Session& s) {
    // AsLeftStillToMeasure gives indices into s.points, not temperatures; the reference of each
    // as-found point is looked up here.
    std::string out;
    for (int i : cal::AsLeftStillToMeasure(s))
        out += (out.empty() ? "" : ", ") + Fixed(s.points[i].referenceC, 2) + " °C";
    return out;
}

QJsonArray StillToMeasureJson(const cal::Session& s) {
    QJsonArray a;
    for (int i : cal::AsLeftStillToMeasure(s))
        a.append(JsonNumber(s.points[i].referenceC, Resolution::Temperature));
    return a;
}

QJsonObject DecisionsJson(const cal::Session& s, const Outcome& o) {
    QJsonObject channels;
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!s.setup.channels[k]) continue;
        QJsonObject c{{"as_found", QString::fromStdString(DecisionText(s.asFoundDecision[k]))},
                      {"error_as_found", JsonNumber(o.foundError[k], Resolution::Temperature)}};
        if (s.setup.procedure != cal::Procedure::CheckOnly) {
            c.insert("as_left", QString::fromStdString(DecisionText(s.asLeftDecision[k])));
            c.insert("error_as_left", JsonNumber(o.leftError[k], Resolution::Temperature));
            c.insert("errors_as_left", ErrorsJson(AsLeftErrors(s, k)));
            c.insert("written", ToWrite(s, k));
            // "written" says that the proposal has something to write for the channel, "adjusted"
            // that a write has also been recorded in the session. The two differ while s.written
            // is empty. "held" needs the same record and is left out without it.
            c.insert("adjusted", ToWrite(s, k) && s.written.has_value());
            if (s.written) c.insert("held", RegistersJson((*s.written)[k]));
        }
        if (s.proposal && (*s.proposal)[k].fault != cal::ChannelFault::None) {
            c.insert("fault", QString::fromStdString(FaultKey((*s.proposal)[k].fault)));
            c.insert("message", QString::fromStdString(FaultText((*s.proposal)[k].fault)));
        }
        channels.insert(QString::fromStdString(Ch(k)), c);
    }
    QJsonArray asLeft;
    for (const cal::Point& p : s.points)
        if (p.phase == cal::Phase::AsLeft) asLeft.append(JsonNumber(p.referenceC, Resolution::Temperature));
    return QJsonObject{{"channels", channels}, {"as_left_points", asLeft}};
}

std::string DecisionsText(const cal::Session& s, const Outcome& o) {
    const bool check = s.setup.procedure == cal::Procedure::CheckOnly;
    // The number of as-left points is taken from channel 0 even when that channel is not chosen,
    // since AsLeftErrors returns one entry per point for any channel. With more than one point the
    // column shows the worst error, and its heading says so.
    std::vector<std::vector<std::string>> rows{
        {"channel", "as found °C", "decision", check ? "" : "offset °C", check ? "" : "B K",
         check ? "" : (AsLeftErrors(s, 0).size() > 1 ? "as left °C (worst)" : "as left °C"),
         check ? "" : "decision"}};
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!s.setup.channels[k]) continue;
        std::vector<std::string> row{Ch(k),
                                     std::isfinite(o.foundError[k]) ? Fixed(o.foundError[k], 3, true) : "-",
                                     DecisionText(s.asFoundDecision[k])};
        if (!check) {
            // Without a recorded write the unit is taken to hold the as-found values, as when
            // every channel was within the adjustment limit.
            const cal::ChannelSettings held = s.written ? (*s.written)[k] : s.asFound[k];
            row.push_back(Centi(held.offsetCenti));
            row.push_back(std::to_string(held.bKelvin));
            row.push_back(std::isfinite(o.leftError[k]) ? Fixed(o.leftError[k], 3, true) : "-");
            row.push_back(DecisionText(s.asLeftDecision[k]));
        }
        // A channel kept by the limit has a fault too, so it must be tested first; otherwise it
        // would be labelled "not calibrated".
        if (Kept(s, k))
            row.push_back(FaultText(cal::ChannelFault::WithinAdjustLimit));
        else if (s.proposal && (*s.proposal)[k].fault != cal::ChannelFault::None)
            row.push_back("not calibrated: " + FaultText((*s.proposal)[k].fault));
        rows.push_back(row);
    }
    return Columns(rows);
}

}  // namespace

// One call goes as far as the session allows: it writes the proposal unless that is done, measures
// one as-left point, and decides once no more points are due. With as-left points at every
// temperature the command is run again for each, and the session state tells it where to go on.
// Check only skips straight to the decision.
int RunApply(const Globals& g, const MeasureArgs& a) {
    // What would be written is checked against the solver's rules before anything is sent.
    auto mayApply = [](const cal::Session& s) {
        // Neither case writes registers: check only has nothing to write, and an applied session
        // has only its as-left measurement ahead. The rules for writing would be out of place for
        // both.
        if (s.setup.procedure == cal::Procedure::CheckOnly || s.state == cal::SessionState::Applied)
            return cal::Refusal::None;
        const cal::Calibration c(s);
        const cal::Refusal r = c.CanApply();
        // Every channel within the adjustment limit: apply decides as found, writing nothing.
        return r == cal::Refusal::NothingToWrite && c.NothingToAdjust() ? cal::Refusal::None : r;
    };
    auto opened = OpenSession(g, a.file, a.db, mayApply);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    Opened& o = std::get<Opened>(opened);
    // The driver is given bare pointers to the connection's session and the store, both owned by
    // opened. That is declared first and so destroyed last, and must stay so.
    Driven driven(o.connection.session.get(), g.address, o.store.get(), a.file);
    cal::Runner& runner = driven.runner;
    if (const cal::Refusal r = driven.Take(o.session); r != cal::Refusal::None)
        return Report(RefusalFailure(a.file, r), g.json);
    const bool check = runner.session().setup.procedure == cal::Procedure::CheckOnly;
    StopGracefully(kExitFailure, kStepGraceMs);
    // True only if this call did the writing. A later call for the next as-left point finds the
    // session already applied and leaves it false, which changes the wording of messages but not
    // the flow.
    bool written = false;
    if (!check && runner.session().state != cal::SessionState::Applied) {
        const cal::Refusal r = runner.Apply();
        if (r != cal::Refusal::None) return Report(RefusalFailure(a.file, r), g.json);
        {
            // The note is set before the run starts, because an interrupt may fall between two
            // registers, and the user must then know that the unit may hold a mixture.
            SetInterruptNote(
                "the offsets and B values may have been written in part: run cal restore SESSION to put "
                "back the as-found values");
            driven.Run();
            // A failure is looked for first. Only when there is none does the absence of both
            // Applied and Decided mean that the run was stopped.
            if (auto f = driven.FailureOf(a.file)) return Report(*f, g.json);
            // Every channel within the adjustment limit: decided as found, nothing written.
            if (!driven.Told(cal::Event::Applied) && !driven.Told(cal::Event::Decided))
                return Report(Failure{kExitFailure, "interrupted", "interrupted: nothing was written"},
                              g.json);
            // This has to be read before the reports are cleared for the measurement below. A run
            // that only decided leaves it false.
            written = driven.Told(cal::Event::Applied) != nullptr;
        }
    }
    const bool atEach = runner.session().setup.asLeft == cal::AsLeftAt::All;
    if (!check && runner.session().state == cal::SessionState::Applied) {
        // The bath is still at the last point for the first as-left point; after it, only the technician
        // knows where it is.
        if (!a.referenceGiven && runner.procedure()->Count().asLeftPoints > 0)
            return Report(
                Usage("cal apply: --reference is missing: the as-left points still to measure are at " +
                      StillToMeasure(runner.session())),
                g.json);
        // Without --reference this line is reached only when no as-left point has been taken yet,
        // so the runner's current reference still holds.
        const double reference = a.referenceGiven ? a.reference : runner.procedure()->CurrentReferenceC();
        // Zero or less means not given, and the session's own value fills in. With 20 samples and
        // a window of 0, the runner gets 20 samples and the session's window.
        if (a.samples > 0 || a.window > 0)
            runner.SetSampling(a.samples > 0 ? a.samples : runner.session().setup.samples,
                               a.window > 0 ? a.window : runner.session().setup.windowSeconds);
        SetInterruptNote(
            "the new offsets and B values are written; the as-left point was not taken (cal apply "
            "SESSION measures it)");
        MeasureOptions options;
        options.timeoutSeconds = a.timeout;
        options.override = a.override;
        options.progress = !g.json;
        driven.reports.clear();
        if (auto f = MeasurePoint(
                driven, [&] { return runner.BeginPoint(reference); }, options, a.file)) {
            // The exit code and kind stay those of the measurement. The message is extended to say
            // that the registers already hold the new values, if this call wrote them, and how to
            // go on.
            Failure shown = *f;
            shown.message = (written ? "written and read back, but " : "") + f->message +
                            " (cal apply SESSION measures the as-left point again)";
            if (atEach) shown.message += "; still to measure as left: " + StillToMeasure(runner.session());
            return Report(shown, g.json);
        }
    }
    // The state is read afresh after the measurement. If it is still Applied, more points are due
    // and the command ends without a decision; otherwise control falls through to Decide.
    if (!check && atEach && runner.session().state == cal::SessionState::Applied) {
        // As left at every point: this point is kept, the session is decided after the last.
        const cal::Calibration& procedure = *runner.procedure();
        const cal::Session& s = procedure.session();
        const int number = procedure.LatestPoint();
        // LatestPoint counts from 1, so point 3 is s.points[2].
        const cal::Point& p = s.points[static_cast<std::size_t>(number - 1)];
        if (g.json) {
            QJsonObject j{{"session", QString::fromStdString(a.file)},
                          {"state", "applied"},
                          {"point", number},
                          {"reference", JsonNumber(p.referenceC, Resolution::Temperature)},
                          {"still_to_measure", StillToMeasureJson(s)}};
            QJsonObject channels;
            for (int k = 0; k < cal::kChannels; ++k) {
                if (!s.setup.channels[k]) continue;
                // The last entry is the point just taken, as the list follows the order of
                // measurement. It cannot be empty here, because a point was measured in this call;
                // back() relies on that.
                const std::vector<double> errors = AsLeftErrors(s, k);
                channels.insert(
                    QString::fromStdString(Ch(k)),
                    QJsonObject{{"error_as_left", JsonNumber(errors.back(), Resolution::Temperature)}});
            }
            j.insert("channels", channels);
            PrintJson(j);
        } else {
            std::vector<std::vector<std::string>> rows{{"channel", "as left °C"}};
            for (int k = 0; k < cal::kChannels; ++k) {
                if (!s.setup.channels[k]) continue;
                const double e = AsLeftErrors(s, k).back();
                rows.push_back({Ch(k), std::isfinite(e) ? Fixed(e, 3, true) : "-"});
            }
            std::cout << "as-left point " << number << " at " << Fixed(p.referenceC, 2) << " °C:\n"
                      << Columns(rows) << "still to measure as left: " << StillToMeasure(s)
                      << " (set the medium there and run cal apply SESSION --reference T)\n"
                      << std::flush;
        }
        return kExitOk;
    }
    // The run may already have finished the session, as when it reported Decided instead of
    // Applied, and then there is nothing left to decide.
    if (runner.session().state != cal::SessionState::Finished) {
        driven.reports.clear();
        if (const cal::Refusal r = runner.Decide(); r != cal::Refusal::None)
            return Report(RefusalFailure(a.file, r), g.json);
        if (auto f = driven.FailureOf(a.file)) return Report(*f, g.json);
    }
    // c is a copy of the runner's session and s refers into it, so c has to live until the results
    // are printed.
    const cal::Calibration c(runner.session());
    const cal::Session& s = c.session();

    const Outcome out = OutcomeOf(c);
    // A chosen channel that failed, or that could not be decided, is no channel calibrated.
    std::string failed, undecided;
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!s.setup.channels[k]) continue;
        // A proposal fault counts as a failure only where an adjustment was meant, and not for a
        // channel the adjustment limit kept. Such a channel is judged by its decision alone.
        const bool unsolved =
            !check && s.proposal && (*s.proposal)[k].fault != cal::ChannelFault::None && !Kept(s, k);
        if (unsolved || s.asLeftDecision[k] == cal::Decision::Fail)
            failed += (failed.empty() ? "" : ", ") + Ch(k);
        else if (s.asLeftDecision[k] == cal::Decision::NotDecided)
            undecided += (undecided.empty() ? "" : ", ") + Ch(k);
    }
    std::string message;
    // The two lists are joined into one message. With CH2 failed and CH5 without a reading it is
    // "calibration failed for CH2; no decision for CH5 (no good reading as left)".
    if (!failed.empty()) message = "calibration failed for " + failed + (check ? " (as found)" : "");
    if (!undecided.empty())
        message += (message.empty() ? "" : "; ") + std::string("no decision for ") + undecided +
                   " (no good reading" + (check ? "" : " as left") + ")";
    const Failure fail{kExitCalFail, "calibration failure", message};
    // From here on failed only answers whether anything went wrong, and its text is not printed.
    // The message must therefore be built before the lists are run together without a separator.
    failed += undecided;
    if (g.json) {
        QJsonObject j = DecisionsJson(s, out);
        j.insert("session", QString::fromStdString(a.file));
        j.insert("state", "finished");
        if (!failed.empty()) j.insert("error", ErrorJson(fail));
        PrintJson(j);
    } else {
        // s.written covers a write done by an earlier call, so the last as-left point of a session
        // gets the right heading too.
        std::cout << (check ? "check only, nothing written:\n"
                      : written || s.written
                          ? "as found and as left, with the offsets and B values the unit holds now:\n"
                          : "every channel within the adjustment limit: nothing written, decided as found:\n")
                  << DecisionsText(s, out) << std::flush;
    }
    if (failed.empty()) return kExitOk;
    // The results go to standard output even when the calibration failed. The reason goes to
    // standard error, so it does not mix with the JSON.
    std::cerr << "ktr5160-cli: " << fail.message << std::endl;
    return fail.exitCode;
}

// The runner puts the as-found registers back and reports what the unit holds afterwards. The
// result shown is a comparison of those held values with the as-found ones, channel by channel,
// not merely the fact that the writes were done.
int RunRestore(const Globals& g, const std::string& file, const std::string& db) {
    auto opened = OpenSession(g, file, db);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    Opened& o = std::get<Opened>(opened);
    Driven driven(o.connection.session.get(), g.address, o.store.get(), file);
    if (const cal::Refusal r = driven.Take(o.session); r != cal::Refusal::None)
        return Report(RefusalFailure(file, r), g.json);
    if (const cal::Refusal r = driven.runner.Restore(); r != cal::Refusal::None)
        return Report(RefusalFailure(file, r), g.json);
    StopGracefully(kExitFailure, kStepGraceMs);
    SetInterruptNote("the as-found values may have been put back in part: run cal restore SESSION again");
    driven.Run();
    if (auto f = driven.FailureOf(file)) return Report(*f, g.json);
    const cal::Report* restoredReport = driven.Told(cal::Event::Restored);
    // With no failure and no Restored report the run was stopped early, and there are no held
    // values to compare.
    if (!restoredReport)
        return Report(Failure{kExitFailure, "interrupted", "interrupted: restore SESSION again"}, g.json);
    const cal::Calibration c(driven.runner.session());
    const cal::Settings& held = restoredReport->held;
    const bool wasFinished = restoredReport->wasFinished;
    const cal::Refusal restored =
        restoredReport->channels.empty() ? cal::Refusal::None : cal::Refusal::NotRestored;
    // Write traces count channels from 1, so a trace for channel 3 marks writtenTo[2]. Several
    // traces for one channel mark it once.
    std::array<bool, cal::kChannels> writtenTo{};
    for (const cal::WriteTrace& w : restoredReport->written) writtenTo[w.channel - 1] = true;

    std::string unkept;
    QJsonObject channels;
    for (int k = 0; k < cal::kChannels; ++k) {
        // Every channel is compared, including those not chosen for the calibration. One
        // difference is enough for the command to end with an error.
        if (held[k] != c.session().asFound[k]) unkept += (unkept.empty() ? "" : ", ") + Ch(k);
        channels.insert(QString::fromStdString(Ch(k)),
                        QJsonObject{{"as_found", RegistersJson(c.session().asFound[k])},
                                    {"held", RegistersJson(held[k])},
                                    {"written", writtenTo[k]}});
    }
    const OutcomeView& view = ViewOf(ktr::Outcome::NotKept);
    // This is built in any case but used only when unkept is not empty. Kind and exit code come
    // from the view of the NotKept outcome, not from values of its own.
    const Failure notKept{view.exitCode, view.kind,
                          "verification failure: " + unkept + " hold other values than the as-found ones"};
    if (g.json) {
        QJsonObject j{{"session", QString::fromStdString(file)},
                      {"state", restored == cal::Refusal::None ? "restored" : "not restored"},
                      {"channels", channels}};
        if (!unkept.empty()) j.insert("error", ErrorJson(notKept));
        PrintJson(j);
    } else {
        // A difference outranks a write in the last column: a channel that was written but holds
        // another value shows as DIFFERS, not as put back.
        std::vector<std::vector<std::string>> rows{{"channel", "offset °C", "B K", ""}};
        for (int k = 0; k < cal::kChannels; ++k)
            rows.push_back({Ch(k), Centi(held[k].offsetCenti), std::to_string(held[k].bKelvin),
                            held[k] != c.session().asFound[k] ? "DIFFERS from as found"
                            : writtenTo[k]                    ? "put back, verified"
                                                              : "as found"});
        std::cout << Columns(rows) << std::flush;
        if (wasFinished)
            std::cout << "the record keeps the finished session's decisions, and that it was restored\n"
                      << std::flush;
    }
    if (unkept.empty()) return kExitOk;
    std::cerr << "ktr5160-cli: " << notKept.message << std::endl;
    return notKept.exitCode;
}

}  // namespace cli
