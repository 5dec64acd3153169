/*
 * Scans a line for stations and turns what came back into text, JSON and an exit status. The scan
 * plan hands out one probe at a time; each goes through the session's ordinary exchange, and its
 * verdict and bytes are handed back to the plan before the next probe is asked for, so that the
 * plan can decide what to probe again. The command on top parses its list before it opens the
 * line, sorts the findings into clean, unclean and noise, and prints what was found even when it
 * ends in a failure. The scan changes the session's time-out and retries and leaves them changed,
 * which a caller that goes on using the session has to allow for.
 */
#include "cli/bus.h"

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <iostream>

#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"

namespace cli {

namespace {

// A finding as the scan prints it: "station 3: likely address collision ...".
std::string FindingText(const ktr::bus::StationFinding& f, int answerMs) {
    using ktr::bus::Finding;
    const std::string station = "station " + std::to_string(f.address) + ": ";
    // With 2 garbled replies in 3 probes this reads "2 of 3 probes"; the findings that rest on
    // garbled bytes quote it as their evidence.
    const std::string probes = std::to_string(f.garbled) + " of " + std::to_string(f.probes) + " probes";
    switch (f.finding) {
        case Finding::Answers:
            return station + "ID " + std::to_string(f.id.value_or(0));
        case Finding::Refuses:
            return station + "answers with an exception, no ID";
        case Finding::Collision:
            return station + "likely address collision: garbled replies on " + probes +
                   " while other stations answer cleanly";
        case Finding::Garbled:
            return station + "garbled replies on " + probes + " and no station answers cleanly";
        case Finding::Late:
            // A late reply may have come without a usable ID, so the ID is named only when there
            // is one.
            return station + (f.id ? "ID " + std::to_string(*f.id) + ", " : std::string()) +
                   "answers late: its reply came after the " + std::to_string(answerMs) +
                   " ms answer allowance, during another probe (raise --answer-ms)";
        case Finding::Noise:
            return station + "noise: garbled bytes on " + probes + ", silence on the others";
    }
    // Each finding above returns for itself; this line gives the function a result for a value
    // outside them.
    return station;
}

QJsonObject FindingJson(const ktr::bus::StationFinding& f) {
    using ktr::bus::Finding;
    // "id" is there for every station, null when none was read, so that a reader of the JSON need
    // not test for the key.
    QJsonObject o{{"address", f.address},
                  {"id", f.id ? QJsonValue(static_cast<int>(*f.id)) : QJsonValue(QJsonValue::Null)}};
    // A clean answer carries just its address and ID. Any other finding adds its own name as a key
    // set to true, with the probe counts behind it.
    if (f.finding != Finding::Answers) {
        o.insert(QString::fromUtf8(ktr::bus::FindingName(f.finding)), true);
        o.insert("probes", f.probes);
        o.insert("garbled_probes", f.garbled);
    }
    return o;
}

}  // namespace

ktr::bus::ReadEnd ReadEndOf(const std::variant<ktr::Bytes, Failure>& reply) {
    ktr::bus::ReadEnd end;
    if (const auto* bytes = std::get_if<ktr::Bytes>(&reply)) {
        end.outcome = ktr::Outcome::Good;
        end.frame = *bytes;
    } else {
        // A failure that carries no outcome of its own is taken as no reply, so the poll is given
        // a definite outcome either way.
        end.outcome = std::get<Failure>(reply).outcome.value_or(ktr::Outcome::NoReply);
    }
    return end;
}

StationScanResult ScanStations(Session& session, const ktr::bus::ScanPlan& plan, bool stopAtFirst) {
    const auto start = std::chrono::steady_clock::now();
    // The time-out is worked out from the session's own line settings plus the plan's allowance,
    // so it has to be set again if either changes.
    session.SetTimeoutMs(ktr::bus::ProbeTimeoutMs(TimingOf(session.Settings()), plan.answerAllowanceMs));
    session.SetRetries(0);
    session.SetQuietAfterNoReplyMs(ktr::bus::kQuietAfterNoAnswerMs);
    ktr::bus::StationScan scan(plan);
    // Next() and Record() alternate: the result of each probe must be recorded before the next one
    // is asked for, since a garbled address is probed again by the plan.
    while (const auto probe = scan.Next()) {
        // Looked at between probes, so an interruption keeps the findings gathered so far.
        if (Interrupted()) break;
        ktr::Verdict verdict;
        // The last two bytes of the planned request are its CRC. An 8-byte request is passed on as
        // 6 bytes; left in, the CRC would be sent twice.
        ktr::Bytes bytes;
        // The session closes the request with its CRC again.
        const ktr::Bytes message(probe->request.begin(), probe->request.end() - 2);
        auto reply = session.Exchange(ktr::GetHEXString(message));
        if (auto* b = std::get_if<ktr::Bytes>(&reply)) {
            verdict.outcome = ktr::Outcome::Good;
            bytes = *b;
        } else {
            const Failure& f = std::get<Failure>(reply);
            // The failure's verdict is kept for its details, but its outcome is replaced by the
            // failure's own, or by no reply when it has none.
            verdict = f.verdict;
            verdict.outcome = f.outcome.value_or(ktr::Outcome::NoReply);
            // Bytes received in a failed exchange go to the plan as well; they are what tells a
            // garbled address from a silent one.
            bytes = f.received;
        }
        scan.Record(verdict, bytes);
        // Tested after Record(), so the station that ended the scan is among the findings.
        if (stopAtFirst && verdict.outcome == ktr::Outcome::Good) break;
    }
    // Both ways out of the loop pass here. Of the three settings changed above, this is the one
    // set again; the time-out and the zero retries stay.
    session.SetQuietAfterNoReplyMs(-1);
    StationScanResult result;
    result.findings = scan.Findings();
    result.probes = scan.ProbesSent();
    result.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    return result;
}

int RunStationScan(const Globals& g, const std::string& stations, int answerMs) {
    ktr::bus::ScanPlan plan;
    std::string error;
    if (!ktr::bus::ParseStations(stations, plan.addresses, error))
        return Report(Usage("scan: --stations: " + error), g.json);
    plan.answerAllowanceMs = answerMs;
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& session = *std::get<Connection>(connected).session;
    // Set before the first probe, so that an interruption ends the scan between probes and the
    // stations found until then are still listed.
    StopGracefully(kExitFailure);
    const StationScanResult r = ScanStations(session, plan);

    int clean = 0;
    int unclean = 0;
    std::vector<int> noise;  // addresses with noise, not units
    std::vector<int> late;
    for (const auto& f : r.findings) {
        // Noise is counted neither as clean nor as unclean, as no unit is taken to be there. A
        // late station is counted like the others and also kept for the warning at the end.
        if (f.finding == ktr::bus::Finding::Noise)
            noise.push_back(f.address);
        else
            (ktr::bus::UnitThere(f.finding) ? clean : unclean)++;
        if (f.finding == ktr::bus::Finding::Late) late.push_back(f.address);
    }
    std::string noiseText;
    if (!noise.empty())
        noiseText = "noise on the line: garbled bytes at " + std::to_string(noise.size()) +
                    (noise.size() == 1 ? " address" : " addresses") +
                    " where no unit answers, silence on their other probes (" +
                    ktr::bus::StationListText(noise) + ")";
    // The order decides the exit status. An interrupted scan cannot claim that nobody answers, so
    // it comes first; one unclean address among five clean ones still ends as a bad reply; noise
    // alone matters only when no station is clean.
    std::optional<Failure> failure;
    if (Interrupted())
        failure = Failure{kExitFailure, "interrupted", "scan interrupted: the stations so far are listed"};
    else if (unclean > 0)
        failure =
            Failure{kExitBadReply, "bad reply",
                    std::to_string(unclean) + (unclean == 1 ? " address answers" : " addresses answer") +
                        " garbled: see the stations listed"};
    else if (clean == 0)
        failure = Failure{kExitNoReply, "no reply",
                          "no station answers at " + stations + " (" + std::to_string(r.probes) + " probes)" +
                              (noise.empty() ? "" : "; " + noiseText)};
    // The stations found and the error share one object, so a scan that fails still reports its
    // list.
    if (g.json) {
        QJsonArray list;
        for (const auto& f : r.findings)
            if (f.finding != ktr::bus::Finding::Noise) list.append(FindingJson(f));
        QJsonArray noisy;
        for (int a : noise) noisy.append(a);
        QJsonObject o{{"stations", list},
                      {"noise", noisy},
                      {"addresses", static_cast<int>(plan.addresses.size())},
                      {"probes", r.probes},
                      {"answer_ms", answerMs},
                      {"elapsed_ms", static_cast<double>(r.elapsedMs)}};
        if (failure) o.insert("error", ErrorJson(*failure));
        PrintJson(o);
    } else {
        for (const auto& f : r.findings)
            if (f.finding != ktr::bus::Finding::Noise) std::cout << FindingText(f, answerMs) << "\n";
        if (!noise.empty()) std::cout << noiseText << "\n";
        std::cout << clean << (clean == 1 ? " station answers" : " stations answer");
        if (unclean > 0) std::cout << ", " << unclean << " garbled";
        std::cout << " (" << plan.addresses.size() << " addresses, " << r.probes << " probes, " << r.elapsedMs
                  << " ms)\n"
                  << std::flush;
    }
    // Warnings go to standard error, which leaves the JSON on standard output readable by a
    // program.
    if (!late.empty())
        std::cerr << "ktr5160-cli: warning: station" << (late.size() == 1 ? " " : "s ")
                  << ktr::bus::StationListText(late) << " answer" << (late.size() == 1 ? "s" : "")
                  << " after the " << answerMs << " ms answer allowance: raise --answer-ms" << std::endl;
    // The results are already printed, so the failure adds one line on standard error and its exit
    // status rather than a second report.
    if (!failure) return kExitOk;
    std::cerr << "ktr5160-cli: " << failure->message << std::endl;
    return failure->exitCode;
}

}  // namespace cli
