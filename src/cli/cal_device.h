// The command line's side of the calibration driver (cal::Runner): the unit over the line's exchange
// (every read as `read` makes it, every write as `write` makes it, read back), a clock that sleeps
// between polls, the records and the SESSION file as the driver's journal, and a loop that runs one
// step to its end. SIGINT and SIGTERM interrupt the step, and the session is kept as interrupted.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/runner.h"
#include "cli/session.h"

namespace records {
class Store;
}

namespace cli {

// The one value a read of a single quantity gives (the identity's), or why the reply lacks it.
std::variant<ktr::Value, Failure> SingleValue(ktr::Quantity quantity, const std::vector<ktr::Value>& values);
// The unit's identity, as every step checks it before it goes on.
std::variant<cal::Identity, Failure> ReadIdentity(Session& session, int station);

class LineDevice : public cal::Device, public cal::Clock {
  public:
    // line may be null for a step that sends nothing (solve): every exchange is then cancelled.
    LineDevice(Session* line, int station);

    void Read(ktr::Quantity quantity, std::function<void(const cal::ReadEnd&)> done) override;
    void Write(const cal::RegisterWrite& write, std::function<void(const cal::WriteEnd&)> done) override;
    void Drop() override;
    double Seconds() override;
    std::int64_t WallMs() override;
    void After(int ms, std::function<void()> fn) override;

    // Runs what is due, and sleeps until the next timer, until nothing is left or stop() is true.
    void Run(const std::function<bool()>& stop);
    // The last exchange that did not go well, in the command line's words.
    const std::optional<Failure>& LastFailure() const { return m_failure; }

  private:
    Session* m_line;
    int m_station;
    double m_start;
    std::vector<std::function<void()>> m_due;
    std::multimap<double, std::function<void()>> m_timers;
    std::optional<Failure> m_failure;
};

// The records first, then the SESSION file (none for an empty name). Each commit goes only when the
// records still hold the session as the step found it: of two steps on one session at once, the
// second to commit is refused.
class FileJournal : public cal::Journal {
  public:
    FileJournal(records::Store* store, std::string file) : m_store(store), m_file(std::move(file)) {}
    // The version the records hold the session at, as the step begins (none: a new session).
    void Track(const std::string& id);
    bool Commit(const cal::Session& session, std::string* why) override;
    bool Copy(const cal::Session& session, std::string* why) override;

  private:
    records::Store* m_store;
    std::string m_file;
    std::int64_t m_version = 0;  // records::kNotSaved
};

// One step of one command: the driver over the line, the records and the file, and what it told.
struct Driven {
    Driven(Session* line, int station, records::Store* store, const std::string& file);

    LineDevice device;
    FileJournal journal;
    cal::Runner runner;
    std::vector<cal::Report> reports;
    std::function<void()> onSample;

    // Takes up the stored session, at the version the records hold it.
    cal::Refusal Take(const cal::Session& session);
    // Runs the step to its end; an interrupt keeps the session as interrupted.
    void Run();
    const cal::Report* Told(cal::Event event) const;
    // The failure the step ended in, if any: the first report that is one, in the command line's words.
    // file names the SESSION file in messages.
    std::optional<Failure> FailureOf(const std::string& file) const;
};

// What a step wrote to the unit ("CH1 offset, CH2 B value").
std::string WrittenText(const std::vector<cal::WriteTrace>& written);

}  // namespace cli
