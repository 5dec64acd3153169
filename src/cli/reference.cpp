// reference: the lab's register of reference instruments, each with its expanded uncertainty, k and
// the due date of its own calibration, which cal start --reference-id takes from it.
#include <QDate>
#include <QJsonArray>
#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/cal_output.h"
#include "cli/cal_steps.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "records/local_time.h"

namespace cli {

namespace {

// Filled by the option parser and read only once `reference add` runs. The 2.0 for k is what --k
// shows as its default and what is stored when the option is left out.
struct AddArgs {
    std::string id;
    double uncertainty = 0.0;
    double k = 2.0;
    std::string due;
    std::string certificate;
    std::string db;
};

// The date is checked before the records are opened, so a mistyped --due never touches the
// database. After that there are three ends: the store refuses the reference, the database fails,
// or the reference is registered.
int RunAdd(const Globals& g, const AddArgs& a) {
    // fromString gives an invalid date for text it cannot read and for a day that does not exist,
    // such as a 30 February. The text itself is stored, and RunList parses it again in the same
    // format, so both places must keep Qt::ISODate.
    if (!QDate::fromString(QString::fromStdString(a.due), Qt::ISODate).isValid())
        return Report(Usage("reference add: --due must be a date, yyyy-MM-dd, not " + a.due), g.json);
    auto opened = OpenRecords(a.db);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    // The store stays owned by `opened`; this reference is good only while that variant lives.
    records::Store& store = *std::get<std::unique_ptr<records::Store>>(opened);
    records::RegisteredReference r;
    r.id = QString::fromStdString(a.id);
    r.uncertaintyC = a.uncertainty;
    r.k = a.k;
    r.due = QString::fromStdString(a.due);
    r.certificate = QString::fromStdString(a.certificate);
    // A refusal is the store's own verdict on this reference and carries its message under
    // kExitSession. Any other problem is reported as a database failure, so a script can tell the
    // two apart by exit code.
    if (const records::Status added = store.AddReference(r); !added) {
        if (added.problem == records::Problem::Refused)
            return Report(Failure{kExitSession, "reference refused", added.message.toStdString()}, g.json);
        return Report(DatabaseFailure(added), g.json);
    }
    if (g.json) {
        PrintJson(QJsonObject{{"reference", r.id}, {"records", store.location()}});
    } else {
        std::cout << "reference " << a.id << " registered in " << store.location().toStdString() << std::endl;
    }
    return kExitOk;
}

int RunList(const Globals& g, const std::string& db) {
    auto opened = OpenRecords(db);
    if (auto* f = std::get_if<Failure>(&opened)) return Report(*f, g.json);
    records::Store& store = *std::get<std::unique_ptr<records::Store>>(opened);
    std::vector<records::RegisteredReference> list;
    // The whole list is read before anything is printed, so a failed read gives an error and never
    // half a table.
    if (const records::Status read = store.References(list); !read)
        return Report(DatabaseFailure(read), g.json);
    // Taken once, so all rows are judged against the same day even when midnight passes during the
    // listing.
    const QDate today = QDate::currentDate();
    // The comparison is strict: a reference due today is still in date, and it is marked from
    // tomorrow on.
    auto overdue = [&today](const records::RegisteredReference& r) {
        return QDate::fromString(r.due, Qt::ISODate) < today;
    };
    if (g.json) {
        QJsonArray a;
        for (const auto& r : list)
            a.append(QJsonObject{{"id", r.id},
                                 {"uncertainty", JsonNumber(r.uncertaintyC, Resolution::Uncertainty)},
                                 {"k", r.k},
                                 {"due", r.due},
                                 {"overdue", overdue(r)},
                                 {"certificate", r.certificate},
                                 {"added", records::LocalIsoTime(r.addedMs)}});
        PrintJson(QJsonObject{{"records", store.location()}, {"references", a}});
        return kExitOk;
    }
    // The fifth heading is empty because its column only holds the word "overdue" or nothing.
    std::vector<std::vector<std::string>> rows{{"ID", "U °C", "k", "due", "", "certificate"}};
    for (const auto& r : list) {
        // Four decimals always, so the column lines up: 0.05 prints as 0.0500. The largest value
        // --uncertainty takes, 10, needs seven characters, and snprintf cuts anything longer to
        // the buffer.
        char u[32];
        std::snprintf(u, sizeof u, "%.4f", r.uncertaintyC);
        // QString::number writes k without trailing zeros, 2.0 as "2" and 1.96 as "1.96".
        rows.push_back({r.id.toStdString(), u, QString::number(r.k).toStdString(), r.due.toStdString(),
                        overdue(r) ? "overdue" : "", r.certificate.toStdString()});
    }
    std::cout << Columns(rows) << std::flush;
    return kExitOk;
}

}  // namespace

Command AddReference(CLI::App& app, Globals& g) {
    struct Args {
        AddArgs add;
        std::string listDb;
    };
    // The parser keeps references to these fields and writes them after this function has
    // returned. The shared pointer held by the returned lambda keeps them alive until then.
    auto args = std::make_shared<Args>();
    auto* reference =
        app.add_subcommand("reference", "the lab's register of reference instruments that cal start takes");
    // Exactly one subcommand has to be given, which lets the lambda below take "not add" to mean
    // list.
    reference->require_subcommand(1);
    auto* add = reference->add_subcommand("add", "register a reference with its uncertainty and due date");
    add->add_option("ID", args->add.id, "the reference's ID, as cal start --reference-id names it")
        ->required();
    // The range is checked while parsing, so RunAdd can copy the number into the record without a
    // test of its own.
    add->add_option("--uncertainty", args->add.uncertainty, "its expanded uncertainty, °C")
        ->check(Decimal(0.0, 10.0, "an uncertainty in °C"))
        ->required();
    add->add_option("--k", args->add.k, "the coverage factor its uncertainty is stated with")
        ->check(Decimal(cal::kMinCoverageFactor, cal::kMaxCoverageFactor, "a coverage factor"))
        ->capture_default_str();
    add->add_option("--due", args->add.due, "when its own calibration is due, yyyy-MM-dd")->required();
    add->add_option("--certificate", args->add.certificate, "its own calibration certificate");
    const std::string dbHelp =
        "the calibration records: a SQLite file, or postgresql://[user@]host[:port]/database (default: "
        "KTR5160_DATABASE, else the window's)";
    add->add_option("--db", args->add.db, dbHelp);
    auto* list = reference->add_subcommand("list", "the registered references, with their due dates");
    list->add_option("--db", args->listDb, dbHelp);
    return {reference, [&g, args, add]() -> int {
                if (add->parsed()) return RunAdd(g, args->add);
                return RunList(g, args->listDb);
            }};
}

}  // namespace cli
