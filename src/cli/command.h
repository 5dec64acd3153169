// What every command shares: the global options, the connection they open, and how each command
// puts itself on the parser.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "cli/line.h"
#include "cli/session.h"
#include "transmitter/device_access.h"

namespace cli {

// The options before the command, and the --fine/--wide flags of read and watch.
struct Globals {
    std::string port;
    int baud = 9600;
    std::string parity = "none";
    int stop = 1;
    int address = 0;
    int timeoutMs = 0;  // 0: the device's answer time beyond each exchange's line times (Session)
    int retries = 1;
    bool json = false;
    bool fine = false;
    bool wide = false;
};

LineSettings SettingsOf(const Globals& g);
Failure Usage(const std::string& message);

// An open line and a session on it, or the failure to open.
struct Connection {
    std::unique_ptr<Line> line;
    std::unique_ptr<Session> session;
};
std::variant<Connection, Failure> Connect(const Globals& g);

// Larger than any backup, profile or plan could be: a file beyond it is refused unread.
inline constexpr qint64 kMaxInputFileBytes = 1024 * 1024;
// The whole of a regular file of at most kMaxInputFileBytes, or a file error at once: a folder, a pipe
// or a device is refused unopened. `what` names what it holds in the message: "backup", "plan".
std::variant<QByteArray, Failure> ReadInputFile(const std::string& path, const char* what);

// The heading of a quantity's table: "temperature °C (0.01)", "resistance Ω", ...; "" for a single value.
std::string Heading(ktr::Quantity q, const Globals& g);

// A rate of the serial layer's table or one the transmitter offers; anything else is a usage error
// rather than a try at a rate nothing on the line runs at.
CLI::Validator LineRate();

// Checks of an argument's text before it is converted, so that a refusal says what the argument
// allows and nothing wraps or slips through a conversion: "a time-out in whole ms from 1 to 60000, not 0".
// `what` names the argument ("a channel"); `note` follows the range ("(0: until interrupted)").
CLI::Validator Whole(long long min, long long max, const std::string& what, const std::string& note = "");
// A duration in `unit`, or in a unit of its own after the number ("1500ms", "1.5s", "2min"), from min to
// max in `unit`: the text becomes the number in `unit`, so the option's own type takes it. An option in
// whole milliseconds takes no fraction of one.
enum class TimeUnit { Ms, S };
CLI::Validator Duration(double min, double max, TimeUnit unit, const std::string& what);
// "(ms; a unit may follow: 1500ms, 1.5s)": what a duration's help says of its unit.
std::string DurationNote(TimeUnit unit);
// A finite decimal number (no NaN, no infinity) from min to max.
CLI::Validator Decimal(double min, double max, const std::string& what);
// One of the words, spelled exactly.
CLI::Validator OneOf(const std::vector<std::string>& words);
// "a, b or c".
std::string ListText(const std::vector<std::string>& words);

// One command on the parser, and what runs it once the command line has been parsed into it.
struct Command {
    CLI::App* parser = nullptr;
    std::function<int()> run;
};

// Each adds its subcommand to `app`, in this order in --help; `g` must outlive the run.
Command AddRead(CLI::App& app, Globals& g);
Command AddWrite(CLI::App& app, Globals& g);
Command AddBackup(CLI::App& app, Globals& g);
Command AddRestore(CLI::App& app, Globals& g);
Command AddWatch(CLI::App& app, Globals& g);
Command AddScan(CLI::App& app, Globals& g);
Command AddCal(CLI::App& app, Globals& g);
Command AddHistory(CLI::App& app, Globals& g);
Command AddCommission(CLI::App& app, Globals& g);
Command AddReference(CLI::App& app, Globals& g);

}  // namespace cli
