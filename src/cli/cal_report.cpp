// cal report and history: a session's certificate and raw readings, and the records of each unit.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/cal_output.h"
#include "cli/cal_steps.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "records/certificate.h"
#include "records/due.h"
#include "records/local_time.h"
#include "records/names.h"
#include "records/session_file.h"
#include "records/session_json.h"

namespace cli {

namespace {

// Times are epoch milliseconds, and zero or less stands for no time. The tables print such a time
// as "-" instead of a day in 1970, and callers such as RunDue pass their times straight in without
// testing them first.
std::string TimeText(std::int64_t ms) {
    if (ms <= 0) return "-";
    return records::LocalIsoTime(ms).toStdString();
}

// Applies the same test as TimeText, so a time the tables show as "-" is null in JSON. The key
// stays in the object either way, and a script can read it without asking whether it exists.
QJsonValue TimeJson(std::int64_t ms) {
    return ms > 0 ? QJsonValue(records::LocalIsoTime(ms)) : QJsonValue(QJsonValue::Null);
}

// A register's value as the unit holds it: an offset in degC, a B value in kelvin.
QJsonValue RegisterJson(const cal::WriteTrace& w, int raw) {
    // An offset register counts hundredths of a degree: raw -15 becomes -0.15, while a B value of
    // 3950 is passed on unscaled. The divisor is 100.0 because integer division would drop the
    // fraction and turn -15 into 0.
    return w.bValue ? QJsonValue(raw) : QJsonValue(raw / 100.0);
}
std::string RegisterText(const cal::WriteTrace& w, int raw) {
    char text[32];
    if (w.bValue) {
        std::snprintf(text, sizeof text, "%d K", raw);
    } else {
        // The plus sign is forced, so that an offset reads as a correction with a direction: raw 5
        // gives "+0.05 °C" and raw 0 gives "+0.00 °C".
        std::snprintf(text, sizeof text, "%+.2f °C", raw / 100.0);
    }
    return text;
}

// When the session's as-found registers were last written back; 0 when never.
std::int64_t RestoredMs(const std::vector<cal::WriteTrace>& writes) {
    std::int64_t at = 0;
    // The list is walked to its end, so the last restore in list order wins; the times themselves
    // are not compared. This relies on the writes being listed in the order they were made. The 0
    // that remains without a restore becomes null in TimeJson.
    for (const cal::WriteTrace& w : writes)
        if (w.kind == cal::WriteKind::Restore) at = w.wallMs;
    return at;
}

// Each drift outlook as history --due words it.
struct OutlookWords {
    cal::DriftOutlook outlook;
    const char* text;  // %1: the tolerance, %2: the date the trend leaves it
};
// Looked up by outlook, not by position, so the order of the rows is free. An outlook added to the
// enum needs a row here as well, or its cell in the drift table comes out empty.
constexpr OutlookWords kOutlookWords[] = {
    {cal::DriftOutlook::NotEnoughHistory, "not enough history"},
    {cal::DriftOutlook::NotDrifting, "not drifting out of ±%1 °C"},
    {cal::DriftOutlook::Leaves, "leaves ±%1 °C about %2"},
    {cal::DriftOutlook::AlreadyOut, "already out of ±%1 °C"},
};

std::string OutlookText(const cal::DriftTrend& t, double toleranceC) {
    for (const OutlookWords& w : kOutlookWords) {
        if (w.outlook != t.outlook) continue;
        // Tolerance and date go in with one call, the tolerance to three places: for Leaves and a
        // tolerance of 0.2 the text starts "leaves ±0.200 °C about" and ends with the local date
        // of leavesMs. fromUtf8 is needed for the ± and ° signs in the table.
        return QString::fromUtf8(w.text)
            .arg(QString::number(toleranceC, 'f', 3),
                 QDateTime::fromMSecsSinceEpoch(t.leavesMs).date().toString(Qt::ISODate))
            .toStdString();
    }
    // Reached only by an outlook that has no row in the table.
    return std::string();
}

// An invalid date is how a missing day reaches this point: RunDue hands over the due date of a
// unit with no finished calibration, and it prints as null.
QJsonValue DayJson(const QDate& day) {
    return day.isValid() ? QJsonValue(day.toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

// Used for certificates and raw readings alike. NeedsGui is reported as an internal error, since
// choosing another path would not cure it; every other problem is put down to the output file and
// gets the file exit code.
Failure ReportFailure(const records::Status& status) {
    if (status.problem == records::Problem::NeedsGui)
        return Failure{kExitFailure, "internal error", status.message.toStdString()};
    return Failure{kExitFile, "file error", status.message.toStdString()};
}

}  // namespace

namespace {

// The session as its record holds it, when the SESSION file holds the same: a file edited afterwards
// (another technician's name, an as-left mean) gives no certificate, and says where it differs.
std::variant<cal::Session, Failure> RecordedSession(const std::string& file, const std::string& db) {
    // The file is read first because its session id is the key for the lookup in the records.
    // Beyond that it serves only for comparison. Failures from loading the file or opening the
    // records are handed to the caller unchanged, and the caller reports them.
    auto loaded = LoadSession(file);
    if (auto* f = std::get_if<Failure>(&loaded)) return *f;
    const cal::Session& inFile = std::get<cal::Session>(loaded);
    auto opened = OpenRecords(db);
    if (auto* f = std::get_if<Failure>(&opened)) return *f;
    // The unique_ptr inside `opened` owns the store, so this reference is good only until the
    // function returns. The session is loaded into its own object and outlives the store.
    records::Store& store = *std::get<std::unique_ptr<records::Store>>(opened);
    cal::Session recorded;
    const records::Status read = store.Load(QString::fromStdString(inFile.id), recorded);
    // Told apart before the general test below, because an unrecorded session is a matter of the
    // session given (kExitSession) and not a failure of the database. The message names the
    // records searched, which helps when --db pointed at other ones.
    if (read.problem == records::Problem::NotFound)
        return Failure{kExitSession, "not in the records",
                       file + ": session " + inFile.id + " is not in the records (" +
                           store.location().toStdString() +
                           "): a certificate is made from the records only (nothing written)"};
    if (!read) return DatabaseFailure(read);
    // An empty string means that the two agree; otherwise it says where they differ, and that
    // place goes into the message.
    if (const QString at = records::SessionDifference(inFile, recorded); !at.isEmpty())
        return Failure{kExitSession, "session file differs from the records",
                       file + " differs from its record in " + store.location().toStdString() + " at " +
                           at.toStdString() +
                           ": the file was changed after it was recorded; no certificate is made from it "
                           "(nothing written)"};
    return recorded;
}

}  // namespace

// Signs in two steps: first the record, then the SESSION file as its copy. RecordedSession runs
// before both, so a file that differs from its record is turned down before a signature exists.
// The session signed is the one from the records, with the id taken from there too.
int RunSign(const Globals& g, const SignArgs& a) {
    auto recorded = RecordedSession(a.file, a.db);
    if (auto* f = std::get_if<Failure>(&recorded)) return Report(*f, g.json);
    cal::Session s = std::get<cal::Session>(recorded);
    // The store that RecordedSession opened was closed when it returned, so the records are opened
    // again for the signature.
    auto opened = OpenRecords(a.db);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    records::Store& store = *std::get<std::unique_ptr<records::Store>>(opened);
    // The time is taken once and kept in this object. The record, the rewritten file and the
    // printed answer therefore carry the same moment, where separate clock readings could differ
    // by some milliseconds.
    const cal::Session::Signature signature{a.name, a.role, QDateTime::currentMSecsSinceEpoch()};
    if (const records::Status signed_ = store.Sign(QString::fromStdString(s.id), signature); !signed_) {
        // A refusal is the records' answer about this session, so it gets the session exit code
        // and the store's own message; other problems are database failures. The file has not been
        // touched in either case, as it is written only after Sign succeeds.
        if (signed_.problem == records::Problem::Refused)
            return Report(Failure{kExitSession, "not signed",
                                  a.file + ": " + signed_.message.toStdString() + " (nothing written)"},
                          g.json);
        return Report(DatabaseFailure(signed_), g.json);
    }
    // The file is the record's copy: written again after the commit, with the signature.
    s.signature = signature;
    // By now the record is signed. A failure here is reported as a file error, but the signature
    // stays in the records.
    if (const records::Status written = records::WriteSessionFile(QString::fromStdString(a.file), s);
        !written)
        return Report(FileFailure(written), g.json);
    if (g.json) {
        PrintJson(QJsonObject{{"session", QString::fromStdString(a.file)},
                              {"signed_by", QString::fromStdString(a.name)},
                              {"role", QString::fromStdString(a.role)},
                              {"signed", records::LocalIsoTime(signature.signedMs)}});
    } else {
        std::cout << "session " << s.id << " signed by " << a.name << " (" << a.role << ") at "
                  << records::LocalIsoTime(signature.signedMs).toStdString() << "; it is kept as it is"
                  << std::endl;
    }
    return kExitOk;
}

namespace {

// Every unit's certificate of a rack run at once, each from its record: RUNDIR/station-<address>.json
// gives station-<address>.pdf (and .csv) in the folder --pdf (--csv) names, the run's own by default. A
// unit whose certificate cannot be made is told and the others are still written.
int ReportRun(const Globals& g, const ReportArgs& a, const records::CertificateOptions& options) {
    const QDir run(QString::fromStdString(a.file));
    // Keeps a folder that merely happens to exist apart from a rack run: without run.json the
    // command stops before it looks for sessions or makes output folders.
    if (!run.exists(QStringLiteral("run.json")))
        return Report(Failure{kExitSession, "run folder error",
                              a.file + " is a folder but holds no run.json: give a SESSION file or a cal run "
                                       "folder (nothing written)"},
                      g.json);
    // With neither option the PDFs go into the run folder; with --csv alone only the raw readings
    // are written; with --pdf, or both options, the PDFs are written to the folder it names.
    const bool pdfToo = !a.pdf.empty() || a.csv.empty();
    const QDir pdfDir(a.pdf.empty() ? run.path() : QString::fromStdString(a.pdf));
    // Without --csv this is built from an empty path, which QDir takes as the current directory.
    // It must therefore be used only where a.csv is known not to be empty, as the tests below do.
    const QDir csvDir(QString::fromStdString(a.csv));
    // Output folders are made before the first session is read, so a path that cannot be created
    // ends the run before a certificate is written. mkpath also creates missing parents and
    // succeeds when the folder is already there.
    for (const auto& [wanted, folder] : {std::pair{pdfToo, pdfDir}, {!a.csv.empty(), csvDir}})
        if (wanted && !QDir().mkpath(folder.path()))
            return Report(Failure{kExitFile, "file error",
                                  "cannot make " + folder.path().toStdString() + " (nothing written)"},
                          g.json);
    // The units in address order.
    std::vector<std::pair<int, QString>> units;
    // The wildcard in entryList only narrows the listing; this pattern decides. "station-12.json"
    // is taken with address 12, while "station-12-old.json" passes the wildcard but not the
    // pattern and is left out.
    const QRegularExpression name(QStringLiteral("^station-([0-9]{1,3})\\.json$"));
    for (const QString& f : run.entryList({QStringLiteral("station-*.json")}, QDir::Files))
        if (const QRegularExpressionMatch m = name.match(f); m.hasMatch())
            units.push_back({m.captured(1).toInt(), f});
    // Pairs compare by their number first, so station 2 comes before station 10. Sorted by file
    // name, "station-10.json" would come first.
    std::sort(units.begin(), units.end());
    if (units.empty())
        return Report(Failure{kExitSession, "run folder error",
                              a.file + " holds no unit's session (station-<address>.json): nothing written"},
                      g.json);
    int exit = kExitOk;
    QJsonArray done;
    for (const auto& [station, f] : units) {
        const std::string file = run.filePath(f).toStdString();
        const QString base = QStringLiteral("station-%1").arg(station);
        // This object is added to the output even when the unit fails. It then holds "error"
        // beside the keys gathered up to that point, so a reader should look for "error" before
        // relying on "pdf" or "csv".
        QJsonObject unit{{"station", station}, {"session", QString::fromStdString(file)}};
        std::optional<Failure> failed;
        // Each unit passes through the same comparison with its record as a single session would.
        // One edited file costs only its own certificate.
        auto recorded = RecordedSession(file, a.db);
        if (auto* f = std::get_if<Failure>(&recorded)) {
            failed = *f;
        } else {
            const cal::Session& s = std::get<cal::Session>(recorded);
            unit.insert("state", QString::fromLatin1(records::StateName(s.state)));
            unit.insert("draft", records::CertificateIsDraft(s));
            if (pdfToo) {
                const QString pdf = pdfDir.filePath(base + QStringLiteral(".pdf"));
                if (const records::Status st = records::WriteCertificatePdf(pdf, s, options); !st)
                    failed = ReportFailure(st);
                else
                    unit.insert("pdf", pdf);
            }
            // A PDF that failed also skips the raw readings of that unit, so `failed` holds the
            // first failure and is not overwritten by a second.
            if (!failed && !a.csv.empty()) {
                const QString csv = csvDir.filePath(base + QStringLiteral(".csv"));
                if (const records::Status st = records::WriteRawReadingsCsv(csv, s); !st)
                    failed = ReportFailure(st);
                else
                    unit.insert("csv", csv);
            }
            if (!g.json)
                std::cout << "station " << station << ": "
                          << (records::CertificateIsDraft(s) ? "draft certificate " : "certificate ")
                          << (unit.contains("pdf") ? unit["pdf"].toString().toStdString() : std::string("-"))
                          << (unit.contains("csv") ? ", raw readings " + unit["csv"].toString().toStdString()
                                                   : std::string())
                          << "\n";
        }
        if (failed) {
            unit.insert("error", QString::fromStdString(failed->message));
            std::cerr << "ktr5160-cli: station " << station << ": " << failed->message << std::endl;
            // The first failure sets the exit code and later ones leave it alone: if station 3
            // differs from its record and station 7 meets a file error, the command ends with
            // kExitSession. Each failure is still told on stderr and in its unit's object.
            if (exit == kExitOk) exit = failed->exitCode;
        }
        done.append(unit);
    }
    if (g.json)
        PrintJson(QJsonObject{{"run", QString::fromStdString(a.file)},
                              {"units", done},
                              {"language", QString::fromStdString(a.lang)}});
    std::cout << std::flush;
    return exit;
}

}  // namespace

// Checks the options and reads the lab profile first, then goes one of two ways: a folder is
// handed to ReportRun, and a file is treated as one session. Both draw the certificate from what
// RecordedSession returns, so the contents of the SESSION file do not reach the page directly.
int RunReport(const Globals& g, const ReportArgs& a) {
    const bool runFolder = QFileInfo(QString::fromStdString(a.file)).isDir();
    // A run folder can do without both options because ReportRun falls back to the folder itself.
    // A single session has no such default, so at least one output must be named.
    if (a.pdf.empty() && a.csv.empty() && !runFolder)
        return Report(Usage("cal report: give --pdf FILE, --csv FILE or both"), g.json);
    records::CertificateOptions options;
    // The result is dereferenced at once, so a.lang must already be a language the parser accepts
    // when this function is called.
    options.language = *records::ParseCertificateLanguage(a.lang);
    // Read before the records are opened or an output is written, so a bad profile stops the
    // command with nothing done. Without --lab, options.lab keeps its default contents. In a run
    // folder the one profile serves every unit.
    if (!a.lab.empty())
        if (const records::Status read = records::ReadLabProfile(QString::fromStdString(a.lab), options.lab);
            !read)
            return Report(
                Failure{kExitFile, "lab profile error", read.message.toStdString() + " (nothing written)"},
                g.json);
    if (runFolder) return ReportRun(g, a, options);
    auto recorded = RecordedSession(a.file, a.db);
    if (auto* f = std::get_if<Failure>(&recorded)) return Report(*f, g.json);
    const cal::Session& s = std::get<cal::Session>(recorded);
    const std::string& file = a.file;
    const std::string& pdf = a.pdf;
    const std::string& csv = a.csv;
    const bool draft = records::CertificateIsDraft(s);
    // The notice goes to stderr, which keeps stdout parseable under --json. It is tied to the PDF
    // because the draft mark is put on the certificate; with --csv alone the state shows only in
    // the JSON answer.
    if (draft && !pdf.empty())
        std::cerr << "ktr5160-cli: " << file << " is not finished (" << records::StateName(s.state)
                  << "): the certificate is marked as a draft on every page" << std::endl;
    // Collects a path only after its file was written. The PDF comes first, so when the raw
    // readings fail afterwards the PDF is already on disk, although the command returns the
    // failure.
    QJsonObject written;
    if (!pdf.empty()) {
        const records::Status st = records::WriteCertificatePdf(QString::fromStdString(pdf), s, options);
        if (!st) return Report(ReportFailure(st), g.json);
        written.insert("pdf", QString::fromStdString(pdf));
    }
    if (!csv.empty()) {
        const records::Status st = records::WriteRawReadingsCsv(QString::fromStdString(csv), s);
        if (!st) return Report(ReportFailure(st), g.json);
        written.insert("csv", QString::fromStdString(csv));
    }
    if (g.json) {
        written.insert("session", QString::fromStdString(file));
        written.insert("state", QString::fromLatin1(records::StateName(s.state)));
        written.insert("draft", draft);
        written.insert("language", QString::fromStdString(a.lang));
        PrintJson(written);
    } else {
        if (!pdf.empty()) std::cout << (draft ? "draft certificate: " : "certificate: ") << pdf << "\n";
        if (!csv.empty()) std::cout << "raw readings: " << csv << "\n";
        std::cout << std::flush;
    }
    return kExitOk;
}

// The audit trail recomputed with the rows it covers: intact (0), or the first broken entry told (12).
int RunVerify(const Globals& g, const std::string& db) {
    auto opened = OpenRecords(db);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    records::Store& store = *std::get<std::unique_ptr<records::Store>>(opened);
    records::AuditVerdict v;
    // The status and the verdict answer different questions: the status says whether the check
    // could be carried out, and v says what it found. A broken trail arrives here with a good
    // status and is dealt with further down.
    if (const records::Status st = store.VerifyAudit(v); !st) return Report(DatabaseFailure(st), g.json);
    // Entries count from 1, so 0 or less means that the break is not tied to an entry; then only
    // the subject and id are named. The strings are filled in by one arg call because a "%"
    // sequence inside an id could otherwise be taken for a placeholder by a later call.
    const QString what = v.brokenEntry > 0 ? QStringLiteral("entry %1 of %2 (%3 %4, %5, recorded %6)")
                                                 .arg(v.brokenEntry)
                                                 .arg(v.entries)
                                                 .arg(v.brokenSubject, v.brokenId, v.brokenKind,
                                                      QString::fromStdString(TimeText(v.brokenAtMs)))
                                           : QStringLiteral("%1 %2").arg(v.brokenSubject, v.brokenId);
    if (g.json) {
        // A default QJsonValue is null, so "broken" is null for an intact trail and an object
        // otherwise. Inside the object the same null stands for an entry number, kind or time that
        // does not apply.
        QJsonValue broken;
        if (!v.intact)
            broken =
                QJsonObject{{"entry", v.brokenEntry > 0 ? QJsonValue(qint64(v.brokenEntry)) : QJsonValue()},
                            {"subject", v.brokenSubject},
                            {"id", v.brokenId},
                            {"kind", v.brokenKind.isEmpty() ? QJsonValue() : QJsonValue(v.brokenKind)},
                            {"time", TimeJson(v.brokenAtMs)},
                            {"reason", v.reason}};
        PrintJson(
            QJsonObject{{"records", store.location()},
                        {"audit", QJsonObject{{"intact", v.intact},
                                              {"entries", qint64(v.entries)},
                                              {"head", v.head.isEmpty() ? QJsonValue() : QJsonValue(v.head)},
                                              {"sessions", v.sessions},
                                              {"references", v.references},
                                              {"commissions", v.commissions},
                                              {"problems", v.problems},
                                              {"broken", broken}}}});
    }
    // Runs with --json as well: the full verdict is then on stdout, and the first break is
    // repeated in words on stderr. The exit code follows the verdict in both modes.
    if (!v.intact) {
        std::cerr << "ktr5160-cli: the audit trail of " << store.location().toStdString() << " is broken at "
                  << what.toStdString() << ": " << v.reason.toStdString();
        if (v.problems > 1) std::cerr << " (" << v.problems << " broken entries or records in all)";
        std::cerr << std::endl;
        return kExitDatabase;
    }
    if (!g.json) {
        std::cout << store.location().toStdString() << ": the audit trail is intact: " << v.entries
                  << " entries, covering " << v.sessions << " sessions, " << v.references
                  << " references and " << v.commissions << " commissioning runs\n";
        if (!v.head.isEmpty())
            std::cout << "head of the trail: " << v.head.toStdString()
                      << " (noted elsewhere, it shows a trail later written anew)\n";
        std::cout << std::flush;
    }
    return kExitOk;
}

// Answers two questions. Without an id it lists the units on record; with one it joins two
// sources, the commissioning runs that had the unit and its calibration sessions. Both are loaded
// before printing starts, so a database failure leaves no half-finished output. An unknown id is
// no error: the lists are empty and the exit code is 0.
int RunHistory(const Globals& g, const std::string& id, const std::string& db) {
    auto opened = OpenRecords(db);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    records::Store& store = *std::get<std::unique_ptr<records::Store>>(opened);
    if (id.empty()) {
        std::vector<records::UnitSummary> units;
        if (const records::Status st = store.Units(units); !st) return Report(DatabaseFailure(st), g.json);
        if (g.json) {
            QJsonArray a;
            for (const auto& u : units)
                a.append(QJsonObject{{"id", IdJson(u.hardwareId.toStdString())},
                                     {"sessions", u.sessions},
                                     {"first", TimeJson(u.firstMs)},
                                     {"last", TimeJson(u.lastMs)},
                                     {"last_session", u.lastSessionId},
                                     {"last_state", QString::fromLatin1(records::StateName(u.lastState))}});
            PrintJson(QJsonObject{{"records", store.location()}, {"units", a}});
            return kExitOk;
        }
        // The first row is the header, here and in the tables further down. Whether there is
        // something to show is therefore asked of the source list, or by a size greater than 1.
        std::vector<std::vector<std::string>> rows{{"unit ID", "sessions", "first", "last", "last state"}};
        for (const auto& u : units)
            rows.push_back({u.hardwareId.toStdString(), std::to_string(u.sessions), TimeText(u.firstMs),
                            TimeText(u.lastMs), records::StateName(u.lastState)});
        std::cout << store.location().toStdString() << "\n"
                  << (units.empty() ? std::string("no calibration recorded\n") : Columns(rows)) << std::flush;
        return kExitOk;
    }
    std::vector<records::HistoryEntry> entries;
    if (const records::Status st = store.History(QString::fromStdString(id), entries); !st)
        return Report(DatabaseFailure(st), g.json);
    // Where the unit was commissioned: its own line of each run that had it.
    std::vector<records::CommissionRun> runs;
    if (const records::Status st = store.Commissions(QString::fromStdString(id), runs); !st)
        return Report(DatabaseFailure(st), g.json);
    // Picks this unit's line out of a run that may list several. Should the run hold no such line,
    // a default one is returned, so the run is still shown. The result is a copy and does not
    // depend on the run.
    const auto unitOf = [&id](const records::CommissionRun& run) {
        for (const auto& u : run.units)
            if (u.hardwareId == QString::fromStdString(id)) return u;
        return records::CommissionedUnit{};
    };
    if (g.json) {
        QJsonArray commissioned;
        for (const auto& run : runs) {
            const records::CommissionedUnit u = unitOf(run);
            // Zero baud or stop bits and an empty parity stand for a line setting that is not
            // known, and become null so that a script does not read 0 as a real setting.
            commissioned.append(
                QJsonObject{{"run", run.id},
                            {"plan", run.planFile},
                            {"technician", run.technician},
                            {"started", TimeJson(run.startedMs)},
                            {"finished", TimeJson(run.finishedMs)},
                            {"address", u.address},
                            {"baud", u.baud ? QJsonValue(u.baud) : QJsonValue()},
                            {"parity", u.parity.isEmpty() ? QJsonValue() : QJsonValue(u.parity)},
                            {"stop", u.stopBits ? QJsonValue(u.stopBits) : QJsonValue()},
                            {"outcome", u.outcome},
                            {"note", u.note},
                            {"bus_ok", run.ok}});
        }
        QJsonArray sessions;
        for (const auto& e : entries) {
            QJsonArray points;
            for (const auto& p : e.asFound) {
                // A channel with no as-found error at this point is left out of the object, not
                // given as 0, which would read as a perfect channel. The array index starts at 0
                // and the names at 1, hence k + 1.
                QJsonObject errors;
                for (int k = 0; k < cal::kChannels; ++k)
                    if (p.errorC[k])
                        errors.insert(QStringLiteral("CH%1").arg(k + 1),
                                      JsonNumber(*p.errorC[k], Resolution::Temperature));
                points.append(QJsonObject{{"reference", JsonNumber(p.referenceC, Resolution::Temperature)},
                                          {"taken", TimeJson(p.takenMs)},
                                          {"errors", errors}});
            }
            QJsonObject found, left;
            for (int k = 0; k < cal::kChannels; ++k) {
                // A channel is skipped only when neither decision was made. One that failed as
                // found but has no as-left decision appears in both objects, so the two have the
                // same keys.
                if (e.asFoundDecision[k] == cal::Decision::NotDecided &&
                    e.asLeftDecision[k] == cal::Decision::NotDecided)
                    continue;
                found.insert(QStringLiteral("CH%1").arg(k + 1),
                             QString::fromStdString(DecisionText(e.asFoundDecision[k])));
                left.insert(QStringLiteral("CH%1").arg(k + 1),
                            QString::fromStdString(DecisionText(e.asLeftDecision[k])));
            }
            QJsonArray writes;
            // w.channel already counts from 1, unlike the index k above, and is printed without
            // adding 1. Before and value both go through RegisterJson, so they are in the same
            // unit and can be subtracted.
            for (const cal::WriteTrace& w : e.writes)
                writes.append(QJsonObject{{"kind", records::WriteKindName(w.kind)},
                                          {"time", TimeJson(w.wallMs)},
                                          {"channel", QStringLiteral("CH%1").arg(w.channel)},
                                          {"register", records::RegisterName(w.bValue)},
                                          {"before", RegisterJson(w, w.before)},
                                          {"value", RegisterJson(w, w.value)},
                                          {"answered", w.answered},
                                          {"kept", w.kept}});
            sessions.append(
                QJsonObject{{"session", e.session.id},
                            {"state", QString::fromLatin1(records::StateName(e.session.state))},
                            {"procedure", QString::fromLatin1(cal::ProcedureName(e.session.procedure))},
                            {"technician", e.session.technician},
                            {"reference_id", e.session.referenceId},
                            {"started", TimeJson(e.session.startedMs)},
                            {"finished", TimeJson(e.session.finishedMs)},
                            {"as_found", points},
                            {"as_found_decisions", found},
                            {"as_left_decisions", left},
                            {"restored", TimeJson(RestoredMs(e.writes))},
                            {"writes", writes}});
        }
        PrintJson(QJsonObject{{"id", IdJson(id)},
                              {"records", store.location()},
                              {"sessions", sessions},
                              {"commissioning", commissioned}});
        return kExitOk;
    }
    if (!runs.empty()) {
        std::vector<std::vector<std::string>> rows{
            {"commissioned", "run", "address", "line", "outcome", "technician"}};
        for (const auto& run : runs) {
            const records::CommissionedUnit u = unitOf(run);
            // Baud rate, parity and stop bits in one cell. The baud rate decides for all three:
            // when it is 0 the cell is "-".
            const std::string line = u.baud ? std::to_string(u.baud) + " " + u.parity.toStdString() + " " +
                                                  std::to_string(u.stopBits)
                                            : "-";
            std::string outcome = u.outcome.toStdString();
            if (!u.note.isEmpty()) outcome += ": " + u.note.toStdString();
            // run.ok belongs to the whole run, while the outcome belongs to one unit, so a unit
            // can be done in a run whose bus check did not pass. The remark is added only to
            // "done", where the table would otherwise look like a full success.
            if (u.outcome == QLatin1String("done") && !run.ok) outcome += " (the bus check did not pass)";
            rows.push_back({TimeText(run.startedMs), run.id.toStdString(), std::to_string(u.address), line,
                            outcome, run.technician.toStdString()});
        }
        std::cout << "unit " << id << ", commissioning runs:\n" << Columns(rows);
    }
    // Comes after the commissioning table on purpose: a unit that was commissioned but not yet
    // calibrated still shows its runs, followed by this line.
    if (entries.empty()) {
        std::cout << "no calibration of unit " << id << " in " << store.location().toStdString() << "\n"
                  << std::flush;
        return kExitOk;
    }
    // One row per as-found point, oldest first: the drift of each channel's error over the sessions.
    std::vector<std::vector<std::string>> rows{{"started", "state", "technician", "reference °C"}};
    for (int k = 0; k < cal::kChannels; ++k) rows[0].push_back("CH" + std::to_string(k + 1));
    for (const auto& e : entries) {
        // A session measured at three reference points gives three rows with the same start, state
        // and technician.
        for (const auto& p : e.asFound) {
            char ref[32];
            std::snprintf(ref, sizeof ref, "%.2f", p.referenceC);
            std::vector<std::string> row{TimeText(e.session.startedMs), records::StateName(e.session.state),
                                         e.session.technician.toStdString(), ref};
            for (int k = 0; k < cal::kChannels; ++k) {
                char err[32];
                // Adding 0.0 turns a negative zero into a positive one, so an exact zero prints as
                // "+0.000" and not "-0.000". The 0.0 used for a missing error only gives snprintf
                // something to format; the next line puts "-" in the cell instead.
                std::snprintf(err, sizeof err, "%+.3f", p.errorC[k] ? *p.errorC[k] + 0.0 : 0.0);
                row.push_back(p.errorC[k] ? err : "-");
            }
            rows.push_back(row);
        }
        // A session without as-found points would otherwise vanish from the table; this gives it
        // one row with "-" as the reference and no channel cells.
        if (e.asFound.empty())
            rows.push_back({TimeText(e.session.startedMs), records::StateName(e.session.state),
                            e.session.technician.toStdString(), "-"});
    }
    std::cout << "unit " << id << ", as-found error (reading minus reference, °C) per session and point:\n"
              << Columns(rows);
    // What each session did to the unit: every register written, by apply and by restore.
    std::vector<std::vector<std::string>> written{
        {"started", "written", "by", "register", "before", "sent", "read back"}};
    for (const auto& e : entries) {
        // The three outcomes are tested in order: a value read back as sent is "yes", a unit that
        // answered but did not keep it is "no", and the rest is "no answer".
        for (const cal::WriteTrace& w : e.writes)
            written.push_back({TimeText(e.session.startedMs), TimeText(w.wallMs),
                               records::WriteKindName(w.kind),
                               "CH" + std::to_string(w.channel) + (w.bValue ? " B value" : " offset"),
                               RegisterText(w, w.before), RegisterText(w, w.value),
                               w.kept       ? "yes"
                               : w.answered ? "no"
                                            : "no answer"});
    }
    // More than one row means at least one write besides the header; otherwise the heading is not
    // printed either.
    if (written.size() > 1)
        std::cout << "unit " << id << ", registers written per session:\n" << Columns(written);
    std::cout << std::flush;
    return kExitOk;
}

// Each unit's next due date, and when each channel's as-found error is predicted to leave its tolerance;
// with a window of days, only the units due within it (overdue, or never finished, included).
int RunDue(const Globals& g, const std::string& id, const std::string& db, std::optional<int> within) {
    auto opened = OpenRecords(db);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    records::Store& store = *std::get<std::unique_ptr<records::Store>>(opened);
    std::vector<records::UnitSummary> units;
    if (const records::Status st = store.Units(units); !st) return Report(DatabaseFailure(st), g.json);
    // Read once, so the window test and the days left of every unit count from the same day even
    // if the command runs across midnight.
    const QDate today = QDate::currentDate();
    std::vector<records::UnitDue> listed;
    for (const records::UnitSummary& u : units) {
        if (!id.empty() && u.hardwareId != QString::fromStdString(id)) continue;
        std::vector<records::HistoryEntry> history;
        if (const records::Status st = store.History(u.hardwareId, history); !st)
            return Report(DatabaseFailure(st), g.json);
        // The due date and the drift come from the unit's whole history, which is why History is
        // read for each unit; the summary from Units only supplies the id. The id test stands
        // before that read and spares the other units' histories.
        records::UnitDue due = records::DueOf(u.hardwareId, history);
        // Without a window this test is skipped and each unit that matches the id is listed. The
        // limit is in days counted from today, so 0 is a valid window and differs from no window.
        if (within && !records::DueWithin(due, today, *within)) continue;
        listed.push_back(std::move(due));
    }
    if (g.json) {
        QJsonArray a;
        for (const records::UnitDue& u : listed) {
            QJsonObject channels;
            for (int k = 0; k < cal::kChannels; ++k) {
                const auto& t = u.drift[std::size_t(k)];
                if (!t) continue;
                // With too little history the slope means nothing, so the trend is null and not 0,
                // which would claim a steady channel. "sessions" still tells how many samples
                // there were.
                const bool trend = t->outlook != cal::DriftOutlook::NotEnoughHistory;
                channels.insert(
                    QStringLiteral("CH%1").arg(k + 1),
                    QJsonObject{{"outlook", QString::fromLatin1(cal::DriftOutlookKey(t->outlook))},
                                {"sessions", t->samples},
                                {"trend_per_year",
                                 trend ? JsonNumber(t->slopeCPerDay * 365.25, Resolution::Uncertainty)
                                       : QJsonValue()},
                                {"leaves", t->outlook == cal::DriftOutlook::Leaves
                                               ? DayJson(QDateTime::fromMSecsSinceEpoch(t->leavesMs).date())
                                               : QJsonValue()}});
            }
            // A valid due date is the sign that a calibration was finished. Without one, the last
            // session, the interval and the days left would be mere default values, so they are
            // given as null.
            const bool finished = u.due.isValid();
            a.append(
                QJsonObject{{"id", IdJson(u.hardwareId.toStdString())},
                            {"sessions", u.sessions},
                            {"last_session", finished ? QJsonValue(u.lastSessionId) : QJsonValue()},
                            {"calibrated", TimeJson(u.calibratedMs)},
                            {"interval_days", finished ? QJsonValue(u.intervalDays) : QJsonValue()},
                            {"due", DayJson(u.due)},
                            {"days_left", finished ? QJsonValue(qint64(today.daysTo(u.due))) : QJsonValue()},
                            {"tolerance", JsonNumber(u.toleranceC, Resolution::Temperature)},
                            {"channels", channels}});
        }
        PrintJson(QJsonObject{{"records", store.location()},
                              {"today", today.toString(Qt::ISODate)},
                              {"within", within ? QJsonValue(*within) : QJsonValue()},
                              {"due", a}});
        return kExitOk;
    }
    std::cout << store.location().toStdString() << "\n";
    if (listed.empty()) {
        std::cout << (within ? "no unit is due within " + std::to_string(*within) + " days\n"
                             : std::string("no calibration recorded\n"))
                  << std::flush;
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows{{"unit ID", "sessions", "last calibrated", "interval", "due"}};
    for (const records::UnitDue& u : listed) {
        // Stands for a unit that has sessions but no finished calibration, and is replaced below
        // once there is a real due date.
        std::string due = "now: no calibration finished";
        if (u.due.isValid()) {
            // Negative once the date has passed: a unit due three days ago gives -3 and prints
            // "(overdue by 3 days)", 0 prints "(today)", and 12 prints "(in 12 days)". The JSON
            // field days_left carries the same signed number.
            const qint64 days = today.daysTo(u.due);
            due = u.due.toString(Qt::ISODate).toStdString() +
                  (days < 0    ? " (overdue by " + std::to_string(-days) + " days)"
                   : days == 0 ? " (today)"
                               : " (in " + std::to_string(days) + " days)");
        }
        rows.push_back({u.hardwareId.toStdString(), std::to_string(u.sessions), TimeText(u.calibratedMs),
                        u.due.isValid() ? std::to_string(u.intervalDays) + " days" : "-", due});
    }
    std::cout << (within ? "units due within " + std::to_string(*within) + " days (overdue included):\n"
                         : std::string("units and when each is due again:\n"))
              << Columns(rows);
    // A table of its own because it has one row per channel, where the one above has one per unit.
    // Channels without a drift result are left out, and the table is printed only if a row was
    // added.
    std::vector<std::vector<std::string>> drift{
        {"unit ID", "channel", "sessions", "trend °C/year", "outlook"}};
    for (const records::UnitDue& u : listed) {
        for (int k = 0; k < cal::kChannels; ++k) {
            const auto& t = u.drift[std::size_t(k)];
            if (!t) continue;
            char slope[32] = "-";
            // The slope is kept per day and shown per year: 0.0004 °C a day times 365.25 prints as
            // "+0.1461". With too little history the buffer keeps its initial "-". Adding 0.0
            // again avoids a signed zero for a flat line.
            if (t->outlook != cal::DriftOutlook::NotEnoughHistory)
                std::snprintf(slope, sizeof slope, "%+.4f", t->slopeCPerDay * 365.25 + 0.0);
            drift.push_back({u.hardwareId.toStdString(), "CH" + std::to_string(k + 1),
                             std::to_string(t->samples), slope, OutlookText(*t, u.toleranceC)});
        }
    }
    if (drift.size() > 1)
        std::cout << "drift: a straight line through each channel's as-found error over the sessions\n"
                  << Columns(drift);
    std::cout << std::flush;
    return kExitOk;
}

// Sets up one subcommand that stands for three actions, with the option rules keeping them apart,
// and returns it with the function that runs it. That function reads the arguments when it is
// called, so it must run after parsing. It holds g by reference, so g must outlive the returned
// command.
Command AddHistory(CLI::App& app, Globals& g) {
    struct Args {
        std::string id, db;
        bool verify = false;
        bool due = false;
        int within = -1;
        CLI::Option* withinOption = nullptr;
    };
    // The options write into these fields during parsing, long after this function has returned.
    // The shared pointer captured by the returned function keeps them alive; a local Args would
    // leave the options pointing at a dead object.
    auto args = std::make_shared<Args>();
    auto* history = app.add_subcommand(
        "history",
        "the calibrated units, or one unit's sessions with its as-found errors over time and the "
        "commissioning runs that had it; --verify checks the audit trail of all the records; --due lists "
        "when each unit is due again");
    auto* id = history->add_option("--id", args->id, "one unit's hardware ID");
    // The trail covers the records as a whole, so --verify cannot be narrowed to one unit and the
    // parser turns down the pair. --due has no such limit and may be combined with --id.
    auto* verify = history
                       ->add_flag("--verify", args->verify,
                                  "recompute the audit trail's chain and the rows of every record it covers: "
                                  "exit 0 when intact, 12 with the first broken entry")
                       ->excludes(id);
    auto* due = history
                    ->add_flag("--due", args->due,
                               "each unit's next due date, and when each channel's as-found error is "
                               "predicted to leave its tolerance")
                    ->excludes(verify);
    // The option itself is kept, since its count tells whether --within was given. The allowed
    // range starts at 0, so the days value of a given option can be 0, which asks for units due
    // today or overdue.
    args->withinOption = history
                             ->add_option("--within", args->within,
                                          "with --due: only the units due within this many days (overdue "
                                          "and never finished included)")
                             ->check(Whole(0, 36500, "a number of days"))
                             ->needs(due);
    history->add_option("--db", args->db,
                        "the calibration records: a SQLite file, or postgresql://[user@]host[:port]/database "
                        "(default: KTR5160_DATABASE, else the window's)");
    return {history, [&g, args] {
                // The order of these tests decides nothing, because the parser has already refused
                // --verify together with --due. Without either flag the command falls through to
                // the history, and RunHistory takes an empty id as a request for the list of
                // units.
                if (args->verify) return RunVerify(g, args->db);
                if (args->due)
                    return RunDue(
                        g, args->id, args->db,
                        args->withinOption->count() ? std::optional<int>(args->within) : std::nullopt);
                return RunHistory(g, args->id, args->db);
            }};
}

}  // namespace cli
