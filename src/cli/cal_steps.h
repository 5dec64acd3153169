// The steps of cal: what they share (the SESSION file, the records, the procedure's refusals) and each
// one's entry.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "calibration/procedure.h"
#include "cli/command.h"
#include "records/store.h"

namespace cli {

// The database a step keeps its record in: --db, else the one the window uses.
std::variant<std::unique_ptr<records::Store>, Failure> OpenRecords(const std::string& db);
// A records failure as the command line tells it: a SESSION file's exit 11, the database's 12.
Failure FileFailure(const records::Status& status);
Failure DatabaseFailure(const records::Status& status);
// A step the procedure refuses (exit 11), in its own words, ending with "nothing done".
Failure RefusalFailure(const std::string& file, cal::Refusal refusal);

// "1-8", "1,3,5-7", "4": the channels chosen; nullopt for anything else.
std::optional<std::array<bool, cal::kChannels>> ParseChannels(const std::string& text);

// Reads the SESSION file; a session that does not pass the check a new one does is refused (exit 11).
std::variant<cal::Session, Failure> LoadSession(const std::string& file);

// The session in its file, its records, and the line to the unit it is of.
struct Opened {
    cal::Session session;
    std::unique_ptr<records::Store> store;
    Connection connection;
};
// Reads the SESSION file, opens the records, connects and checks that the transmitter on the line has
// the session's hardware ID. `check` refuses a step on the session as read, before anything is sent.
std::variant<Opened, Failure> OpenSession(const Globals& g, const std::string& file, const std::string& db,
                                          const std::function<cal::Refusal(const cal::Session&)>& check = {});

struct MeasureArgs {
    std::string file;
    std::string db;
    double reference = 0.0;
    bool referenceGiven = false;
    int samples = 0;      // 0: the session's
    double window = 0.0;  // 0: the session's
    double timeout = 900.0;
    bool override = false;
    int retake = 0;  // the point (1-based) to measure again in its place; 0 for a new one
    int remove = 0;  // the point to delete without measuring
    std::string reason;
    bool acceptImplausible = false;
};

int RunSolve(const Globals& g, const std::string& file, const std::string& db);
int RunApply(const Globals& g, const MeasureArgs& a);
int RunRestore(const Globals& g, const std::string& file, const std::string& db);
struct ReportArgs {
    std::string file;
    std::string pdf, csv;
    std::string db;
    std::string lab;          // the lab's profile, a JSON file
    std::string lang = "zh";  // the certificate's language
};
int RunReport(const Globals& g, const ReportArgs& a);

struct SignArgs {
    std::string file;
    std::string name, role;
    std::string db;
};
int RunSign(const Globals& g, const SignArgs& a);

}  // namespace cli
