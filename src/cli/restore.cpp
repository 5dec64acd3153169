// restore: a backup's offsets and B values written back and verified (--dry-run: only the frames).
#include "cli/restore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/backup_format.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "cli/write.h"
#include "records/strict_json.h"
#include "transmitter/register_map.h"

namespace cli {

namespace {

// A JSON value as it reads in a file: 4242, "x", null.
std::string JsonText(const QJsonValue& v) {
    // QJsonDocument writes only an array or an object at its top level, so the value is wrapped in
    // an array and the two brackets are cut off again: 4242 becomes "[4242]", six bytes, of which
    // four are kept from index 1.
    const QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString();
}

// The eight values of one array of a backup as the texts the write takes, each as its register holds
// it exactly: a value the register would have to round is refused, since a restore puts back what was
// saved and nothing else.
std::optional<std::vector<std::string>> EightValues(const QJsonObject& o, const char* key,
                                                    std::string& error) {
    // A key the file lacks gives an undefined value, which is no array, so a missing key and a
    // wrong count end in the same message.
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isArray() || v.toArray().size() != ktr::reg::kChannels) {
        error = std::string("\"") + key + "\" must be an array of 8 numbers";
        return std::nullopt;
    }
    // The key picks the rules for all eight values: the label, the conversion and the wording of a
    // refusal.
    const bool offsets = std::string(key) == "offsets";
    std::vector<std::string> texts;
    int channel = 0;
    for (const QJsonValue x : v.toArray()) {
        // The channel is counted up here, before any check, so each message names the value it is
        // about: the third element is CH3.
        const std::string label =
            std::string(offsets ? "offset" : "B value") + " CH" + std::to_string(++channel);
        // A number written as a JSON string is refused too; nothing is converted.
        if (!x.isDouble()) {
            error = std::string("\"") + key + "\" holds a value that is not a number: " + label + " is " +
                    JsonText(x);
            return std::nullopt;
        }
        // A B value of 0 would leave its channel reading the error marker: refused as a write refuses it.
        auto value = offsets ? OffsetValue(label, x.toDouble(), JsonText(x))
                             : BValue(label, x.toDouble(), JsonText(x));
        // The conversion gives either a text saying why the value cannot be written or the value
        // as the register holds it.
        if (auto* e = std::get_if<std::string>(&value)) {
            error = *e;
            return std::nullopt;
        }
        // An offset of 1.25 fits the 0.01 °C step and passes; 1.255 would have to be rounded and
        // ends the load here.
        const auto& held = std::get<RegisterValue>(value);
        if (held.rounded) {
            error =
                label + ": " + JsonText(x) +
                (offsets ? " °C is finer than the register's 0.01 °C" : " K is not a whole number of kelvin");
            return std::nullopt;
        }
        // The text the conversion made goes on to the write, not the spelling in the file.
        texts.push_back(held.text);
    }
    return texts;
}

}  // namespace

// One error string carries the checks along: each step runs only while it is empty, so the first
// problem found is the one reported, with the file's name in front. No transmitter is needed for
// this.
std::variant<Backup, Failure> LoadBackup(const std::string& file) {
    auto read = ReadInputFile(file, "backup");
    if (auto* f = std::get_if<Failure>(&read)) return *f;
    std::string error;
    const auto doc = records::StrictJsonDocument(std::get<QByteArray>(read), error);
    if (!doc) error = "not JSON: " + error;
    // With no document an empty object stands in; the checks that would read it are skipped
    // because the error is already set.
    const QJsonObject o = doc ? doc->object() : QJsonObject();
    // The version is compared as a JSON value, so a version written as a string does not match the
    // number.
    if (error.empty() &&
        (o.value("format").toString() != kBackupFormat || o.value("version") != QJsonValue(kBackupVersion)))
        error = "not a ktr5160-cli backup (format \"ktr5160-backup\", version 1)";
    // Both are filled once the error is still empty after the two calls, since EightValues sets
    // the error whenever it returns nothing. That is what allows the dereferences below.
    std::optional<std::vector<std::string>> offsets, bs;
    if (error.empty()) offsets = EightValues(o, "offsets", error);
    if (error.empty()) bs = EightValues(o, "b_values", error);
    if (!error.empty()) return Failure{kExitFile, "file error", file + ": " + error};
    Backup backup;
    backup.object = o;
    // The order matters: RunRestore writes in this order, and its interrupt notes and its "stopped
    // after" message count on the offsets being first. The channel is 0 because each write carries
    // all eight.
    backup.writes = {{ktr::WriteTarget::Offsets, "offsets", 0, *offsets, ""},
                     {ktr::WriteTarget::BValues, "bs", 0, *bs, ""}};
    return backup;
}

namespace {

// Works in stages: load the file, plan both writes, then either print the frames or connect,
// compare the IDs and write. All that can fail without the device fails before the port is opened.
int RunRestore(const Globals& g, const std::string& file, bool dryRun, bool force) {
    auto loaded = LoadBackup(file);
    if (auto* f = std::get_if<Failure>(&loaded)) return Report(*f, g.json);
    const QJsonObject o = std::get<Backup>(loaded).object;
    const std::vector<WriteRequest> writes = std::get<Backup>(loaded).writes;
    // Both plans are made before the first is sent, so B values that cannot be planned stop the
    // restore while the offsets are still untouched.
    std::vector<ktr::WritePlan> plans;
    for (const auto& w : writes) {
        auto plan = ktr::PlanWrite(w.target, 0, w.values, g.address, g.address);
        if (std::get_if<ktr::FieldError>(&plan))
            return Report({kExitFile, "file error", file + ": its " + w.name + " cannot be written"}, g.json);
        plans.push_back(std::get<ktr::WritePlan>(plan));
    }
    // A dry run returns before Connect and so needs neither port nor transmitter. The hardware ID
    // is therefore not compared here.
    if (dryRun) {
        QJsonArray frames;
        for (const auto& p : plans) {
            const std::string hex = ktr::GetHEXString(FrameOf(p.text));
            frames.append(QString::fromStdString(hex));
            if (!g.json) std::cout << hex << "\n";
        }
        if (g.json)
            PrintJson(
                QJsonObject{{"file", QString::fromStdString(file)}, {"dry_run", true}, {"frames", frames}});
        std::cout << std::flush;
        return kExitOk;
    }

    // From here on a stop can come while the port is opened or the ID is read; the note tells the
    // user the device was left as it was.
    SetInterruptNote("nothing was written");
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& session = *std::get<Connection>(connected).session;
    // A backup of another unit goes onto this one (a replacement) only when asked for; then it is said.
    auto id = session.Read(*ktr::PlanRead(ktr::Quantity::HardwareId, 0, false, false, g.address));
    if (auto* f = std::get_if<Failure>(&id)) return Report(*f, g.json);
    // Compared as JSON values. A backup without an "id" does not match a numeric ID either, so it
    // needs --force like one from another unit.
    const QJsonValue savedId = o.value("id");
    const QJsonValue deviceId = JsonOf(std::get<std::vector<ktr::Value>>(id).front());
    if (savedId != deviceId && !force)
        return Report({kExitFile, "file error",
                       file + " is a backup of the transmitter with ID " + JsonText(savedId) +
                           ", this transmitter's ID is " + JsonText(deviceId) +
                           ": nothing written; give --force to restore it onto this unit"},
                      g.json);
    // Only a forced restore gets here with differing IDs. The note goes to stderr, which keeps the
    // JSON on stdout readable by a program.
    if (savedId != deviceId)
        std::cerr << "ktr5160-cli: note: the backup is of ID " << JsonText(savedId) << ", the device's ID is "
                  << JsonText(deviceId) << std::endl;

    // Supplies the exit code and kind for values that read back differently; the loop condition
    // below recognises such a failure by the same exit code.
    const OutcomeView& view = ViewOf(ktr::Outcome::NotKept);
    std::optional<Failure> failure;
    QJsonArray results;
    // What an interrupt leaves done, as each step begins.
    static const char* const kWriting[] = {
        "nothing restored; the offsets (0x01F4 to 0x01FB) may or may not have been written, the B values "
        "(0x0258 to 0x025F) were not",
        "the offsets (0x01F4 to 0x01FB) were written; the B values (0x0258 to 0x025F) may or may not have "
        "been written"};
    // A mismatch after the offsets does not keep the B values from being written. A write that
    // fails outright leaves the loop by the break.
    for (std::size_t i = 0; i < plans.size() && !(failure && failure->exitCode != view.exitCode); ++i) {
        // Set before the write, since a stop during it leaves open whether the registers took the
        // values.
        SetInterruptNote(kWriting[i]);
        auto report = session.Write(plans[i]);
        if (auto* f = std::get_if<Failure>(&report)) {
            // What went in before this write stays in the device: say so.
            failure = *f;
            // At i = 0 nothing went in before, so the message stays as the write gave it; at i = 1
            // it adds that the offsets were already written.
            if (i > 0)
                failure->message =
                    "restore stopped after the " + writes[0].name + " were written: " + f->message;
            break;
        }
        const auto& r = std::get<WriteReport>(report);
        if (g.json)
            results.append(WriteJson(writes[i], r));
        else
            std::cout << WriteText(plans[i].readBack.quantity, r);
        // The offsets' write has returned, so until the next pass begins the note can say for
        // certain what was done and what was not.
        if (i == 0)
            SetInterruptNote(
                "the offsets (0x01F4 to 0x01FB) were written; the B values (0x0258 to 0x025F) were not");
        // The first mismatch is kept; a second one would have the same code and text.
        if (!r.verified && !failure)
            failure = Failure{view.exitCode, view.kind,
                              "verification failure: the transmitter holds other values than were restored"};
    }
    // The object is printed after a failure as well, with the writes that completed under "writes"
    // and the reason under "error". The same message also goes to stderr below.
    if (g.json) {
        QJsonObject o{{"file", QString::fromStdString(file)}, {"dry_run", false}, {"writes", results}};
        if (failure) o.insert("error", ErrorJson(*failure));
        PrintJson(o);
    }
    // Flushed first, so the results come out ahead of the error when both streams end in one
    // terminal.
    std::cout << std::flush;
    if (!failure) return kExitOk;
    std::cerr << "ktr5160-cli: " << failure->message << std::endl;
    return failure->exitCode;
}

}  // namespace

Command AddRestore(CLI::App& app, Globals& g) {
    struct Args {
        std::string file;
        bool dryRun = false;
        bool force = false;
    };
    // Shared with the returned lambda, because the parser fills these fields after this function
    // has returned.
    auto args = std::make_shared<Args>();
    auto* restore = app.add_subcommand("restore", "write a backup's offsets and B values and verify them");
    restore->add_option("FILE", args->file, "a file made by backup")->required();
    restore->add_flag("--dry-run", args->dryRun, "print the frames that would be sent; send nothing");
    restore->add_flag("--force", args->force, "restore a backup of another unit (another hardware ID)");
    return {restore, [&g, args] { return RunRestore(g, args->file, args->dryRun, args->force); }};
}

}  // namespace cli
