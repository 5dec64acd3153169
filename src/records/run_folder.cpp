/*
 * Turns a rack run into run.json and back, names the files of its folder, and carries one unit's
 * session to the records and to its own file. A run's progress goes out through RunFileOf and
 * WriteRunFile; a resume comes in through ReadRunFile, which checks the fields and hands the
 * embedded plan to PlanOf, the reverse of PlanJson. FolderJournal keeps the version under which
 * the records hold its session, so Track must come before the first Commit of a session they
 * already hold. Commit and Copy work apart from each other, and each reports success when its
 * target was not set.
 */
#include "records/run_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <cmath>
#include <utility>

#include "bus/station_scan.h"
#include "records/session_file.h"
#include "records/store.h"
#include "records/strict_json.h"
#include "records/whole_file.h"

namespace records {

namespace {

// Far larger than any plan: a file beyond it is refused unread.
constexpr qint64 kMaxRunFileBytes = 4 * 1024 * 1024;

// The path leads the message in the platform's own separators, so the text can go to the user as
// it is.
Status Bad(const QString& path, const QString& what) {
    return Status::Fail(Problem::BadFile, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), what));
}

}  // namespace

QString RunFilePath(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("run.json"));
}

// The name depends on the address alone: station 12 gives station-12.json, without padding. A
// second run in the same folder therefore comes to the same file, and WriteSessionFile decides
// whether it may be replaced.
QString StationFilePath(const QString& folder, int station) {
    return QDir(folder).filePath(QStringLiteral("station-%1.json").arg(station));
}

QString StationCertificatePath(const QString& folder, int station) {
    return QDir(folder).filePath(QStringLiteral("station-%1.pdf").arg(station));
}

QString StationReadingsPath(const QString& folder, int station) {
    return QDir(folder).filePath(QStringLiteral("station-%1.csv").arg(station));
}

// Takes a snapshot and keeps no link to the run, so it has to be called again after each step that
// should show in the file. Points, procedure and park go in beside the plan as well, because
// ReadRunFile demands them at the top level even when a file has no plan.
RunFile RunFileOf(const cal::RackPlan& plan, const std::string& source, const std::string& reference,
                  const cal::RackRun& run) {
    RunFile f;
    f.plan = plan;
    f.pointsC = plan.pointsC;
    f.procedure = cal::ProcedureName(plan.setup.procedure);
    f.source = source;
    f.reference = reference;
    f.parkC = plan.parkC;
    // Dropped units stay in the list with their flag and their counts, so the file still leads to
    // their sessions by id.
    for (const cal::RackRun::Unit& u : run.Units())
        f.units.push_back({u.station, u.session.session().id, u.dropped, u.session.Count().asFoundPoints,
                           u.session.Count().asLeftPoints});
    f.fault = cal::RackFaultKey(run.Fault());
    f.instrumentFault = ins::FaultKey(run.InstrumentFault());
    // Ending is not enough: a run that ended on a rack fault is written with finished false and
    // the fault's key, which leaves it open to a resume.
    f.finished = run.Finished() && run.Fault() == cal::RackFault::None;
    return f;
}

namespace {

QString PointsText(const std::vector<double>& points) {
    QStringList texts;
    for (double c : points) texts << QString::number(c);
    return texts.join(QLatin1Char(','));
}

// Writes the plan under the names PlanOf reads; a key added or renamed here must change there too.
// Source and reference come from the run file, since they are handed to RunFileOf beside the plan.
QJsonObject PlanJson(const cal::RackPlan& p, const RunFile& f) {
    std::vector<int> channels;
    for (int k = 0; k < cal::kChannels; ++k)
        if (p.setup.channels[static_cast<std::size_t>(k)]) channels.push_back(k + 1);
    // QJsonValue takes no std::string, so each text passes through QString first.
    auto text = [](const std::string& s) { return QJsonValue(QString::fromStdString(s)); };
    return QJsonObject{
        {"stations", text(ktr::bus::StationListText(p.stations))},
        {"points", PointsText(p.pointsC)},
        {"source", text(f.source)},
        {"reference", text(f.reference)},
        {"procedure", cal::ProcedureName(p.setup.procedure)},
        {"tolerance", p.setup.toleranceC},
        {"uncertainty", p.setup.uncertaintyC},
        {"reference-id", text(p.setup.referenceId)},
        {"technician", text(p.setup.technician)},
        {"channels", text(ktr::bus::StationListText(channels))},
        {"samples", p.setup.samples},
        {"window", p.setup.windowSeconds},
        {"settle-timeout", p.settleTimeoutSeconds},
        {"as-left", p.setup.asLeft == cal::AsLeftAt::All ? "all" : "last"},
        {"adjust-limit", std::isnan(p.setup.adjustLimitC) ? QJsonValue() : QJsonValue(p.setup.adjustLimitC)},
        {"park", p.parkC}};
}

// The plan's lists back from their text: "1-3,5", "20,40".
std::optional<std::vector<int>> NumbersOf(const QString& text) {
    // The parser's own error text is dropped; PlanOf reports one message for stations, channels
    // and procedure together.
    std::vector<int> numbers;
    std::string error;
    if (!ktr::bus::ParseStations(text.toStdString(), numbers, error)) return std::nullopt;
    return numbers;
}

// Checks the kinds of all required keys first, so that the conversions further down need no checks
// of their own for a missing or mistyped value. Each way out without a plan sets *what, which must
// not be null. Source and reference are checked here but not returned, as ReadRunFile takes them
// from the top level.
std::optional<cal::RackPlan> PlanOf(const QJsonObject& o, QString* what) {
    cal::RackPlan p;
    for (const char* key : {"stations", "points", "source", "reference", "procedure", "reference-id",
                            "technician", "channels", "as-left"})
        if (!o.value(QLatin1String(key)).isString()) {
            *what = QStringLiteral("the plan's \"%1\" is no text").arg(QLatin1String(key));
            return std::nullopt;
        }
    for (const char* key : {"tolerance", "uncertainty", "samples", "window", "settle-timeout", "park"})
        if (!o.value(QLatin1String(key)).isDouble()) {
            *what = QStringLiteral("the plan's \"%1\" is no number").arg(QLatin1String(key));
            return std::nullopt;
        }
    const auto stations = NumbersOf(o.value(QStringLiteral("stations")).toString());
    const auto channels = NumbersOf(o.value(QStringLiteral("channels")).toString());
    const auto procedure = cal::ParseProcedure(o.value(QStringLiteral("procedure")).toString().toStdString());
    if (!stations || !channels || !procedure) {
        *what = QStringLiteral("the plan's stations, channels or procedure cannot be read");
        return std::nullopt;
    }
    p.stations = *stations;
    for (int ch : *channels) {
        // The list parser is the one used for station addresses, so the channel range is checked
        // here. It keeps the index ch - 1 inside the array: channel 1 goes to index 0.
        if (ch < 1 || ch > cal::kChannels) {
            *what = QStringLiteral("the plan's channels lie outside 1 to 8");
            return std::nullopt;
        }
        p.setup.channels[static_cast<std::size_t>(ch - 1)] = true;
    }
    // Splitting an empty text still gives one empty item, which is no number, so a plan without
    // points is refused; "20,,40" fails in the same way.
    for (const QString& item : o.value(QStringLiteral("points")).toString().split(QLatin1Char(','))) {
        bool ok = false;
        const double c = item.trimmed().toDouble(&ok);
        // QString reads "inf" and "nan" as numbers, so the finite check is needed beside ok.
        if (!ok || !std::isfinite(c)) {
            *what = QStringLiteral("the plan's points cannot be read");
            return std::nullopt;
        }
        p.pointsC.push_back(c);
    }
    p.setup.procedure = *procedure;
    p.setup.toleranceC = o.value(QStringLiteral("tolerance")).toDouble();
    p.setup.uncertaintyC = o.value(QStringLiteral("uncertainty")).toDouble();
    p.setup.referenceId = o.value(QStringLiteral("reference-id")).toString().toStdString();
    p.setup.technician = o.value(QStringLiteral("technician")).toString().toStdString();
    p.setup.samples = o.value(QStringLiteral("samples")).toInt();
    p.setup.windowSeconds = o.value(QStringLiteral("window")).toDouble();
    p.settleTimeoutSeconds = o.value(QStringLiteral("settle-timeout")).toDouble();
    p.setup.asLeft = o.value(QStringLiteral("as-left")).toString() == QLatin1String("all")
                         ? cal::AsLeftAt::All
                         : cal::AsLeftAt::Last;
    // A plan kept before adjustment limits were kept in it adjusted every channel.
    const QJsonValue limit = o.value(QStringLiteral("adjust-limit"));
    // PlanJson writes a NaN limit as null, and null is no double, so it comes back as NaN here: no
    // limit survives the round trip, just as a missing key does.
    p.setup.adjustLimitC = limit.isDouble() ? limit.toDouble() : std::nan("");
    p.parkC = o.value(QStringLiteral("park")).toDouble();
    return p;
}

}  // namespace

// The unit's "as_left" counts the points taken, while the plan's "as-left" says where they are to
// be taken; the two spellings are different fields.
QByteArray RunFileJson(const RunFile& f) {
    QJsonArray stations;
    for (const RunFileUnit& u : f.units)
        stations.append(QJsonObject{{"station", u.station},
                                    {"session", QString::fromStdString(u.session)},
                                    {"dropped", u.dropped},
                                    {"points", u.points},
                                    {"as_left", u.asLeft}});
    QJsonArray points;
    for (double c : f.pointsC) points.append(c);
    QJsonObject o{{"points", points},
                  {"procedure", QString::fromStdString(f.procedure)},
                  {"source", QString::fromStdString(f.source)},
                  {"reference", QString::fromStdString(f.reference)},
                  {"park", f.parkC},
                  {"stations", stations},
                  {"fault", QString::fromStdString(f.fault)},
                  {"instrument_fault", QString::fromStdString(f.instrumentFault)},
                  {"finished", f.finished}};
    // The key is left out when there is no plan. ReadRunFile takes a missing key as no plan, but a
    // key that is present must hold a whole one.
    if (f.plan) o.insert(QStringLiteral("plan"), PlanJson(*f.plan, f));
    return QJsonDocument(o).toJson();
}

// Replaces the run.json that is there without reading it, unlike WriteSessionFile, so the caller
// must be sure that the folder belongs to this run.
Status WriteRunFile(const QString& folder, const RunFile& file) {
    return WriteWhole(RunFilePath(folder), RunFileJson(file));
}

// Fills a local RunFile and moves it to out as the last step, so an early return at any check
// leaves the caller's copy alone.
Status ReadRunFile(const QString& folder, RunFile& out) {
    const QString path = RunFilePath(folder);
    // NotFound is kept apart from BadFile, so that a caller can tell a folder without a run from
    // one whose file is damaged.
    if (!QFileInfo::exists(path))
        return Status::Fail(Problem::NotFound,
                            QStringLiteral("%1: no run.json").arg(QDir::toNativeSeparators(folder)));
    QByteArray bytes;
    if (Status s = ReadWhole(path, kMaxRunFileBytes, QStringLiteral("run file"), bytes); !s) return s;
    std::string error;
    const std::optional<QJsonDocument> doc = StrictJsonDocument(bytes, error);
    if (!doc) return Bad(path, QString::fromStdString(error));
    if (!doc->isObject()) return Bad(path, QStringLiteral("not a JSON object"));
    const QJsonObject o = doc->object();
    RunFile f;
    // Leaves the target untouched when the field is missing or no text. The required fields test
    // the result; the two fault fields below rely on the untouched default instead.
    auto text = [&](const char* key, std::string& to) {
        if (!o.value(QLatin1String(key)).isString()) return false;
        to = o.value(QLatin1String(key)).toString().toStdString();
        return true;
    };
    if (!o.value(QStringLiteral("points")).isArray())
        return Bad(path, QStringLiteral("\"points\" is no list"));
    for (const QJsonValue& v : o.value(QStringLiteral("points")).toArray()) {
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            return Bad(path, QStringLiteral("\"points\" holds something that is no temperature"));
        f.pointsC.push_back(v.toDouble());
    }
    for (auto [key, to] : {std::pair<const char*, std::string*>{"procedure", &f.procedure},
                           {"source", &f.source},
                           {"reference", &f.reference}})
        if (!text(key, *to)) return Bad(path, QStringLiteral("\"%1\" is no text").arg(QLatin1String(key)));
    // The name stays a text in RunFile, but it must be one that ParseProcedure knows, so later
    // users can parse it again.
    if (!cal::ParseProcedure(f.procedure))
        return Bad(
            path,
            QStringLiteral("\"procedure\" names no procedure: %1").arg(QString::fromStdString(f.procedure)));
    if (!o.value(QStringLiteral("park")).isDouble())
        return Bad(path, QStringLiteral("\"park\" is no temperature"));
    f.parkC = o.value(QStringLiteral("park")).toDouble();
    if (!o.value(QStringLiteral("stations")).isArray())
        return Bad(path, QStringLiteral("\"stations\" is no list"));
    for (const QJsonValue& v : o.value(QStringLiteral("stations")).toArray()) {
        const QJsonObject s = v.toObject();
        if (!v.isObject() || !s.value(QStringLiteral("station")).isDouble() ||
            !s.value(QStringLiteral("session")).isString())
            return Bad(path, QStringLiteral("\"stations\" holds an entry without its station and session"));
        RunFileUnit u;
        u.station = s.value(QStringLiteral("station")).toInt();
        u.session = s.value(QStringLiteral("session")).toString().toStdString();
        // A unit needs its station and session; these three may be missing and then read as false
        // and 0, the same as the defaults of RunFileUnit.
        u.dropped = s.value(QStringLiteral("dropped")).toBool();
        u.points = s.value(QStringLiteral("points")).toInt();
        u.asLeft = s.value(QStringLiteral("as_left")).toInt();
        f.units.push_back(u);
    }
    // The results are ignored on purpose: without these fields both faults stay "none".
    text("fault", f.fault);
    text("instrument_fault", f.instrumentFault);
    f.finished = o.value(QStringLiteral("finished")).toBool();
    if (o.contains(QStringLiteral("plan"))) {
        QString what;
        // A plan that is no object turns into an empty one here, and PlanOf then refuses it at its
        // first key, "stations".
        f.plan = PlanOf(o.value(QStringLiteral("plan")).toObject(), &what);
        if (!f.plan) return Bad(path, what);
    }
    out = std::move(f);
    return Status::Done();
}

// Resets the version before anything else, so with no store, or after a load that failed, the next
// Commit offers the session as a new one. The loaded session itself is dropped; just its version
// is wanted.
void FolderJournal::Track(const std::string& id) {
    m_version = kNotSaved;
    if (!m_store) return;
    cal::Session stored;
    SessionVersion version = kNotSaved;
    if (m_store->Load(QString::fromStdString(id), stored, version)) m_version = version;
}

bool FolderJournal::Commit(const cal::Session& session, std::string* why) {
    if (!m_store) return true;
    // Save gets a copy of the version, and the member moves on only after a save that worked.
    // After a refused save the journal still holds the version it last saw.
    SessionVersion version = m_version;
    const Status saved = m_store->Save(session, version);
    if (saved) m_version = version;
    if (!saved && why) *why = saved.message.toStdString();
    return saved.ok();
}

// Writes with the default Replace::SameSession, so a station file that holds a different session
// makes the copy fail and stays as it is.
bool FolderJournal::Copy(const cal::Session& session, std::string* why) {
    if (m_file.isEmpty()) return true;
    const Status written = WriteSessionFile(m_file, session);
    if (!written && why) *why = written.message.toStdString();
    return written.ok();
}

}  // namespace records
