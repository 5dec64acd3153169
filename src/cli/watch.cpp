// watch: temperatures and resistances every interval, as CSV rows or JSON lines, until interrupted
// or --count cycles; with --stations, one row per station per cycle, a silent station polled at the
// bus schedule's slower rate. The cycle is the bus poll's (ktr::bus::BusPoll, src/bus), the same as the
// window's bus view: this command is its adapter to the RTU exchange. A station that never gives a
// good reply in the whole run ends the watch with the status of its first failure. With --reconnect a lost
// port is a gap, not the end: a row marks it
// ("断开"), the same adapter is waited for (by its identity, under whatever COMn it returns) and the
// watch goes on with the same line settings; the cycles due meanwhile are lost and count towards
// --count.
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "bus/bus_poll.h"
#include "bus/station_scan.h"
#include "cli/bus.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "cli/port_return.h"
#include "records/local_time.h"
#include "transmitter/measurement_csv.h"

namespace cli {

namespace {

std::string NowText() {
    return records::LocalIsoTime(QDateTime::currentDateTime()).toStdString();
}

// The station's part of a message: "station 7" on a bus, where the address names the unit.
std::string StationText(int address) {
    return "station " + std::to_string(address);
}

int RunWatch(const Globals& g, double intervalS, long count, const std::string& stationList, bool reconnect) {
    const bool bus = !stationList.empty();
    std::vector<int> stations{g.address};
    std::string error;
    if (bus && !ktr::bus::ParseStations(stationList, stations, error))
        return Report(Usage("watch: --stations: " + error), g.json);
    // The bus poll is the watch's cycle; a watch of one station reads it in every cycle.
    ktr::bus::BusPoll poll({}, bus ? ktr::bus::kDefaultSlowEvery : 1);
    poll.SetStations(stations);
    poll.SetPeriodMs(static_cast<int>(std::lround(intervalS * 1000.0)));
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Connection connection = std::move(std::get<Connection>(connected));
    Session* session = connection.session.get();
    // On a bus a poll is not retried and a silent station costs the others its time-out and no quiet
    // after it.
    auto setUp = [&](Session& s) {
        s.SetRetries(bus ? 0 : g.retries);
        if (bus) s.SetQuietAfterNoReplyMs(ktr::bus::kQuietAfterNoAnswerMs);
    };
    setUp(*session);
    std::unique_ptr<Returning> returning;
    if (reconnect) returning = std::make_unique<Returning>(g);
    long lost = 0;  // cycles due while the port was away
    QDateTime lostAt;
    // Opens the adapter where it now is; true once the watch can go on.
    auto reopen = [&] {
        const auto where = returning->Where();
        if (!where) return false;
        Globals again = g;
        again.port = *where;
        auto c = Connect(again);
        if (!std::holds_alternative<Connection>(c)) return false;
        connection = std::move(std::get<Connection>(c));
        session = connection.session.get();
        setUp(*session);
        std::cerr << "ktr5160-cli: " << g.port << " is back as " << *where << " after "
                  << lostAt.msecsTo(QDateTime::currentDateTime()) / 1000 << " s; " << lost << " cycle(s) lost"
                  << std::endl;
        return true;
    };

    // Interrupted, a watch ends after its row, or abandons the row if a silent device holds it.
    StopGracefully(kExitOk);
    if (!g.json) std::cout << ktr::MeasurementCsvHeader() << std::flush;
    using Clock = std::chrono::steady_clock;
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(intervalS));
    // A station that never gave a good reply in the whole run must not end it as a success: the watch
    // ends with the status of that station's first failure. Failures among good replies are in the
    // rows' outcomes.
    struct Heard {
        long polls = 0;
        long good = 0;
        std::optional<Failure> first;
    };
    std::map<int, Heard> heard;
    auto print = [&](const ktr::MeasurementRow& row) {
        if (g.json)
            std::cout << JsonLine(MeasurementRowJson(row));
        else
            std::cout << ktr::MeasurementCsvRow(row);
        return static_cast<bool>(std::cout << std::flush);
    };
    // Until `next`; a port that is away is looked for meanwhile, and once it is open again the next
    // cycle starts at once. A slow cycle (a silent device) is not made up for with a burst after it.
    auto waitFor = [&](long cycle, Clock::time_point next) {
        auto looked = Clock::now();
        while (!Interrupted() && (count <= 0 || cycle + 1 < count) && Clock::now() < next) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(50)));
            if (!session && Clock::now() - looked >= std::chrono::milliseconds(200)) {
                looked = Clock::now();
                if (reopen()) next = Clock::now();
            }
        }
    };
    Clock::time_point due = Clock::now();  // when the next cycle is due
    for (long cycle = 0; (count <= 0 || cycle < count) && !Interrupted(); ++cycle) {
        if (!session && !reopen()) {
            // This cycle is lost; the next is due one interval on.
            ++lost;
            due = std::max(due + interval, Clock::now());
            waitFor(cycle, due);
            continue;
        }
        const Clock::time_point began = Clock::now();
        poll.Begin(g.fine, g.wide);
        bool gone = false;
        std::string time;
        while (const auto read = poll.Next()) {
            const bool first = read->plan.quantity == ktr::Quantity::Temperatures;
            if (first && Interrupted()) break;
            if (first) time = NowText();
            poll.Sent();
            const auto reply = session->Exchange(read->plan.text);
            if (const auto* f = std::get_if<Failure>(&reply)) {
                if (f->exitCode == kExitPort && !reconnect) return ReportLine(*f, g.json);
                if (f->exitCode == kExitPort) {
                    // Every station's row is a gap row; nothing more is asked of a line that is gone.
                    for (ktr::MeasurementRow& gap : poll.Lost()) {
                        gap.time = NowText();
                        if (!print(gap)) break;
                    }
                    session = nullptr;
                    connection.session.reset();  // before the line it talks over
                    connection.line.reset();
                    lost = 1;
                    lostAt = QDateTime::currentDateTime();
                    std::cerr << "ktr5160-cli: " << f->message
                              << "; waiting for the same adapter (--reconnect)" << std::endl;
                    gone = true;
                    break;
                }
                Heard& h = heard[read->address];
                if (!h.first) h.first = *f;
                std::cerr << "ktr5160-cli: " << (bus ? StationText(read->address) + ": " : "") << f->message
                          << std::endl;
            } else {
                ++heard[read->address].good;
            }
            std::optional<ktr::bus::PollEnd> end = poll.Ended(ReadEndOf(reply));
            if (!end) continue;
            ++heard[end->row.station].polls;
            if (bus && end->fellSilent)
                std::cerr << "ktr5160-cli: " << StationText(end->row.station)
                          << " does not answer: polled once in " << poll.SlowEvery()
                          << " cycles until it answers" << std::endl;
            if (bus && end->cameBack)
                std::cerr << "ktr5160-cli: " << StationText(end->row.station) << " answers again"
                          << std::endl;
            end->row.time = time;
            if (!print(end->row)) {
                std::cerr << "ktr5160-cli: cannot write the rows: standard output is closed" << std::endl;
                return kExitFailure;
            }
        }
        if (!std::cout) {
            std::cerr << "ktr5160-cli: cannot write the rows: standard output is closed" << std::endl;
            return kExitFailure;
        }
        due = gone ? std::max(began + interval, Clock::now())
                   : Clock::now() + std::chrono::milliseconds(poll.NextDueInMs());
        waitFor(cycle, due);
    }

    // The stations polled that never gave a good reply, in address order.
    std::vector<int> never;
    for (const auto& [address, h] : heard)
        if (h.good == 0 && h.first) never.push_back(address);
    if (never.empty()) return kExitOk;
    Failure failure = *heard[never.front()].first;
    if (bus) {
        std::string names;
        for (int a : never) names += (names.empty() ? "" : ", ") + std::to_string(a);
        const Heard& h = heard[never.front()];
        failure.message = (never.size() == 1 ? "station " : "stations ") + names +
                          " never gave a good reply in the whole run (station " +
                          std::to_string(never.front()) + ": " + std::to_string(h.polls) +
                          (h.polls == 1 ? " poll" : " polls") + ", the first ended in " + failure.kind + ")";
        std::cerr << "ktr5160-cli: " << failure.message << std::endl;
    }
    // With --json, the error object as the last line.
    if (g.json) std::cout << JsonLine(QJsonObject{{"error", ErrorJson(failure)}}) << std::flush;
    return failure.exitCode;
}

}  // namespace

Command AddWatch(CLI::App& app, Globals& g) {
    struct Args {
        double interval = 1.0;
        long count = 0;
        std::string stations;
        bool reconnect = false;
    };
    auto args = std::make_shared<Args>();
    auto* watch = app.add_subcommand("watch",
                                     "read temperatures and resistances continuously, as CSV rows (--json: "
                                     "JSON lines), until interrupted");
    watch
        ->add_option("--interval", args->interval, "from one cycle to the next, " + DurationNote(TimeUnit::S))
        ->transform(Duration(0.0, 86400.0, TimeUnit::S, "a number of seconds"))
        ->capture_default_str();
    watch->add_option("--count", args->count, "stop after N cycles (0: until interrupted)")
        ->check(Whole(0, 1000000000, "a whole number of cycles", "(0: until interrupted)"));
    watch->add_flag("--reconnect", args->reconnect,
                    "a lost port is waited for (the same adapter, under any COMn) and the watch goes on");
    watch->add_flag("--fine", g.fine, "temperatures in 0.01 °C");
    watch->add_flag("--wide", g.wide, "32-bit resistances (above 65 kΩ)");
    watch->add_option("--stations", args->stations,
                      "the stations of one line, as 1,2,5-9: a row per station per cycle; a silent one is "
                      "polled once in " +
                          std::to_string(ktr::bus::kDefaultSlowEvery) + " cycles until it answers");
    return {watch,
            [&g, args] { return RunWatch(g, args->interval, args->count, args->stations, args->reconnect); }};
}

}  // namespace cli
