#include "records/run_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <cmath>
#include <utility>

#include "records/session_file.h"
#include "records/store.h"
#include "records/strict_json.h"
#include "records/whole_file.h"

namespace records {

namespace {

// Far larger than any plan: a file beyond it is refused unread.
constexpr qint64 kMaxRunFileBytes = 4 * 1024 * 1024;

Status Bad(const QString& path, const QString& what) {
    return Status::Fail(Problem::BadFile, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), what));
}

}  // namespace

QString RunFilePath(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("run.json"));
}

QString StationFilePath(const QString& folder, int station) {
    return QDir(folder).filePath(QStringLiteral("station-%1.json").arg(station));
}

QString StationCertificatePath(const QString& folder, int station) {
    return QDir(folder).filePath(QStringLiteral("station-%1.pdf").arg(station));
}

QString StationReadingsPath(const QString& folder, int station) {
    return QDir(folder).filePath(QStringLiteral("station-%1.csv").arg(station));
}

RunFile RunFileOf(const cal::RackPlan& plan, const std::string& source, const std::string& reference,
                  const cal::RackRun& run) {
    RunFile f;
    f.pointsC = plan.pointsC;
    f.procedure = cal::ProcedureName(plan.setup.procedure);
    f.source = source;
    f.reference = reference;
    f.parkC = plan.parkC;
    for (const cal::RackRun::Unit& u : run.Units())
        f.units.push_back({u.station, u.session.session().id, u.dropped, u.session.Count().asFoundPoints,
                           u.session.Count().asLeftPoints});
    f.fault = cal::RackFaultKey(run.Fault());
    f.instrumentFault = ins::FaultKey(run.InstrumentFault());
    f.finished = run.Finished();
    return f;
}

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
    const QJsonObject o{{"points", points},
                        {"procedure", QString::fromStdString(f.procedure)},
                        {"source", QString::fromStdString(f.source)},
                        {"reference", QString::fromStdString(f.reference)},
                        {"park", f.parkC},
                        {"stations", stations},
                        {"fault", QString::fromStdString(f.fault)},
                        {"instrument_fault", QString::fromStdString(f.instrumentFault)},
                        {"finished", f.finished}};
    return QJsonDocument(o).toJson();
}

Status WriteRunFile(const QString& folder, const RunFile& file) {
    return WriteWhole(RunFilePath(folder), RunFileJson(file));
}

Status ReadRunFile(const QString& folder, RunFile& out) {
    const QString path = RunFilePath(folder);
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
        u.dropped = s.value(QStringLiteral("dropped")).toBool();
        u.points = s.value(QStringLiteral("points")).toInt();
        u.asLeft = s.value(QStringLiteral("as_left")).toInt();
        f.units.push_back(u);
    }
    text("fault", f.fault);
    text("instrument_fault", f.instrumentFault);
    f.finished = o.value(QStringLiteral("finished")).toBool();
    out = std::move(f);
    return Status::Done();
}

void FolderJournal::Track(const std::string& id) {
    m_version = kNotSaved;
    if (!m_store) return;
    cal::Session stored;
    SessionVersion version = kNotSaved;
    if (m_store->Load(QString::fromStdString(id), stored, version)) m_version = version;
}

bool FolderJournal::Commit(const cal::Session& session, std::string* why) {
    if (!m_store) return true;
    SessionVersion version = m_version;
    const Status saved = m_store->Save(session, version);
    if (saved) m_version = version;
    if (!saved && why) *why = saved.message.toStdString();
    return saved.ok();
}

bool FolderJournal::Copy(const cal::Session& session, std::string* why) {
    if (m_file.isEmpty()) return true;
    const Status written = WriteSessionFile(m_file, session);
    if (!written && why) *why = written.message.toStdString();
    return written.ok();
}

}  // namespace records
