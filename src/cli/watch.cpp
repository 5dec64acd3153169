// watch: temperatures and resistances every interval, as CSV rows or JSON lines, until interrupted
// or --count cycles; with --stations, one row per station per cycle, a silent station polled at the
// bus schedule's slower rate.
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "bus/poll_schedule.h"
#include "bus/station_scan.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "transmitter/measurement_csv.h"

namespace cli {

namespace {

// The log's outcome column for a failed exchange: how the exchange ended.
ktr::Outcome OutcomeOf(const Failure& f) {
    return f.outcome.value_or(ktr::Outcome::NoReply);
}

std::string NowText() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return ktr::IsoLocalTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(),
                             now.offsetFromUtc());
}

// One cycle as a JSON line: the CSV row's values as numbers, "OL" where a resistance is over range,
// null where its column is empty.
QJsonObject RowJson(const ktr::MeasurementRow& row) {
    auto channels = [](const ktr::ChannelReadings& readings) {
        QJsonObject o;
        for (std::size_t k = 0; k < readings.size(); ++k) {
            const ktr::Reading& r = readings[k];
            o.insert(QStringLiteral("CH%1").arg(k + 1), r.Good() ? QJsonValue(r.value)
                                                        : r.state == ktr::ValueState::OverRange
                                                            ? QJsonValue(QLatin1String(ktr::kOverRangeText))
                                                            : QJsonValue(QJsonValue::Null));
        }
        return o;
    };
    return QJsonObject{{"time", QString::fromStdString(row.time)},
                       {"station", row.station},
                       {"temperatures", channels(row.temperatures)},
                       {"resistances", channels(row.resistances)},
                       {"outcome", QString::fromUtf8(ktr::MeasurementOutcomeText(row.outcome))}};
}

int RunWatch(const Globals& g, double intervalS, long count, const std::string& stationList) {
    std::vector<int> stations{g.address};
    std::string error;
    if (!stationList.empty() && !ktr::bus::ParseStations(stationList, stations, error))
        return Report(Usage("watch: --stations: " + error), g.json);
    ktr::bus::PollSchedule schedule(stations);
    std::vector<int> due;  // the stations this cycle still polls, in order
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& session = *std::get<Connection>(connected).session;
    // On a bus, a silent station costs the others its time-out and no quiet after it.
    if (!stationList.empty()) session.SetQuietAfterNoReplyMs(0);

    // Interrupted, a watch ends after its row, or abandons the row if a silent device holds it.
    StopGracefully(kExitOk);
    if (!g.json) std::cout << ktr::MeasurementCsvHeader() << std::flush;
    using Clock = std::chrono::steady_clock;
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(intervalS));
    Clock::time_point next = Clock::now();
    // A watch in which not one read was answered must not end as a success: it ends with the status of
    // its first failure. Failures among good cycles are in the rows' outcomes.
    bool anyGood = false;
    int firstFailure = kExitOk;
    Failure first;
    for (long cycle = 0; (count <= 0 || cycle < count) && !Interrupted(); ++cycle) {
        // One station per turn of the loop; a cycle ends with the last station it polls.
        if (due.empty()) due = stationList.empty() ? stations : schedule.NextCycle();
        const int station = due.empty() ? 0 : due.front();
        if (!due.empty()) due.erase(due.begin());
        const auto temps = ktr::PlanRead(ktr::Quantity::Temperatures, 0, g.fine, false, station);
        const auto res = ktr::PlanRead(ktr::Quantity::Resistances, 0, false, g.wide, station);
        // A station known to be silent costs the others one time-out, without retries.
        const ktr::bus::StationPollState* state = schedule.Find(station);
        session.SetRetries(state && state->marked ? 0 : g.retries);
        ktr::MeasurementRow row;
        row.time = NowText();
        row.station = station;
        bool silent = false;
        for (const auto* plan : {&*temps, &*res}) {
            if (station == 0 && !stationList.empty()) break;  // every station silent, none due
            if (silent) break;
            auto reply = session.Exchange(plan->text);
            if (auto* f = std::get_if<Failure>(&reply)) {
                silent = !stationList.empty() && OutcomeOf(*f) == ktr::Outcome::NoReply;
                if (f->exitCode == kExitPort) return ReportLine(*f, g.json);
                if (row.outcome == ktr::Outcome::Good) row.outcome = OutcomeOf(*f);
                if (firstFailure == kExitOk) {
                    firstFailure = f->exitCode;
                    first = *f;
                }
                std::cerr << "ktr5160-cli: " << f->message << std::endl;
                continue;
            }
            const bool fine = plan == &*temps && plan->ticked;
            const auto values =
                ktr::ChannelReadingsOf(ktr::DecodeReply(plan->code, std::get<ktr::Bytes>(reply), fine));
            anyGood = true;
            (plan == &*temps ? row.temperatures : row.resistances) = values;
        }
        schedule.Polled(station, !silent);
        if (station == 0 && !stationList.empty()) {
            // No row for a cycle that polls nobody.
        } else if (g.json)
            std::cout << QJsonDocument(RowJson(row)).toJson(QJsonDocument::Compact).toStdString() << "\n";
        else
            std::cout << ktr::MeasurementCsvRow(row);
        if (!(std::cout << std::flush)) {
            std::cerr << "ktr5160-cli: cannot write the rows: standard output is closed" << std::endl;
            return kExitFailure;
        }
        if (!due.empty()) {
            --cycle;  // the cycle goes on with its next station
            continue;
        }
        // A slow cycle (a silent device) is not made up for with a burst of cycles after it.
        next = std::max(next + interval, Clock::now());
        while (!Interrupted() && (count <= 0 || cycle + 1 < count) && Clock::now() < next)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(50)));
    }
    if (anyGood || firstFailure == kExitOk) return kExitOk;
    // Not one read answered: the first failure's status, and with --json its error object as the last line.
    if (g.json)
        std::cout << QJsonDocument(QJsonObject{{"error", ErrorJson(first)}})
                         .toJson(QJsonDocument::Compact)
                         .toStdString()
                  << std::endl;
    return firstFailure;
}

}  // namespace

Command AddWatch(CLI::App& app, Globals& g) {
    struct Args {
        double interval = 1.0;
        long count = 0;
        std::string stations;
    };
    auto args = std::make_shared<Args>();
    auto* watch = app.add_subcommand("watch",
                                     "read temperatures and resistances continuously, as CSV rows (--json: "
                                     "JSON lines), until interrupted");
    watch->add_option("--interval", args->interval, "seconds from one cycle to the next")
        ->check(Decimal(0.0, 86400.0, "a number of seconds"))
        ->capture_default_str();
    watch->add_option("--count", args->count, "stop after N cycles (0: until interrupted)")
        ->check(Whole(0, 1000000000, "a whole number of cycles", "(0: until interrupted)"));
    watch->add_flag("--fine", g.fine, "temperatures in 0.01 °C");
    watch->add_flag("--wide", g.wide, "32-bit resistances (above 65 kΩ)");
    watch->add_option("--stations", args->stations,
                      "the stations of one line, as 1,2,5-9: a row per station per cycle; a silent one is "
                      "polled once in " +
                          std::to_string(ktr::bus::kDefaultSlowEvery) + " cycles until it answers");
    return {watch, [&g, args] { return RunWatch(g, args->interval, args->count, args->stations); }};
}

}  // namespace cli
