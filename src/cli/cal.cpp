// cal: a calibration session on one transmitter, step by step, kept in a SESSION file and in the
// calibration records: start (identity and as-found registers), point (a reference temperature,
// measured once stable), solve, apply, restore. The procedure decides what may follow what.
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/cal_device.h"
#include "cli/cal_measure.h"
#include "cli/cal_output.h"
#include "cli/cal_run.h"
#include "cli/cal_steps.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "records/connection.h"
#include "records/local_time.h"
#include "records/reference_rule.h"
#include "records/session_file.h"
#include "transmitter/device_lists.h"
#include "transmitter/register_map.h"

namespace cli {

// An empty `db` means that --db was not given, and the default connection is looked up; otherwise
// the text is parsed. A connection that cannot be worked out and a store that cannot be opened
// both come back as a database failure, so a caller that gets a store has an open one.
std::variant<std::unique_ptr<records::Store>, Failure> OpenRecords(const std::string& db) {
    records::Connection connection;
    const records::Status chosen = db.empty()
                                       ? records::DefaultConnection(connection)
                                       : records::ParseConnection(QString::fromStdString(db), connection);
    if (!chosen) return DatabaseFailure(chosen);
    auto store = std::make_unique<records::Store>();
    const records::Status opened = store->Open(connection);
    if (!opened) return DatabaseFailure(opened);
    return store;
}

// File and database troubles have exit statuses of their own, so that a script can tell a bad
// SESSION file from records it could not reach.
Failure FileFailure(const records::Status& status) {
    return Failure{kExitSession, "session file error", status.message.toStdString()};
}

Failure DatabaseFailure(const records::Status& status) {
    return Failure{kExitDatabase, "database error", status.message.toStdString()};
}

// The text promises that nothing was done, so this belongs before a step has changed the records
// or the transmitter.
Failure RefusalFailure(const std::string& file, cal::Refusal refusal) {
    return Failure{kExitSession, "out of order", file + ": " + RefusalText(refusal) + " (nothing done)"};
}

std::variant<cal::Session, Failure> LoadSession(const std::string& file) {
    cal::Session s;
    const records::Status read = records::ReadSessionFile(QString::fromStdString(file), s);
    if (!read) return FileFailure(read);
    // A file that can be read may still hold a session that contradicts itself. It is checked here
    // once, and the callers start from a session that passed.
    if (const cal::Refusal r = cal::CheckSession(s); r != cal::Refusal::None)
        return Failure{kExitSession, "session file error", file + ": " + RefusalText(r) + " (nothing done)"};
    return s;
}

// The records are committed before the SESSION file is copied. If the commit fails, the file is
// left as it was; if the copy fails, the records are already ahead of the file, and the error
// names the file.
std::optional<Failure> SaveSession(const std::string& file, records::Store& store, const cal::Session& s) {
    FileJournal journal(&store, file);
    journal.Track(s.id);
    std::string why;
    if (!journal.Commit(s, &why)) return Failure{kExitDatabase, "database error", why};
    if (!journal.Copy(s, &why)) return Failure{kExitSession, "session file error", why};
    return std::nullopt;
}

// What can refuse the step without the transmitter comes first: the file, the caller's check, the
// records. Only then is the line opened and the identity read, so a step out of order is refused
// without a byte sent.
std::variant<Opened, Failure> OpenSession(const Globals& g, const std::string& file, const std::string& db,
                                          const std::function<cal::Refusal(const cal::Session&)>& check) {
    auto loaded = LoadSession(file);
    if (auto* f = std::get_if<Failure>(&loaded)) return *f;
    // The check is optional: an empty function is false here, and the session is then taken as
    // loaded.
    if (check)
        if (const cal::Refusal r = check(std::get<cal::Session>(loaded)); r != cal::Refusal::None)
            return RefusalFailure(file, r);
    auto store = OpenRecords(db);
    if (auto* f = std::get_if<Failure>(&store)) return *f;
    // The store moves in at once and the connection is added once it is open. The result owns all
    // three, so they live as long as the caller keeps it.
    Opened o{std::get<cal::Session>(loaded), std::move(std::get<std::unique_ptr<records::Store>>(store)), {}};
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return *f;
    o.connection = std::move(std::get<Connection>(connected));
    auto id = ReadIdentity(*o.connection.session, g.address);
    if (auto* f = std::get_if<Failure>(&id)) return *f;
    const std::string& found = std::get<cal::Identity>(id).hardwareId;
    // Only the hardware ID is compared, as it is what ties the session to one unit; a different
    // station address or baud rate does not stop the step here.
    if (found != o.session.identity.hardwareId)
        return Failure{kExitSession, "session file error",
                       file + " is a session of the transmitter with ID " + o.session.identity.hardwareId +
                           ", the transmitter on the line has ID " + found + ": nothing done"};
    return o;
}

// Takes a comma-separated list of digits and ranges. "1,3,5-7" sets elements 0, 2, 4, 5 and 6, as
// channel numbers start at 1 and the array at 0. Spaces are not skipped: "1, 3" is refused.
std::optional<std::array<bool, cal::kChannels>> ParseChannels(const std::string& text) {
    std::array<bool, cal::kChannels> chosen{};
    std::size_t at = 0;
    // The comparison includes the end of the text, so an empty text or a trailing comma still
    // yields an empty item, which is refused. In "1," the second round starts at 2, the length,
    // and finds nothing there.
    while (at <= text.size()) {
        // find() returns npos after the last comma; capped to the length, it makes the last item
        // end where the text does, and `at` then steps past the end and stops the loop.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        // Zero is no channel, so it serves as the mark for anything but a single character from 1
        // to 8; "12" and "9" both give 0.
        auto digit = [](const std::string& s) {
            return s.size() == 1 && s[0] >= '1' && s[0] <= '8' ? s[0] - '0' : 0;
        };
        const int first = digit(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : digit(item.substr(dash + 1));
        // One test covers a bad end as well: an unreadable `last` is 0 and so below any valid
        // `first`. "7-5", "5-" and "1-2-3" are all refused this way, "-5" by its empty start.
        if (first == 0 || last < first) return std::nullopt;
        // Overlapping items do no harm: "1-3,2" sets channel 2 twice and means the same as "1-3".
        for (int c = first; c <= last; ++c) chosen[c - 1] = true;
        at = comma + 1;
    }
    return chosen;
}

namespace {

// The defaults here are the command's defaults, which CLI11 leaves alone when an option is absent.
// Texts such as the channel list are kept as typed and parsed in RunStart, so a default must pass
// the same parser as a typed value.
struct StartArgs {
    std::string file;
    std::string db;
    std::string channels = "1-8";
    std::string procedure = "check";
    double tolerance = 0.05;
    std::string asLeft = "last";
    // Not a number stands for "no limit given", in which case every chosen channel is adjusted; 0
    // would not do, since it is a limit that can be asked for.
    double adjustLimit = std::nan("");
    std::string referenceId;
    double uncertainty = 0.0;
    double referenceK = 2.0;
    double drift = 0.0;
    double uniformity = 0.0;
    std::string decision = "guard-band";
    std::string customer;
    // The room's conditions are optional. Not a number keeps a missing one apart from a real
    // reading of 0.
    double ambient = std::nan("");
    double humidity = std::nan("");
    std::string technician;
    int samples = 10;
    double window = 30.0;
    int intervalDays = 365;
    bool allowOverdue = false;
    // Given on the command line, the reference's uncertainty and k stand over the register's.
    CLI::Option* uncertaintyOption = nullptr;
    CLI::Option* kOption = nullptr;
};

// The register's rule (records::TakeRegisteredReference), worded for the command line.
std::optional<Failure> TakeRegisteredReference(records::Store& store, const StartArgs& a, cal::Setup& setup) {
    records::ReferenceChoice choice;
    // The option's count is asked rather than its value: an uncertainty of 0 that was typed stands
    // over the register's, while the same 0 left as the default gives way to it.
    choice.uncertaintyGiven = a.uncertaintyOption->count() > 0;
    choice.kGiven = a.kOption->count() > 0;
    choice.allowOverdue = a.allowOverdue;
    records::ReferenceStanding standing = records::ReferenceStanding::NotRegistered;
    records::RegisteredReference registered;
    if (const records::Status read =
            records::TakeRegisteredReference(store, choice, setup, standing, &registered);
        !read)
        return DatabaseFailure(read);
    // An unregistered reference is no error: the values from the command line stand. A refused one
    // ends the start, and an overdue one that was allowed is announced and then goes on like a
    // registered one.
    switch (standing) {
        case records::ReferenceStanding::NotRegistered:
            return std::nullopt;
        case records::ReferenceStanding::OverdueRefused:
            return Failure{
                kExitSession, "reference overdue",
                "cal start: reference " + a.referenceId + " was due for calibration on " +
                    registered.due.toStdString() +
                    "; calibrate it first, or take it on your word with --allow-overdue (kept in the "
                    "record and printed on the certificate); no SESSION file made"};
        case records::ReferenceStanding::Overdue:
            std::cerr << "ktr5160-cli: reference " << a.referenceId << " was due for calibration on "
                      << setup.referenceDue
                      << "; used on your word (--allow-overdue), as the certificate says" << std::endl;
            break;
        case records::ReferenceStanding::Registered:
            break;
    }
    // The setup passed this check before, but the register may have changed the uncertainty or k
    // since. The second check makes sure that the combination to be recorded is still acceptable.
    if (const cal::Refusal r2 = cal::Calibration::CheckSetup(setup); r2 != cal::Refusal::None)
        return Usage("cal start: with reference " + a.referenceId + " as registered: " + RefusalText(r2));
    return std::nullopt;
}

// The validator runs the same parser that RunStart uses, so a list accepted here can be read
// there. CLI11 takes an empty string as "valid" and any other as the error to show.
CLI::Validator ChannelList() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (ParseChannels(text)) return std::string();
            return "channels from 1 to 8, as a list or ranges (1-8, 1,3,5-7), not " + text;
        },
        "LIST");
}

// CLI11 keeps a reference to `db` and writes to it while parsing, so the string must outlive this
// call. Left empty, it makes OpenRecords choose the default connection.
void AddDb(CLI::App* command, std::string& db) {
    command->add_option("--db", db,
                        "the calibration records: a SQLite file, or postgresql://[user@]host[:port]/database "
                        "(default: KTR5160_DATABASE, else the window's)");
}

// Always three decimals, so 0.05 reads "0.050" and a limit shows the resolution the errors are
// printed with.
std::string Fixed3(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// Everything that can be refused without the transmitter is refused first: an existing file, a bad
// setup, records that do not open, an overdue reference. The runner then reads the unit and
// records the session, and what it reported decides between refusal, failure, interruption and
// success.
int RunStart(const Globals& g, const StartArgs& a) {
    // A session is never overwritten: a new one needs a file of its own.
    if (QFileInfo::exists(QString::fromStdString(a.file)))
        return Report(
            Failure{kExitSession, "session file error",
                    a.file + " exists: a new session needs a new SESSION file (nothing read or written)"},
            g.json);
    cal::Setup setup;
    // This result and those of the three parsers below are used unchecked. That holds because the
    // validators in AddStart admit only what the parsers know: a name added to a validator's list
    // needs its parser extended too.
    setup.channels = *ParseChannels(a.channels);
    setup.procedure = *cal::ParseProcedure(a.procedure);
    setup.toleranceC = a.tolerance;
    setup.asLeft = *cal::ParseAsLeftAt(a.asLeft);
    setup.adjustLimitC = a.adjustLimit;
    setup.referenceId = a.referenceId;
    setup.uncertaintyC = a.uncertainty;
    setup.referenceK = a.referenceK;
    setup.referenceDriftC = a.drift;
    setup.uniformityC = a.uniformity;
    setup.decisionRule = *cal::ParseDecisionRule(a.decision);
    setup.customer = a.customer;
    setup.ambientC = a.ambient;
    setup.humidityPercent = a.humidity;
    setup.technician = a.technician;
    setup.samples = a.samples;
    setup.windowSeconds = a.window;
    setup.intervalDays = a.intervalDays;
    // Values that are each in range can still be wrong together, which the options' own checks
    // cannot see. A refusal here is a usage error, and neither the records nor the line has been
    // opened.
    if (const cal::Refusal r = cal::Calibration::CheckSetup(setup); r != cal::Refusal::None)
        return Report(Usage("cal start: " + RefusalText(r)), g.json);
    auto store = OpenRecords(a.db);
    if (auto* f = std::get_if<Failure>(&store)) return Report(*f, g.json);
    // Borrowed from `store`, which keeps the ownership; `driven` is given a pointer to the same
    // object and so must not outlive it.
    records::Store& records = *std::get<std::unique_ptr<records::Store>>(store);
    // Settled before the line is opened, and may change `setup`; the runner must be given the
    // setup as it is after this call.
    if (auto f = TakeRegisteredReference(records, a, setup)) return Report(*f, g.json);

    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& session = *std::get<Connection>(connected).session;
    SetInterruptNote("nothing was written to the transmitter; the SESSION file was not made");
    // The records first: the SESSION file is made once they hold the session.
    Driven driven(&session, g.address, &records, a.file);
    // The session gets an ID of its own, a UUID, so the records do not depend on the file's name.
    // Without its braces it is 36 characters long.
    driven.runner.Start(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), setup);
    driven.Run();
    // A refusal by the procedure is told first, in its own words; after it come the failures of
    // the line, the records or the file. With neither of them and no Started report, the run was
    // cut short, and that is what is reported last.
    if (const cal::Report* refused = driven.Told(cal::Event::StartFailed);
        refused && refused->refusal != cal::Refusal::None)
        return Report(Failure{kExitSession, "session refused",
                              "cal start: " + RefusalText(refused->refusal) + " (no SESSION file made)"},
                      g.json);
    if (auto f = driven.FailureOf(a.file)) return Report(*f, g.json);
    if (!driven.Told(cal::Event::Started))
        return Report(Failure{kExitFailure, "interrupted", "interrupted: the session was not started"},
                      g.json);
    // A reference into the runner, so what is printed below is the session as started, with its
    // identity and as-found registers, and not the arguments typed.
    const cal::Session& s = driven.runner.session();

    if (g.json) {
        PrintJson(QJsonObject{{"session", QString::fromStdString(a.file)},
                              {"session_id", QString::fromStdString(s.id)},
                              {"state", "started"},
                              {"records", records.location()},
                              {"procedure", QString::fromLatin1(cal::ProcedureName(s.setup.procedure))},
                              {"decision", QString::fromLatin1(cal::DecisionRuleName(s.setup.decisionRule))},
                              {"as_left", QString::fromLatin1(cal::AsLeftAtName(s.setup.asLeft))},
                              {"adjust_limit", JsonNumber(s.setup.adjustLimitC, Resolution::Temperature)},
                              {"reference", QJsonObject{{"id", QString::fromStdString(s.setup.referenceId)},
                                                        {"uncertainty", JsonNumber(s.setup.uncertaintyC,
                                                                                   Resolution::Uncertainty)},
                                                        {"k", s.setup.referenceK},
                                                        {"registered", s.setup.referenceRegistered},
                                                        {"overdue", s.setup.referenceOverdue}}},
                              {"channels", QString::fromStdString(ChannelsText(s.setup.channels))},
                              {"interval_days", s.setup.intervalDays},
                              {"identity", IdentityJson(s.identity)},
                              {"as_found", SettingsJson(s.asFound, s.setup.channels)}});
        return kExitOk;
    }
    // Rows are made for the chosen channels only; index k is shown as CH k+1, so the first element
    // is CH1. Offsets are held in hundredths and turned into text by Centi.
    std::vector<std::vector<std::string>> rows{{"channel", "offset °C", "B value K"}};
    for (int k = 0; k < cal::kChannels; ++k)
        if (s.setup.channels[k])
            rows.push_back({"CH" + std::to_string(k + 1), Centi(s.asFound[k].offsetCenti),
                            std::to_string(s.asFound[k].bKelvin)});
    // A parity or stop-bit code without a known name is shown as "?", so an odd setting does not
    // keep a session that has already started from being shown.
    std::cout << "session " << s.id << " started in " << a.file << ", recorded in "
              << records.location().toStdString() << "\n"
              << "transmitter ID " << s.identity.hardwareId << ", station " << s.identity.station << ", "
              << s.identity.baud << " bit/s, parity "
              << ktr::ParityNameOfCode(s.identity.parityCode).value_or("?") << ", stop bits "
              << ktr::StopTextOfCode(s.identity.stopBitsCode).value_or("?") << "\n"
              << "procedure " << cal::ProcedureName(s.setup.procedure) << ", tolerance ±"
              << s.setup.toleranceC << " °C, reference " << s.setup.referenceId << " (uncertainty "
              << s.setup.uncertaintyC << " °C), decision rule " << cal::DecisionRuleName(s.setup.decisionRule)
              << ", technician " << s.setup.technician << ", due again " << s.setup.intervalDays
              << " days after the calibration\n"
              << "as left " << (s.setup.asLeft == cal::AsLeftAt::All ? "at every point" : "at the last point")
              << (std::isnan(s.setup.adjustLimitC) ? std::string(", every chosen channel adjusted")
                                                   : ", adjustment limit ±" + Fixed3(s.setup.adjustLimitC) +
                                                         " °C (a channel within it as found is not adjusted)")
              << "\n"
              << "as found:\n"
              << Columns(rows) << std::flush;
    return kExitOk;
}

// CLI11 keeps references to the fields of `a` and fills them in when the command line is parsed,
// so `a` must stay where it is until then; AddCal keeps it in a shared block for this reason.
void AddStart(CLI::App& cal, StartArgs& a) {
    auto* start = cal.add_subcommand(
        "start", "read the unit's identity and as-found offsets and B values into a new SESSION file");
    start->add_option("SESSION", a.file, "the session file to make (it must not exist)")->required();
    // capture_default_str() puts the field's present value into the help, so it has to be called
    // while the field still holds its default.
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
    start
        ->add_option("--as-left", a.asLeft,
                     "where a session that writes is measured as left: all (at every as-found point's "
                     "temperature, each decided) or last (once)")
        ->check(OneOf({"all", "last"}))
        ->capture_default_str();
    // No default is captured, as the help would show not-a-number. The range check sees this value
    // alone, so it cannot hold the limit against --tolerance.
    start
        ->add_option("--adjust-limit", a.adjustLimit,
                     "± °C, at most the tolerance: a channel whose as-found errors are all within it keeps "
                     "its offset and B value and is decided as found (default: every chosen channel is "
                     "adjusted)")
        ->check(Decimal(0.0, 10.0, "an adjustment limit in °C"));
    start->add_option("--reference-id", a.referenceId, "the reference instrument's name or ID")->required();
    // The option itself is kept, because TakeRegisteredReference needs to know later whether it
    // was given and not just what the number is.
    a.uncertaintyOption =
        start
            ->add_option("--uncertainty", a.uncertainty,
                         "the reference's expanded uncertainty, °C (default: the register's, else 0)")
            ->check(Decimal(0.0, 10.0, "an uncertainty in °C"));
    a.kOption = start
                    ->add_option("--reference-k", a.referenceK,
                                 "the coverage factor the reference's uncertainty is stated with (default: "
                                 "the register's, else 2)")
                    ->check(Decimal(cal::kMinCoverageFactor, cal::kMaxCoverageFactor, "a coverage factor"));
    start
        ->add_option("--drift", a.drift,
                     "the reference's drift since its calibration, ± °C (default: none given)")
        ->check(Decimal(0.0, 10.0, "a drift in °C"));
    start->add_option("--uniformity", a.uniformity, "the medium's uniformity, ± °C")
        ->check(Decimal(0.0, 10.0, "a uniformity in °C"))
        ->capture_default_str();
    start
        ->add_option("--decision", a.decision,
                     "how an error is decided against the tolerance T and its uncertainty U: simple (pass "
                     "within T), guard-band (pass within T-U, fail beyond T+U, indeterminate between) or "
                     "non-binary (pass, conditional pass, conditional fail, fail)")
        ->check(OneOf({"simple", "guard-band", "non-binary"}))
        ->capture_default_str();
    start->add_option("--customer", a.customer, "whose unit it is, for the certificate");
    start->add_option("--ambient", a.ambient, "the room's temperature during the calibration, °C")
        ->check(Decimal(cal::kMinAmbientC, cal::kMaxAmbientC, "a temperature in °C"));
    start->add_option("--humidity", a.humidity, "the room's relative humidity, %")
        ->check(Decimal(0.0, 100.0, "a relative humidity in %"));
    start->add_option("--technician", a.technician, "who calibrates")->required();
    start->add_flag("--allow-overdue", a.allowOverdue,
                    "take a registered reference past its due date (kept in the record, printed on the "
                    "certificate)");
    start->add_option("--samples", a.samples, "readings averaged per point")
        ->check(Whole(1, 10000, "a number of readings"))
        ->capture_default_str();
    // The duration goes through transform() and not check(), as it may replace the typed text with
    // a number of seconds before CLI11 converts it for the field.
    start
        ->add_option("--window", a.window,
                     "readings the stability is judged over, " + DurationNote(TimeUnit::S))
        ->transform(Duration(0.1, 3600.0, TimeUnit::S, "a number of seconds"))
        ->capture_default_str();
    start
        ->add_option("--interval-days", a.intervalDays,
                     "days from this calibration to the next one due (history --due, the certificate)")
        ->check(Whole(1, cal::kMaxIntervalDays, "a calibration interval in days"))
        ->capture_default_str();
    AddDb(start, a.db);
}

// The sign is always printed: a mean of 25.012 against a reference of 25 gives "+0.012". Adding
// 0.0 turns a negative zero into a positive one, which would otherwise read "-0.000".
std::string ErrorText(double meanC, double referenceC) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.3f", meanC - referenceC + 0.0);
    return text;
}

// One object per chosen channel, keyed CH1 to CH8; channels outside the session are left out
// rather than set to null.
QJsonObject PointJson(const cal::Point& p, const cal::Setup& setup) {
    QJsonObject channels;
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!setup.channels[k]) continue;
        const cal::ChannelPoint& c = p.channels[k];
        QJsonObject o{{"count", c.count}};
        // A faulty channel has no usable statistics, so it carries its fault and message in place
        // of the numbers. "count" is there in both cases, and a reader should look for "fault"
        // before asking for "mean".
        if (c.fault == cal::ChannelFault::None) {
            o.insert("mean", JsonNumber(c.meanC, Resolution::Temperature));
            o.insert("stddev", JsonNumber(c.stddevC, Resolution::Temperature));
            o.insert("mean_ohm", JsonNumber(c.meanOhm, Resolution::Resistance));
            o.insert("error", JsonNumber(c.meanC - p.referenceC, Resolution::Temperature));
            // The budget is worked out anew from the setup and this point for channel k, so it
            // follows the recorded values and is not stored with them here.
            o.insert("uncertainty", BudgetJson(cal::PointBudget(setup, p, k), setup.toleranceC));
        } else {
            o.insert("fault", QString::fromStdString(FaultKey(c.fault)));
            o.insert("message", QString::fromStdString(FaultText(c.fault)));
        }
        channels.insert(QStringLiteral("CH%1").arg(k + 1), o);
    }
    return QJsonObject{{"phase", p.phase == cal::Phase::AsFound ? "as_found" : "as_left"},
                       {"reference", JsonNumber(p.referenceC, Resolution::Temperature)},
                       {"taken", records::LocalIsoTime(p.takenMs)},
                       {"channels", channels}};
}

// The table follows the same rule as PointJson: chosen channels only, and dashes where a fault
// leaves nothing to show.
std::string PointText(const cal::Point& p, const cal::Setup& setup) {
    std::vector<std::vector<std::string>> rows{
        {"channel", "mean °C", "error °C", "stddev °C", "mean Ω", "count", "U (k=2) °C", "TUR"}};
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!setup.channels[k]) continue;
        const cal::ChannelPoint& c = p.channels[k];
        const std::string ch = "CH" + std::to_string(k + 1);
        if (c.fault != cal::ChannelFault::None) {
            // The row has nine cells under eight headings: the ninth carries the fault in words
            // after the last column. A column added to the table needs another dash here, or the
            // text slips under a heading.
            rows.push_back({ch, "-", "-", "-", "-", std::to_string(c.count), "-", "-", FaultText(c.fault)});
            continue;
        }
        const cal::UncertaintyBudget b = cal::PointBudget(setup, p, k);
        char mean[32], sd[32], ohm[32], u[32], tur[32];
        std::snprintf(mean, sizeof mean, "%.3f", c.meanC);
        std::snprintf(sd, sizeof sd, "%.3f", c.stddevC);
        std::snprintf(ohm, sizeof ohm, "%.1f", c.meanOhm);
        std::snprintf(u, sizeof u, "%.4f", b.expandedC);
        // The ratio sets the session's tolerance against this channel's expanded uncertainty, so
        // two channels of one point can differ in it.
        std::snprintf(tur, sizeof tur, "%.1f", cal::TestUncertaintyRatio(setup.toleranceC, b.expandedC));
        rows.push_back(
            {ch, mean, ErrorText(c.meanC, p.referenceC), sd, ohm, std::to_string(c.count), u, tur});
    }
    return Columns(rows);
}

// cal point --delete N: the point goes with its reason; nothing is sent.
int RunDelete(const Globals& g, const MeasureArgs& a) {
    // The line is never opened here: a point can be deleted with no transmitter connected.
    auto loaded = LoadSession(a.file);
    if (auto* f = std::get_if<Failure>(&loaded)) return Report(*f, g.json);
    cal::Calibration procedure(std::get<cal::Session>(loaded));
    // The point is removed from the copy in memory. The records are opened only after the
    // procedure has agreed, so a refused deletion leaves both them and the file as they were.
    if (const cal::Refusal r = procedure.DeletePoint(a.remove, a.reason, QDateTime::currentMSecsSinceEpoch());
        r != cal::Refusal::None)
        return Report(RefusalFailure(a.file, r), g.json);
    auto store = OpenRecords(a.db);
    if (auto* f = std::get_if<Failure>(&store)) return Report(*f, g.json);
    // Taken after the deletion, so the number of points printed is what is left: deleting one of
    // four reports 3.
    const cal::Session& s = procedure.session();
    if (auto f = SaveSession(a.file, *std::get<std::unique_ptr<records::Store>>(store), s))
        return Report(*f, g.json);
    if (g.json) {
        PrintJson(QJsonObject{{"session", QString::fromStdString(a.file)},
                              {"deleted", a.remove},
                              {"reason", QString::fromStdString(a.reason)},
                              {"points", static_cast<int>(s.points.size())}});
    } else {
        std::cout << "point " << a.remove << " deleted (" << a.reason << "); " << s.points.size()
                  << " point(s) left" << std::endl;
    }
    return kExitOk;
}

// Settles the arguments first, then opens the session and the unit, lets the runner measure, and
// last deals with a reference that looks implausible. A deletion leaves early, since it needs
// neither a reference nor the transmitter.
int RunPoint(const Globals& g, const MeasureArgs& a) {
    // Point numbers start at 1 on the command line, so 0 means that --retake or --delete was not
    // given. A reason without either would be lost without a word, so it is refused.
    if (!a.reason.empty() && a.retake == 0 && a.remove == 0)
        return Report(Usage("cal point: --reason goes with --retake N or --delete N"), g.json);
    if (a.remove > 0) return RunDelete(g, a);
    // Checked here and not by CLI11, because the same subcommand also deletes points, and there
    // --reference is not allowed.
    if (!a.referenceGiven)
        return Report(Usage("cal point: --reference is missing: the reference temperature, °C"), g.json);
    auto opened = OpenSession(g, a.file, a.db);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    Opened& o = std::get<Opened>(opened);
    // Holds plain pointers to the session and the store inside `o`. Being declared after it, it is
    // destroyed first, and that order has to stay.
    Driven driven(o.connection.session.get(), g.address, o.store.get(), a.file);
    cal::Runner& runner = driven.runner;
    // Hands the loaded session to the runner, and must succeed before the runner's session is read
    // or a point begun below.
    if (const cal::Refusal r = driven.Take(o.session); r != cal::Refusal::None)
        return Report(RefusalFailure(a.file, r), g.json);
    const cal::Setup& setup = runner.session().setup;
    // Either value may be given alone, and the other then comes from the session: --samples 20 in
    // a session started with the defaults measures 20 readings over the session's 30 seconds.
    if (a.samples > 0 || a.window > 0)
        if (const cal::Refusal r = runner.SetSampling(a.samples > 0 ? a.samples : setup.samples,
                                                      a.window > 0 ? a.window : setup.windowSeconds);
            r != cal::Refusal::None)
            return Report(RefusalFailure(a.file, r), g.json);
    // Once the proposal is applied, the transmitter no longer holds its as-found registers, so a
    // point measured now could not stand among the as-found ones.
    if (runner.session().state == cal::SessionState::Applied)
        return Report(RefusalFailure(a.file, cal::Refusal::AlreadyApplied), g.json);
    SetInterruptNote("the point was not taken");
    StopGracefully(kExitFailure, kStepGraceMs);
    MeasureOptions options;
    options.timeoutSeconds = a.timeout;
    options.override = a.override;
    options.progress = !g.json;
    // Passed as a function so that MeasurePoint begins the point itself. It captures by reference
    // and is meant for use within this call.
    const auto begin = [&] {
        return a.retake > 0 ? runner.BeginRetake(a.retake, a.reference, a.reason)
                            : runner.BeginPoint(a.reference);
    };
    if (auto f = MeasurePoint(driven, begin, options, a.file)) return Report(*f, g.json);
    // A reference far from what the channels read is most likely typed wrong: kept only on request.
    if (const cal::Report* implausible = driven.Told(cal::Event::Implausible)) {
        // Refers into the runner's report, which is why the text is built here, before the reports
        // are emptied further down.
        const cal::Plausibility& p = implausible->plausibility;
        char text[256];
        std::snprintf(text, sizeof text,
                      "the reference %.2f °C is %.2f °C from the chosen channels' mean %.2f °C (more than "
                      "%.0f °C)",
                      a.reference, std::fabs(p.differenceC), p.meanC, cal::kPlausibleLimitC);
        // Without the option the command ends here, before KeepImplausible() is called, and the
        // point is not kept.
        if (!a.acceptImplausible)
            return Report(Failure{kExitSession, "implausible reference",
                                  std::string(text) +
                                      ": the point was not kept; check the reference and take it again, or "
                                      "keep it with --accept-implausible"},
                          g.json);
        // Emptied first, so that what FailureOf looks at next comes from keeping the point and not
        // from the measurement before it. `implausible` and `p` must not be used from here on.
        driven.reports.clear();
        runner.KeepImplausible();
        if (auto f = driven.FailureOf(a.file)) return Report(*f, g.json);
        std::cerr << "ktr5160-cli: " << text << "; kept (--accept-implausible)" << std::endl;
    }
    const cal::Calibration& procedure = *runner.procedure();
    const cal::Session& s = procedure.session();
    // Counted from 1, hence the subtraction below. The procedure is asked instead of taking the
    // last element, because a retaken point goes into the place of the old one: retaking point 2
    // of 5 must show index 1.
    const std::size_t number = static_cast<std::size_t>(procedure.LatestPoint());
    const cal::Point& p = s.points[number - 1];
    // A faulty channel does not fail the command: the point is kept, each such channel is named on
    // standard error and the exit status stays 0.
    for (int k = 0; k < cal::kChannels; ++k)
        if (s.setup.channels[k] && p.channels[k].fault != cal::ChannelFault::None)
            std::cerr << "ktr5160-cli: CH" << k + 1 << ": " << FaultText(p.channels[k].fault)
                      << "; it will not be calibrated" << std::endl;
    if (g.json) {
        QJsonObject j = PointJson(p, s.setup);
        j.insert("session", QString::fromStdString(a.file));
        j.insert("point", static_cast<int>(number));
        j.insert("overridden", p.overridden);
        // This key is added only for a retake, whereas "overridden" is always there, true or
        // false.
        if (a.retake > 0) j.insert("retaken", true);
        PrintJson(j);
    } else {
        std::cout << "point " << number << " at " << p.referenceC << " °C"
                  << (p.overridden ? " (taken on your word)" : "")
                  << (a.retake > 0 ? " (measured again)" : "") << ":\n"
                  << PointText(p, s.setup) << std::flush;
    }
    return kExitOk;
}

// Shared by point and apply, so both take the same limits. No default is shown for the first two
// options, since it depends on the session; RunPoint takes a value that is not above 0 as "use the
// session's".
void AddMeasureOptions(CLI::App* command, MeasureArgs& a) {
    command->add_option("--samples", a.samples, "readings averaged (default: the session's)")
        ->check(Whole(1, 10000, "a number of readings"));
    command
        ->add_option("--window", a.window,
                     "the time the stability is judged over, " + DurationNote(TimeUnit::S) +
                         " (default: the session's)")
        ->transform(Duration(0.1, 3600.0, TimeUnit::S, "a number of seconds"));
    // From one second up to a day, since a bath or an oven may take hours to settle. Unlike the
    // two options above, this one has a default of its own, so it is captured for the help.
    command
        ->add_option("--timeout", a.timeout,
                     "how long to wait for the channels to settle, " + DurationNote(TimeUnit::S))
        ->transform(Duration(1.0, 86400.0, TimeUnit::S, "a number of seconds"))
        ->capture_default_str();
    command->add_flag("--override", a.override,
                      "at the time-out, take the point on your word although not every channel is stable "
                      "(kept in the record)");
    AddDb(command, a.db);
}

}  // namespace

Command AddCal(CLI::App& app, Globals& g) {
    // One block holds the arguments of all the subcommands. Point and apply have the same type but
    // an object each, so options registered for one never write into the other's fields.
    struct Args {
        StartArgs start;
        MeasureArgs point, apply;
        RunArgs run;
        std::string solveFile, restoreFile, solveDb, restoreDb;
        ReportArgs report;
        SignArgs sign;
        CLI::Option* applyReference = nullptr;
        CLI::Option* pointReference = nullptr;
    };
    auto args = std::make_shared<Args>();
    auto* cal =
        app.add_subcommand("cal", "calibrate the unit against a reference, step by step in a SESSION file");
    // Exactly one step for each run of the program; the chain of tests in the callback below
    // relies on this.
    cal->require_subcommand(1);
    AddStart(*cal, args->start);
    auto* point = cal->add_subcommand(
        "point", "measure the chosen channels at a reference temperature once they are stable");
    point->add_option("SESSION", args->point.file, "the session file")->required();
    // Not marked as required, because --delete goes without it; RunPoint asks for it once it knows
    // that a measurement is meant.
    args->pointReference =
        point->add_option("--reference", args->point.reference, "the reference temperature, °C")
            ->check(Decimal(ktr::reg::kMeasuringLowC, ktr::reg::kMeasuringHighC,
                            "a reference temperature in °C"));
    auto* retake = point
                       ->add_option("--retake", args->point.retake,
                                    "measure as-found point N again; the new point takes its place")
                       ->check(Whole(1, 1000, "a point number"));
    // Deleting measures nothing, so it shuts out both --retake and --reference. CLI11 then refuses
    // the combination while parsing, before any file is opened.
    point->add_option("--delete", args->point.remove, "delete as-found point N; nothing is measured")
        ->check(Whole(1, 1000, "a point number"))
        ->excludes(retake)
        ->excludes(args->pointReference);
    point->add_option("--reason", args->point.reason,
                      "why the point is retaken or deleted (kept in the record)");
    point->add_flag("--accept-implausible", args->point.acceptImplausible,
                    "keep the point although its reference is far from what the chosen channels read");
    AddMeasureOptions(point, args->point);
    auto* solve = cal->add_subcommand(
        "solve", "work out the offsets and B values from the points and print them; writes nothing");
    solve->add_option("SESSION", args->solveFile, "the session file")->required();
    AddDb(solve, args->solveDb);
    auto* apply = cal->add_subcommand(
        "apply", "write the proposal, read it back, measure as left at the current point and decide");
    apply->add_option("SESSION", args->apply.file, "the session file")->required();
    // Optional here, unlike for a point: without it the last point's reference is used. The option
    // is kept so that the callback can tell the two cases apart.
    args->applyReference = apply
                               ->add_option("--reference", args->apply.reference,
                                            "the reference temperature now, °C (default: the last point's)")
                               ->check(Decimal(ktr::reg::kMeasuringLowC, ktr::reg::kMeasuringHighC,
                                               "a reference temperature in °C"));
    AddMeasureOptions(apply, args->apply);
    auto* restore =
        cal->add_subcommand("restore", "write the as-found offsets and B values back and verify them");
    restore->add_option("SESSION", args->restoreFile, "the session file")->required();
    AddDb(restore, args->restoreDb);
    auto* report =
        cal->add_subcommand("report", "write the session's certificate (PDF) and its raw readings (CSV)");
    // The positional argument may name a file or a folder, so nothing is checked about it here; it
    // is passed to RunReport as typed.
    report
        ->add_option("SESSION", args->report.file,
                     "the session file, or a cal run folder for every unit's; the certificate is made from "
                     "its record")
        ->required();
    report->add_option("--pdf", args->report.pdf,
                       "the certificate to write (of a run folder: the folder for station-<address>.pdf, the "
                       "run's own by default)");
    report->add_option("--csv", args->report.csv,
                       "the raw readings to write, one row per reading per channel (of a run folder: the "
                       "folder for station-<address>.csv)");
    report->add_option("--lab", args->report.lab,
                       "the calibration lab's profile, a JSON file: name, address (and name_en, address_en, "
                       "accreditation, phone, traceability, traceability_en)");
    report->add_option("--lang", args->report.lang, "the certificate's language: zh or en")
        ->check(OneOf({"zh", "en"}))
        ->capture_default_str();
    AddDb(report, args->report.db);
    auto* sign = cal->add_subcommand(
        "sign",
        "sign a finished session off, once: the signature is part of the record, which is kept as it is");
    // All three of file, name and role are required, so CLI11 turns an incomplete signature away
    // before RunSign is called.
    sign->add_option("SESSION", args->sign.file, "the session file; it must hold what its record holds")
        ->required();
    sign->add_option("--name", args->sign.name, "who signs")->required();
    sign->add_option("--role", args->sign.role, "in what role (技术负责人, quality manager, ...)")
        ->required();
    AddDb(sign, args->sign.db);
    AddRun(*cal, args->run);
    // The callback shares the ownership of `args`, which keeps the option targets alive during
    // parsing and running. `cal` is a plain pointer owned by the application, and `g` a reference,
    // so both have to outlive the callback.
    return {cal, [&g, args, cal]() -> int {
                // The names must match the registered ones to the letter: CLI11 throws when it is
                // asked about a subcommand it does not have.
                if (cal->got_subcommand("start")) return RunStart(g, args->start);
                if (cal->got_subcommand("run")) return RunRack(g, args->run);
                if (cal->got_subcommand("point")) {
                    // Whether the option was given is known only after parsing, so it is noted
                    // here, just before the step runs. The same goes for apply below.
                    args->point.referenceGiven = args->pointReference->count() > 0;
                    return RunPoint(g, args->point);
                }
                if (cal->got_subcommand("solve")) return RunSolve(g, args->solveFile, args->solveDb);
                if (cal->got_subcommand("apply")) {
                    args->apply.referenceGiven = args->applyReference->count() > 0;
                    return RunApply(g, args->apply);
                }
                if (cal->got_subcommand("restore")) return RunRestore(g, args->restoreFile, args->restoreDb);
                if (cal->got_subcommand("report")) return RunReport(g, args->report);
                if (cal->got_subcommand("sign")) return RunSign(g, args->sign);
                // With one subcommand required, this is reached only by a registered one that has
                // no branch above; a new step therefore needs a line here as well as its
                // registration.
                return kExitUsage;
            }};
}

}  // namespace cli
