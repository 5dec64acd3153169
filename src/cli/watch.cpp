// watch: temperatures and resistances every interval, as CSV rows or JSON lines, until interrupted
// or --count cycles; with --stations, one row per station per cycle, a silent station polled at the
// bus schedule's slower rate. With --reconnect a lost port is a gap, not the end: a row marks it
// ("断开"), the same adapter is waited for (by its identity, under whatever COMn it returns) and the
// watch goes on with the same line settings; the cycles due meanwhile are lost and count towards
// --count.
#include <QDateTime>
#include <QFileInfo>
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
#include "serial/port_map.h"
#include "serial/port_watch.h"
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
    return QJsonObject{
        {"time", QString::fromStdString(row.time)},
        {"station", row.station},
        {"temperatures", channels(row.temperatures)},
        {"resistances", channels(row.resistances)},
        {"outcome", QString::fromUtf8(row.disconnected ? ktr::kDisconnectedText
                                                       : ktr::MeasurementOutcomeText(row.outcome))}};
}

// The adapter a watch with --reconnect waits for, and where it is once back.
class Returning {
  public:
    Returning(const Globals& g) : m_port(g.port) {
        std::string error;
        if (auto target = ParsePortTarget(g.port, error)) m_target = *target;
        const QString device = m_target.kind == PortTarget::Kind::Com    ? ktr::PortDevicePath(m_target.com)
                               : m_target.kind == PortTarget::Kind::Path ? m_target.path
                                                                         : QString();
        if (!device.isEmpty()) m_identity = ktr::IdentityOfDevice(device);
    }
    // The port to open now: the adapter's COMn where it has an identity, else the same port once its
    // device is there again (a TCP address is simply tried again).
    std::optional<std::string> Where() {
        if (m_identity.Known()) {
            m_watch.Rescan();
            if (const auto port = m_watch.Find(m_identity)) return "COM" + std::to_string(*port);
            return std::nullopt;
        }
        switch (m_target.kind) {
            case PortTarget::Kind::Com:
                if (QFileInfo::exists(ktr::PortDevicePath(m_target.com))) return m_port;
                return std::nullopt;
            case PortTarget::Kind::Path:
                if (QFileInfo::exists(m_target.path)) return m_port;
                return std::nullopt;
            case PortTarget::Kind::Tcp:
                return m_port;
        }
        return std::nullopt;
    }

  private:
    std::string m_port;
    PortTarget m_target;
    ktr::PortIdentity m_identity;
    ktr::PortWatch m_watch;
};

int RunWatch(const Globals& g, double intervalS, long count, const std::string& stationList, bool reconnect) {
    std::vector<int> stations{g.address};
    std::string error;
    if (!stationList.empty() && !ktr::bus::ParseStations(stationList, stations, error))
        return Report(Usage("watch: --stations: " + error), g.json);
    ktr::bus::PollSchedule schedule(stations);
    std::vector<int> due;  // the stations this cycle still polls, in order
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Connection connection = std::move(std::get<Connection>(connected));
    Session* session = connection.session.get();
    // On a bus, a silent station costs the others its time-out and no quiet after it.
    if (!stationList.empty()) session->SetQuietAfterNoReplyMs(ktr::bus::kQuietAfterNoAnswerMs);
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
        if (!stationList.empty()) session->SetQuietAfterNoReplyMs(ktr::bus::kQuietAfterNoAnswerMs);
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
    Clock::time_point next = Clock::now();
    // A watch in which not one read was answered must not end as a success: it ends with the status of
    // its first failure. Failures among good cycles are in the rows' outcomes.
    bool anyGood = false;
    int firstFailure = kExitOk;
    Failure first;
    // Until the next cycle is due; a port that is away is looked for meanwhile, and once it is open
    // again the next cycle starts at once. A slow cycle (a silent device) is not made up for with a
    // burst of cycles after it.
    auto waitForNext = [&](long cycle) {
        next = std::max(next + interval, Clock::now());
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
    for (long cycle = 0; (count <= 0 || cycle < count) && !Interrupted(); ++cycle) {
        if (!session && !reopen()) {
            ++lost;
            waitForNext(cycle);
            continue;
        }
        // One station per turn of the loop; a cycle ends with the last station it polls.
        if (due.empty()) due = stationList.empty() ? stations : schedule.NextCycle();
        const int station = due.empty() ? 0 : due.front();
        if (!due.empty()) due.erase(due.begin());
        const auto temps = ktr::PlanRead(ktr::Quantity::Temperatures, 0, g.fine, false, station);
        const auto res = ktr::PlanRead(ktr::Quantity::Resistances, 0, false, g.wide, station);
        // On a bus a poll is not retried: a station that stops answering costs the others one time-out.
        session->SetRetries(stationList.empty() ? g.retries : 0);
        ktr::MeasurementRow row;
        row.time = NowText();
        row.station = station;
        bool silent = false;
        for (const auto* plan : {&*temps, &*res}) {
            if (station == 0 && !stationList.empty()) break;  // every station silent, none due
            if (silent) break;
            auto reply = session->Exchange(plan->text);
            if (auto* f = std::get_if<Failure>(&reply)) {
                silent = !stationList.empty() && OutcomeOf(*f) == ktr::Outcome::NoReply;
                if (f->exitCode == kExitPort && !reconnect) return ReportLine(*f, g.json);
                if (f->exitCode == kExitPort) {
                    // The row in progress is the gap row; nothing more is asked of a line that is gone.
                    row = ktr::MeasurementRow();
                    row.time = NowText();
                    row.station = station;
                    row.disconnected = true;
                    session = nullptr;
                    connection.session.reset();  // before the line it talks over
                    connection.line.reset();
                    due.clear();
                    lost = 1;
                    lostAt = QDateTime::currentDateTime();
                    std::cerr << "ktr5160-cli: " << f->message
                              << "; waiting for the same adapter (--reconnect)" << std::endl;
                    break;
                }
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
        waitForNext(cycle);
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
