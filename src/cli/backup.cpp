// backup: the ID, line settings, offsets and B values into a JSON file.
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <iostream>
#include <memory>

#include "cli/backup_format.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "modbus/version.h"
#include "records/local_time.h"

namespace cli {

namespace {

// Local time with its offset from UTC, so that a backup's time means the same anywhere.
QString SavedTime() {
    return records::LocalIsoTime(QDateTime::currentDateTime());
}

// Refusals come before the line is opened, and the file is opened only after the last read has
// succeeded, so a unit that stops answering halfway leaves no partial backup behind.
int RunBackup(const Globals& g, const std::string& file, bool force) {
    // Another unit's backup is worth as much as this one's: it is replaced only when asked for.
    const QFileInfo there(QString::fromStdString(file));
    // exists() follows a symbolic link and is false for one whose target is gone, so the link
    // itself is tested too; without that, a dangling link would count as a free name.
    if (!force && (there.exists() || there.isSymLink()))
        return Report({kExitFile, "file error",
                       file + " is there already: nothing read or written; give --force to replace it"},
                      g.json);
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    // The session belongs to `connected`, which has to stay in scope for as long as this reference
    // is used.
    Session& session = *std::get<Connection>(connected).session;
    QJsonObject backup{{"format", kBackupFormat},
                       {"version", kBackupVersion},
                       {"saved", SavedTime()},
                       {"tool", QStringLiteral("ktr5160-cli ") + QLatin1String(ktr::kToolVersion)}};
    QJsonObject line;
    // What was read, in the vocabulary of every command's output; the file keeps its own shape, which
    // restore reads.
    QJsonObject shown;
    QJsonObject shownLine;
    std::vector<ReadBlock> blocks;
    for (const auto q :
         {ktr::Quantity::HardwareId, ktr::Quantity::StationAddress, ktr::Quantity::BaudRate,
          ktr::Quantity::Parity, ktr::Quantity::StopBits, ktr::Quantity::Offsets, ktr::Quantity::BValues}) {
        // One failed read ends the whole command: a backup holds all seven quantities or is not
        // made.
        auto values = session.Read(*ktr::PlanRead(q, 0, false, false, g.address));
        if (auto* f = std::get_if<Failure>(&values)) return Report(*f, g.json);
        const auto& v = std::get<std::vector<ktr::Value>>(values);
        const QString key = QString::fromStdString(KeyOf(q));
        // The printed object keeps the ID and the per-channel values at its top level; the other
        // four go into its "line" object, just as the file nests them.
        InsertValues(ktr::PerChannel(q) || q == ktr::Quantity::HardwareId ? shown : shownLine, KeyOf(q), v,
                     ktr::PerChannel(q));
        // In the file a per-channel quantity is a plain array in the order the values were read,
        // the ID a single value, and the rest single values under "line".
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
    // Inserted after the loop because insert stores the object as it is at that moment; settings
    // added to `line` later would not reach the backup.
    backup.insert("line", line);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so with --force the
    // old backup stays whole until the new one is complete.
    QSaveFile out(QString::fromStdString(file));
    const QByteArray text = QJsonDocument(backup).toJson(QJsonDocument::Indented);
    // The tests run in order and stop at the first that fails. A short write counts as a failure,
    // and without commit() the temporary file is dropped.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        return Report(
            {kExitFile, "file error", "cannot write " + file + ": " + out.errorString().toStdString()},
            g.json);
    if (g.json) {
        shown.insert("file", QString::fromStdString(file));
        shown.insert("line", shownLine);
        shown.insert("saved", backup.value("saved"));
        PrintJson(shown);
    } else
        std::cout << Table(blocks) << "saved to " << file << "\n" << std::flush;
    return kExitOk;
}

}  // namespace

Command AddBackup(CLI::App& app, Globals& g) {
    struct Args {
        std::string file;
        bool force = false;
    };
    // CLI11 writes the parsed values into these fields after this function has returned, so they
    // live on the heap and the returned callback shares their ownership.
    auto args = std::make_shared<Args>();
    auto* backup =
        app.add_subcommand("backup", "save the ID, line settings, offsets and B values to a JSON file");
    backup->add_option("FILE", args->file, "the backup file (refused if it is there, unless --force)")
        ->required();
    backup->add_flag("--force", args->force, "replace a file that is there already");
    // The globals are captured by reference and read when the command runs, after parsing has
    // filled them in; they must outlive the command.
    return {backup, [&g, args] { return RunBackup(g, args->file, args->force); }};
}

}  // namespace cli
