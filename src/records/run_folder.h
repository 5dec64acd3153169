// An unattended run's folder, as the command line's cal run and the window's unattended mode both keep
// it, so that either takes up a run the other began: run.json (the plan and its progress) and one
// session file per unit, station-<address>.json, each unit's session in the records too.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration/rack_run.h"
#include "calibration/runner.h"
#include "records/status.h"

namespace records {

class Store;

QString RunFilePath(const QString& folder);
QString StationFilePath(const QString& folder, int station);
// Where the certificate of a unit of the run goes: station-<address>.pdf, its raw readings .csv.
QString StationCertificatePath(const QString& folder, int station);
QString StationReadingsPath(const QString& folder, int station);

// What run.json says: the plan as given (the instruments as PROFILE:PORT[@BAUD] texts) and how far
// the run came.
struct RunFileUnit {
    int station = 0;
    std::string session;  // its id in the records
    bool dropped = false;
    int points = 0;  // as-found points taken
    int asLeft = 0;  // as-left points taken
};
struct RunFile {
    // The plan as a resume takes it up: every option of cal run under its own name, the lists as text
    // ("1-3", "20,40", "1-7"); none in a file that lacks it.
    std::optional<cal::RackPlan> plan;
    std::vector<double> pointsC;
    std::string procedure;  // cal::ProcedureName
    std::string source;
    std::string reference;
    double parkC = 25.0;
    std::vector<RunFileUnit> units;
    std::string fault = "none";            // cal::RackFaultKey
    std::string instrumentFault = "none";  // ins::FaultKey
    bool finished = false;
};

// run.json of a run as it stands now; finished once it ended with no fault (a run cut short is there to
// resume).
RunFile RunFileOf(const cal::RackPlan& plan, const std::string& source, const std::string& reference,
                  const cal::RackRun& run);
QByteArray RunFileJson(const RunFile& file);
Status WriteRunFile(const QString& folder, const RunFile& file);
// On failure (no file, not JSON, a field missing or of the wrong kind) `out` is left as it was and the
// message names the file and what is wrong.
Status ReadRunFile(const QString& folder, RunFile& out);

// A unit's journal in a run: the records first, then its session file, each commit only while the
// records hold the session at the version this journal last saw (another bench's save in between is
// refused, never overwritten).
class FolderJournal : public cal::Journal {
  public:
    FolderJournal(Store* store, QString file) : m_store(store), m_file(std::move(file)) {}
    // The version the records hold the session at now (none: a new session).
    void Track(const std::string& id);
    bool Commit(const cal::Session& session, std::string* why) override;
    bool Copy(const cal::Session& session, std::string* why) override;

  private:
    Store* m_store;
    QString m_file;
    std::int64_t m_version = 0;  // records::kNotSaved
};

}  // namespace records
