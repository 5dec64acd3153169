#include "cli/app.h"

#include <CLI/CLI.hpp>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimeZone>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/line.h"
#include "cli/output.h"
#include "cli/scan.h"
#include "cli/session.h"
#include "serial/line_tables.h"
#include "transmitter/device_lists.h"
#include "transmitter/measurement_csv.h"
#include "transmitter/number_text.h"
#include "transmitter/register_map.h"
#include "transmitter/write_commands.h"

namespace cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void OnSignal(int) {
    g_interrupted = 1;
}

struct Globals {
    std::string port;
    int baud = 9600;
    std::string parity = "none";
    int stop = 1;
    int address = 0;
    int timeoutMs = 1000;
    int retries = 1;
    bool json = false;
    bool fine = false;
    bool wide = false;
};

LineSettings SettingsOf(const Globals& g) {
    LineSettings s;
    s.baud = g.baud;
    s.parity = g.parity == "even" ? Parity::Even : g.parity == "odd" ? Parity::Odd : Parity::None;
    s.stopBits = g.stop;
    return s;
}

Failure Usage(const std::string& message) {
    return {kExitUsage, "usage error", message};
}

// An open line and a session on it, or the failure to open.
struct Connection {
    std::unique_ptr<Line> line;
    std::unique_ptr<Session> session;
};

std::variant<Connection, Failure> Connect(const Globals& g) {
    if (g.port.empty()) return Usage("no port: give --port COMn, a device path or tcp://HOST:PORT");
    std::string error;
    const auto target = ParsePortTarget(g.port, error);
    if (!target) return Usage(error);
    Connection c;
    const LineSettings settings = SettingsOf(g);
    c.line = OpenLine(*target, settings, g.timeoutMs, error);
    if (!c.line) return Failure{kExitPort, "port error", error};
    c.session = std::make_unique<Session>(*c.line, settings,
                                          OptionsFor(settings, c.line->Network(), g.timeoutMs, g.retries));
    return c;
}

const std::map<std::string, ktr::Quantity>& ReadNames() {
    static const std::map<std::string, ktr::Quantity> names = {
        {"temps", ktr::Quantity::Temperatures},
        {"res", ktr::Quantity::Resistances},
        {"offsets", ktr::Quantity::Offsets},
        {"b", ktr::Quantity::BValues},
        {"module", ktr::Quantity::ModuleTemperature},
        {"id", ktr::Quantity::HardwareId},
        {"address", ktr::Quantity::StationAddress},
        {"baud", ktr::Quantity::BaudRate},
        {"parity", ktr::Quantity::Parity},
        {"stop", ktr::Quantity::StopBits},
    };
    return names;
}

const std::vector<ktr::Quantity>& AllQuantities() {
    static const std::vector<ktr::Quantity> all = {
        ktr::Quantity::Temperatures,   ktr::Quantity::Resistances,       ktr::Quantity::Offsets,
        ktr::Quantity::BValues,        ktr::Quantity::ModuleTemperature, ktr::Quantity::HardwareId,
        ktr::Quantity::StationAddress, ktr::Quantity::BaudRate,          ktr::Quantity::Parity,
        ktr::Quantity::StopBits,
    };
    return all;
}

std::string Heading(ktr::Quantity q, const Globals& g) {
    switch (q) {
        case ktr::Quantity::Temperatures:
            return g.fine ? "temperature °C (0.01)" : "temperature °C";
        case ktr::Quantity::Resistances:
            return g.wide ? "resistance Ω (32-bit)" : "resistance Ω";
        case ktr::Quantity::Offsets:
            return "offset °C";
        case ktr::Quantity::BValues:
            return "B value K";
        default:
            return "";
    }
}

// "CH3" or "3" -> 3.
int ParseChannel(const std::string& text) {
    std::string t = text;
    if (t.size() > 2 && (t[0] == 'C' || t[0] == 'c') && (t[1] == 'H' || t[1] == 'h')) t = t.substr(2);
    if (t.size() != 1 || t[0] < '1' || t[0] > '8') return 0;
    return t[0] - '0';
}

// ---------------------------------------------------------------- read

int RunRead(const Globals& g, const std::string& what, int channel) {
    std::vector<ktr::Quantity> quantities;
    if (what == "all")
        quantities = AllQuantities();
    else
        quantities.push_back(ReadNames().at(what));
    if (channel != 0 && (quantities.size() != 1 || !ktr::PerChannel(quantities.front())))
        return Report(Usage("--channel applies to temps, res, offsets and b only"), g.json);

    std::vector<ktr::ReadPlan> plans;
    for (const auto q : quantities) {
        const auto plan = ktr::PlanRead(q, channel, g.fine, g.wide, g.address);
        if (!plan) return Report(Usage("cannot read " + KeyOf(q)), g.json);
        plans.push_back(*plan);
    }
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& session = *std::get<Connection>(connected).session;

    std::vector<ReadBlock> blocks;
    QJsonObject json;
    for (const auto& plan : plans) {
        auto values = session.Read(plan);
        if (auto* f = std::get_if<Failure>(&values)) return Report(*f, g.json);
        auto& v = std::get<std::vector<ktr::Value>>(values);
        json.insert(QString::fromStdString(KeyOf(plan.quantity)), JsonOf(v, ktr::PerChannel(plan.quantity)));
        blocks.push_back({plan.quantity, std::move(v), Heading(plan.quantity, g)});
    }
    if (g.json)
        PrintJson(json);
    else
        std::cout << Table(blocks) << std::flush;
    return kExitOk;
}

// ---------------------------------------------------------------- write

struct WriteRequest {
    ktr::WriteTarget target;
    std::string name;  // "offset", "bs", ...
    int channel = 0;
    std::vector<std::string> values;
};

// After a write of the device's own line settings, this end follows it so the read-back reaches it.
std::function<bool(std::string&)> FollowLine(Session& session, const WriteRequest& w) {
    if (w.target != ktr::WriteTarget::BaudRate && w.target != ktr::WriteTarget::Parity &&
        w.target != ktr::WriteTarget::StopBits)
        return {};
    return [&session, w](std::string& note) {
        LineSettings s = session.Settings();
        const int code = std::stoi(w.values.front());
        if (w.target == ktr::WriteTarget::BaudRate) s.baud = ktr::BaudOfCode(code).value_or(s.baud);
        if (w.target == ktr::WriteTarget::Parity) {
            const auto p = ktr::ParityOfCode(code);
            s.parity = p == ktr::DeviceParity::Even  ? Parity::Even
                       : p == ktr::DeviceParity::Odd ? Parity::Odd
                                                     : Parity::None;
        }
        if (w.target == ktr::WriteTarget::StopBits)
            s.stopBits = ktr::StopTextOfCode(code).value_or("1") == "2" ? 2 : 1;
        std::string error;
        if (!session.Reprogram(s, error)) {
            note = "not read back: " + error + "; set the line to the new settings to check them";
            return false;
        }
        return true;
    };
}

QJsonObject WriteJson(const WriteRequest& w, const WriteReport& r) {
    QJsonArray values;
    for (std::size_t i = 0; i < r.written.size(); ++i) {
        QJsonObject v{{"label", QString::fromStdString(r.written[i].label)},
                      {"written", JsonOf(r.written[i])}};
        if (i < r.readBack.size()) {
            v.insert("read", JsonOf(r.readBack[i]));
            const std::string d = DifferenceText(r.written[i], r.readBack[i]);
            if (!d.empty()) v.insert("difference", ktr::ParseDecimalText(d).value_or(0));
        }
        values.append(v);
    }
    QJsonObject o{{"write", QString::fromStdString(w.name)},
                  {"verified", r.verified},
                  {"checked", r.checked},
                  {"values", values}};
    if (!r.note.empty()) o.insert("note", QString::fromStdString(r.note));
    return o;
}

std::string WriteText(const ktr::Quantity q, const WriteReport& r) {
    const std::string unit = ktr::UnitOf(q);
    std::string out;
    for (std::size_t i = 0; i < r.written.size(); ++i) {
        const auto& a = r.written[i];
        out +=
            NameOf(q) + (ktr::PerChannel(q) ? " " + a.label : std::string()) + ": wrote " + TextOf(a, unit);
        if (i < r.readBack.size()) {
            const auto& b = r.readBack[i];
            out += ", read back " + TextOf(b, unit);
            if (a.text == b.text)
                out += ": verified";
            else {
                const std::string d = DifferenceText(a, b);
                out += d.empty() ? ": DIFFERS" : ": DIFFERS by " + d + (unit.empty() ? "" : " " + unit);
            }
        }
        out += "\n";
    }
    if (!r.note.empty()) out += r.note + "\n";
    return out;
}

int ReportWrite(const Globals& g, const WriteRequest& w, const ktr::WritePlan& plan, const WriteReport& r) {
    if (g.json)
        PrintJson(WriteJson(w, r));
    else
        std::cout << WriteText(plan.readBack.quantity, r) << std::flush;
    if (r.checked && !r.verified) {
        std::cerr << "ktr5160-cli: verification failure: the device holds other values than were written"
                  << std::endl;
        return kExitVerify;
    }
    return kExitOk;
}

std::variant<ktr::WritePlan, Failure> PlanOf(const Globals& g, const WriteRequest& w) {
    int readBackStation = g.address;
    if (w.target == ktr::WriteTarget::StationAddress && g.address != 0)
        readBackStation = std::stoi(w.values.front());
    if (readBackStation > 255)
        return Usage("a station address above 255 cannot be addressed to read it back");
    auto plan = ktr::PlanWrite(w.target, w.channel, w.values, g.address, readBackStation);
    if (auto* e = std::get_if<ktr::FieldError>(&plan))
        return Usage("cannot write '" + w.values.front() + "': " + e->message);
    return std::get<ktr::WritePlan>(plan);
}

int RunWrite(const Globals& g, const WriteRequest& w) {
    auto plan = PlanOf(g, w);
    if (auto* f = std::get_if<Failure>(&plan)) return Report(*f, g.json);
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& session = *std::get<Connection>(connected).session;
    const auto& p = std::get<ktr::WritePlan>(plan);
    auto report = session.Write(p, FollowLine(session, w));
    if (auto* f = std::get_if<Failure>(&report)) return Report(*f, g.json);
    return ReportWrite(g, w, p, std::get<WriteReport>(report));
}

// A rate of the serial layer's table or one the transmitter offers; anything else is a usage error
// rather than a try at a rate nothing on the line runs at.
// A rate the transmitter can run at (its list holds 43000, which it does not support).
bool DeviceRate(long rate) {
    const auto code = ktr::CodeOfBaud(static_cast<int>(rate));
    return code && ktr::BaudListRule(*code) == *code;
}

CLI::Validator LineRate() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            ktr::InitLineTables();
            char* end = nullptr;
            const long rate = std::strtol(text.c_str(), &end, 10);
            const bool known = rate > 0 && rate <= 4000000 &&
                               (ktr::BaudToCode(static_cast<std::int32_t>(rate)) >= 0 || DeviceRate(rate));
            if (end == text.c_str() || *end != '\0' || !known)
                return "not a line rate the serial port can be set to: " + text;
            return std::string();
        },
        "RATE");
}

// ---------------------------------------------------------------- backup and restore

constexpr const char* kBackupFormat = "ktr5160-backup";
constexpr int kBackupVersion = 1;

// Local time with its offset from UTC, so that a backup's time means the same anywhere.
QString SavedTime() {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

int RunBackup(const Globals& g, const std::string& file) {
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& session = *std::get<Connection>(connected).session;
    QJsonObject backup{{"format", kBackupFormat}, {"version", kBackupVersion}, {"saved", SavedTime()}};
    QJsonObject line;
    std::vector<ReadBlock> blocks;
    for (const auto q :
         {ktr::Quantity::HardwareId, ktr::Quantity::StationAddress, ktr::Quantity::BaudRate,
          ktr::Quantity::Parity, ktr::Quantity::StopBits, ktr::Quantity::Offsets, ktr::Quantity::BValues}) {
        auto values = session.Read(*ktr::PlanRead(q, 0, false, false, g.address));
        if (auto* f = std::get_if<Failure>(&values)) return Report(*f, g.json);
        const auto& v = std::get<std::vector<ktr::Value>>(values);
        const QString key = QString::fromStdString(KeyOf(q));
        if (ktr::PerChannel(q)) {
            QJsonArray a;
            for (const auto& x : v) a.append(JsonOf(x));
            backup.insert(key, a);
        } else if (q == ktr::Quantity::HardwareId) {
            backup.insert(key, JsonOf(v.front()));
        } else {
            line.insert(key, JsonOf(v.front()));
        }
        blocks.push_back({q, v, Heading(q, g)});
    }
    backup.insert("line", line);
    QSaveFile out(QString::fromStdString(file));
    const QByteArray text = QJsonDocument(backup).toJson(QJsonDocument::Indented);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        return Report(
            {kExitFile, "file error", "cannot write " + file + ": " + out.errorString().toStdString()},
            g.json);
    if (g.json)
        PrintJson(QJsonObject{{"backup", QString::fromStdString(file)}, {"contents", backup}});
    else
        std::cout << Table(blocks) << "saved to " << file << "\n" << std::flush;
    return kExitOk;
}

// A JSON value as it reads in a file: 4242, "x", null.
std::string JsonText(const QJsonValue& v) {
    const QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString();
}

// The eight values of one array of a backup as decimal texts.
std::optional<std::vector<std::string>> EightNumbers(const QJsonObject& o, const char* key,
                                                     std::string& error) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isArray() || v.toArray().size() != ktr::reg::kChannels) {
        error = std::string("\"") + key + "\" must be an array of 8 numbers";
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const QJsonValue x : v.toArray()) {
        if (!x.isDouble()) {
            error = std::string("\"") + key + "\" holds a value that is not a number";
            return std::nullopt;
        }
        texts.push_back(QString::number(x.toDouble(), 'f', 6).toStdString());
    }
    return texts;
}

int RunRestore(const Globals& g, const std::string& file, bool dryRun) {
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly))
        return Report(
            {kExitFile, "file error", "cannot read " + file + ": " + in.errorString().toStdString()}, g.json);
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &parse);
    const QJsonObject o = doc.object();
    std::string error;
    if (parse.error != QJsonParseError::NoError)
        error =
            "not JSON: " + parse.errorString().toStdString() + " at offset " + std::to_string(parse.offset);
    else if (o.value("format").toString() != kBackupFormat || o.value("version").toInt() != kBackupVersion)
        error = "not a ktr5160-cli backup (format \"ktr5160-backup\", version 1)";
    std::optional<std::vector<std::string>> offsets, bs;
    if (error.empty()) offsets = EightNumbers(o, "offsets", error);
    if (error.empty()) bs = EightNumbers(o, "b_values", error);
    if (bs) {
        // A B value reads back as its register's unsigned 16 bits, while the write takes the signed
        // value of the same bits: a backup of 32768..65535 restores the register it was read from.
        for (std::string& text : *bs) {
            const double v = QString::fromStdString(text).toDouble();
            if (v >= 32768 && v <= 65535 && v == std::floor(v))
                text = std::to_string(static_cast<int>(v) - 65536);
        }
    }
    if (!error.empty()) return Report({kExitFile, "file error", file + ": " + error}, g.json);

    std::vector<WriteRequest> writes = {{ktr::WriteTarget::Offsets, "offsets", 0, *offsets},
                                        {ktr::WriteTarget::BValues, "bs", 0, *bs}};
    std::vector<ktr::WritePlan> plans;
    for (const auto& w : writes) {
        auto plan = ktr::PlanWrite(w.target, 0, w.values, g.address, g.address);
        if (auto* e = std::get_if<ktr::FieldError>(&plan))
            return Report({kExitFile, "file error", file + ": " + e->message}, g.json);
        plans.push_back(std::get<ktr::WritePlan>(plan));
    }
    if (dryRun) {
        QJsonArray frames;
        for (const auto& p : plans) {
            const std::string hex = ktr::GetHEXString(FrameOf(p.text));
            frames.append(QString::fromStdString(hex));
            if (!g.json) std::cout << hex << "\n";
        }
        if (g.json) PrintJson(QJsonObject{{"dry_run", true}, {"frames", frames}});
        std::cout << std::flush;
        return kExitOk;
    }

    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& session = *std::get<Connection>(connected).session;
    // A backup may go onto another unit (a replacement); say so, but restore all the same.
    auto id = session.Read(*ktr::PlanRead(ktr::Quantity::HardwareId, 0, false, false, g.address));
    if (auto* f = std::get_if<Failure>(&id)) return Report(*f, g.json);
    const QJsonValue savedId = o.value("id");
    const QJsonValue deviceId = JsonOf(std::get<std::vector<ktr::Value>>(id).front());
    if (savedId != deviceId)
        std::cerr << "ktr5160-cli: note: the backup is of ID " << JsonText(savedId) << ", the device's ID is "
                  << JsonText(deviceId) << std::endl;

    int status = kExitOk;
    QJsonArray results;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        auto report = session.Write(plans[i]);
        if (auto* f = std::get_if<Failure>(&report)) return Report(*f, g.json);
        const auto& r = std::get<WriteReport>(report);
        if (g.json)
            results.append(WriteJson(writes[i], r));
        else
            std::cout << WriteText(plans[i].readBack.quantity, r);
        if (!r.verified) status = kExitVerify;
    }
    if (g.json) PrintJson(QJsonObject{{"restore", QString::fromStdString(file)}, {"writes", results}});
    std::cout << std::flush;
    if (status == kExitVerify)
        std::cerr << "ktr5160-cli: verification failure: the device holds other values than were restored"
                  << std::endl;
    return status;
}

// ---------------------------------------------------------------- watch

ktr::MeasurementOutcome OutcomeOf(const Failure& f) {
    if (f.exitCode == kExitNoReply) return ktr::MeasurementOutcome::NoReply;
    if (f.exitCode == kExitException) return ktr::MeasurementOutcome::Exception;
    if (f.kind == ktr::ReplyStatusName(ktr::ReplyStatus::BadCrc)) return ktr::MeasurementOutcome::CrcError;
    return ktr::MeasurementOutcome::Mismatch;
}

std::string NowText() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return ktr::IsoLocalTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(),
                             now.offsetFromUtc());
}

// One cycle as a JSON line: the CSV row's values as numbers, null where its column is empty.
QJsonObject RowJson(const ktr::MeasurementRow& row) {
    auto channels = [](const ktr::ChannelTexts& texts) {
        QJsonObject o;
        for (std::size_t k = 0; k < texts.size(); ++k) {
            const auto number = texts[k] ? ktr::ParseDecimalText(*texts[k]) : std::nullopt;
            o.insert(QStringLiteral("CH%1").arg(k + 1),
                     number ? QJsonValue(*number) : QJsonValue(QJsonValue::Null));
        }
        return o;
    };
    return QJsonObject{{"time", QString::fromStdString(row.time)},
                       {"station", row.station},
                       {"temperatures", channels(row.temperatures)},
                       {"resistances", channels(row.resistances)},
                       {"outcome", QString::fromUtf8(ktr::MeasurementOutcomeText(row.outcome))}};
}

int RunWatch(const Globals& g, double intervalS, long count) {
    const auto temps = ktr::PlanRead(ktr::Quantity::Temperatures, 0, g.fine, false, g.address);
    const auto res = ktr::PlanRead(ktr::Quantity::Resistances, 0, false, g.wide, g.address);
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& session = *std::get<Connection>(connected).session;

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (!g.json) std::cout << ktr::MeasurementCsvHeader() << std::flush;
    using Clock = std::chrono::steady_clock;
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(intervalS));
    Clock::time_point next = Clock::now();
    // A watch in which not one read was answered must not end as a success: it ends with the status of
    // its first failure. Failures among good cycles are in the rows' outcomes.
    bool anyGood = false;
    int firstFailure = kExitOk;
    for (long cycle = 0; (count <= 0 || cycle < count) && !g_interrupted; ++cycle) {
        ktr::MeasurementRow row;
        row.time = NowText();
        row.station = g.address;
        for (const auto* plan : {&*temps, &*res}) {
            auto reply = session.Exchange(plan->text);
            if (auto* f = std::get_if<Failure>(&reply)) {
                if (f->exitCode == kExitPort) return Report(*f, false);
                if (row.outcome == ktr::MeasurementOutcome::Good) row.outcome = OutcomeOf(*f);
                if (firstFailure == kExitOk) firstFailure = f->exitCode;
                std::cerr << "ktr5160-cli: " << f->message << std::endl;
                continue;
            }
            const auto values = ktr::DecodeChannelValues(plan->row->fields, plan->code,
                                                         std::get<ktr::Bytes>(reply), plan->ticked);
            anyGood = true;
            (plan == &*temps ? row.temperatures : row.resistances) = values;
        }
        if (g.json)
            std::cout << QJsonDocument(RowJson(row)).toJson(QJsonDocument::Compact).toStdString() << "\n";
        else
            std::cout << ktr::MeasurementCsvRow(row);
        std::cout << std::flush;
        // A slow cycle (a silent device) is not made up for with a burst of cycles after it.
        next = std::max(next + interval, Clock::now());
        while (!g_interrupted && (count <= 0 || cycle + 1 < count) && Clock::now() < next)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(50)));
    }
    return anyGood ? kExitOk : firstFailure;
}

}  // namespace

int RunCli(int argc, char** argv) {
    CLI::App app{"ktr5160-cli: read, write, back up, watch and find KTR5160 transmitters over Modbus RTU.",
                 "ktr5160-cli"};
    app.footer(
        std::string("\nPorts: COMn (the tool's port map; KTR5160_PORT_DIR names a directory of COMn links),\n"
                    "a device path such as /dev/ttyUSB0, or tcp://HOST:PORT (RTU frames over TCP, as a\n"
                    "serial server in transparent mode carries them).\n\n") +
        kExitCodesHelp);
    app.require_subcommand(1);
    app.fallthrough();
    Globals g;
    app.add_option("-p,--port", g.port, "COMn, a device path, or tcp://HOST:PORT");
    app.add_option("-b,--baud", g.baud, "line rate in bit/s")->check(LineRate())->capture_default_str();
    app.add_option("--parity", g.parity, "line parity")
        ->check(CLI::IsMember({"none", "even", "odd"}))
        ->capture_default_str();
    app.add_option("--stop", g.stop, "stop bits")->check(CLI::IsMember({1, 2}))->capture_default_str();
    app.add_option("-a,--address", g.address, "station address (0 reaches the one transmitter on the line)")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    app.add_option("-t,--timeout", g.timeoutMs, "time-out of one attempt, ms")
        ->check(CLI::Range(1, 60000))
        ->capture_default_str();
    app.add_option("-r,--retries", g.retries, "further attempts after a failed one")
        ->check(CLI::Range(0, 10))
        ->capture_default_str();
    app.add_flag("--json", g.json, "JSON on standard output instead of tables");

    std::string what;
    int channel = 0;
    auto* read = app.add_subcommand(
        "read", "read values: temps, res, offsets, b, module, id, address, baud, parity, stop or all");
    std::vector<std::string> readNames = {"all"};
    for (const auto& [name, q] : ReadNames()) readNames.push_back(name);
    read->add_option("what", what, "what to read")->required()->check(CLI::IsMember(readNames));
    read->add_option("--channel", channel, "one channel (1..8) of temps, res, offsets or b")
        ->check(CLI::Range(1, 8));
    read->add_flag("--fine", g.fine, "temperatures in 0.01 °C");
    read->add_flag("--wide", g.wide, "32-bit resistances (above 65 kΩ)");

    auto* write = app.add_subcommand("write", "write a value and verify it by reading it back");
    write->require_subcommand(1);
    WriteRequest w;
    std::string chText, valueText;
    std::vector<std::string> eight;
    auto channelWrite = [&](const char* name, const char* help, ktr::WriteTarget t) {
        auto* c = write->add_subcommand(name, help);
        c->add_option("channel", chText, "CH1..CH8")->required();
        c->add_option("value", valueText, "the value")->required();
        c->callback([&, t, name] { w = {t, name, 0, {valueText}}; });
    };
    auto allWrite = [&](const char* name, const char* help, ktr::WriteTarget t) {
        auto* c = write->add_subcommand(name, help);
        c->add_option("values", eight, "eight values, CH1 first")->required()->expected(8);
        c->callback([&, t, name] { w = {t, name, 0, eight}; });
    };
    channelWrite("offset", "one channel's offset, °C (write offset CH3 -0.15)", ktr::WriteTarget::Offset);
    allWrite("offsets", "all eight offsets, °C", ktr::WriteTarget::Offsets);
    channelWrite("b", "one channel's B value, K (write b CH1 3950)", ktr::WriteTarget::BValue);
    allWrite("bs", "all eight B values, K", ktr::WriteTarget::BValues);
    int newAddress = 0, newBaud = 0, newStop = 0;
    std::string newParity;
    auto* wa = write->add_subcommand("address", "the transmitter's station address");
    wa->add_option("N", newAddress, "1..247")->required()->check(CLI::Range(0, 65535));
    wa->callback([&] { w = {ktr::WriteTarget::StationAddress, "address", 0, {std::to_string(newAddress)}}; });
    auto* wb =
        write->add_subcommand("baud", "the transmitter's baud rate (this end follows it to read it back)");
    wb->add_option("RATE", newBaud, "600 .. 115200")->required();
    auto* wp = write->add_subcommand("parity", "the transmitter's parity");
    wp->add_option("PARITY", newParity, "none, odd or even")
        ->required()
        ->check(CLI::IsMember({"none", "odd", "even"}));
    wp->callback([&] {
        w = {ktr::WriteTarget::Parity, "parity", 0, {std::to_string(*ktr::CodeOfParityName(newParity))}};
    });
    auto* ws = write->add_subcommand("stop", "the transmitter's stop bits");
    ws->add_option("BITS", newStop, "1 or 2")->required()->check(CLI::IsMember({1, 2}));
    ws->callback([&] {
        w = {ktr::WriteTarget::StopBits, "stop", 0, {std::to_string(*ktr::CodeOfStopBits(newStop))}};
    });

    std::string file;
    auto* backup =
        app.add_subcommand("backup", "save the ID, line settings, offsets and B values to a JSON file");
    backup->add_option("FILE", file, "the backup file")->required();
    bool dryRun = false;
    auto* restore = app.add_subcommand("restore", "write a backup's offsets and B values and verify them");
    restore->add_option("FILE", file, "a file made by backup")->required();
    restore->add_flag("--dry-run", dryRun, "print the frames that would be sent; send nothing");

    double interval = 1.0;
    long count = 0;
    auto* watch = app.add_subcommand("watch",
                                     "read temperatures and resistances continuously, as CSV rows (--json: "
                                     "JSON lines), until interrupted");
    watch->add_option("--interval", interval, "seconds from one cycle to the next")
        ->check(CLI::Range(0.0, 86400.0))
        ->capture_default_str();
    watch->add_option("--count", count, "stop after N cycles (0: until interrupted)")
        ->check(CLI::NonNegativeNumber);
    watch->add_flag("--fine", g.fine, "temperatures in 0.01 °C");
    watch->add_flag("--wide", g.wide, "32-bit resistances (above 65 kΩ)");

    ScanOptions scan;
    auto* scanCmd =
        app.add_subcommand("scan", "look for transmitters on every port, rate and framing (8N1 8E1 8O1 8N2)");
    scanCmd->add_option("--ports", scan.ports, "ports to try (default COM1..COM16)")->delimiter(',');
    scanCmd->add_option("--rates", scan.rates, "rates to try (default every rate the transmitter offers)")
        ->delimiter(',')
        ->check(LineRate());
    scanCmd->add_option("--framings", scan.framings, "framings to try (default 8N1,8E1,8O1,8N2)")
        ->delimiter(',')
        ->check(CLI::IsMember({"8N1", "8E1", "8O1", "8N2"}));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::ParseError& e) {
        std::cerr << "ktr5160-cli: " << e.what() << "\nRun with --help for more information." << std::endl;
        return kExitUsage;
    }

    if (read->parsed()) return RunRead(g, what, channel);
    if (write->parsed()) {
        if (wb->parsed()) {
            const auto code = ktr::CodeOfBaud(newBaud);
            if (!code) return Report(Usage("the transmitter has no rate " + std::to_string(newBaud)), g.json);
            if (ktr::BaudListRule(*code) != *code)
                return Report(Usage(std::to_string(newBaud) + " bit/s is not supported (不支持43000)"),
                              g.json);
            w = {ktr::WriteTarget::BaudRate, "baud", 0, {std::to_string(*code)}};
        }
        if (w.target == ktr::WriteTarget::Offset || w.target == ktr::WriteTarget::BValue) {
            w.channel = ParseChannel(chText);
            if (w.channel == 0) return Report(Usage("bad channel '" + chText + "' (CH1..CH8)"), g.json);
        }
        return RunWrite(g, w);
    }
    if (backup->parsed()) return RunBackup(g, file);
    if (restore->parsed()) return RunRestore(g, file, dryRun);
    if (watch->parsed()) return RunWatch(g, interval, count);
    if (scanCmd->parsed()) {
        scan.timeoutMs = app.count("--timeout") > 0 ? g.timeoutMs : 0;
        scan.retries = app.count("--retries") > 0 ? g.retries : 0;
        scan.json = g.json;
        return RunScan(scan);
    }
    return kExitUsage;
}

}  // namespace cli
