/*
 * Reads the command line, runs the one command it names and returns the exit status. RunCli
 * declares the global options, lets each command add itself, parses, and then tries in turn a
 * helper, the hand-off and the tool's own commands; the first that applies gives the status. The
 * global options are stored in one Globals that is passed to each command as it is added. When the
 * parse fails, Explain rewords the library's error for the command the parse reached; the
 * remaining functions serve those messages or the help footers.
 */
#include "cli/app.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "modbus/line_timing.h"
#include "modbus/version.h"

namespace cli {

namespace {

// The deepest command the parse reached, and its path: "write offsets".
const CLI::App* Reached(const CLI::App& app) {
    // Called without a filter, get_subcommands gives those parsed, not those declared; the
    // recursion ends at a command with none parsed under it.
    const auto parsed = app.get_subcommands();
    return parsed.empty() ? &app : Reached(*parsed.front());
}

std::string PathOf(const CLI::App* at) {
    std::string path;
    // Stops before the root, which has no parent, so the root's own path is empty.
    for (; at && at->get_parent(); at = at->get_parent())
        path = at->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

// check_name accepts an option by either of its spellings, such as -p or --port.
const CLI::Option* OptionNamed(const CLI::App* at, const std::string& name) {
    for (const CLI::Option* o : at->get_options())
        if (o->get_name() == name || o->check_name(name)) return o;
    return nullptr;
}

// A parse error in the command line's own words: which command and argument, and what it allows.
std::string Explain(const CLI::ParseError& e, const CLI::App& app) {
    const CLI::App* at = Reached(app);
    const std::string path = PathOf(at);
    const std::string where = path.empty() ? "" : path + ": ";
    const std::string what = e.what();
    // A missing command and an unknown one can raise different errors; both end here in a list of
    // the commands to choose from. Where write needs a subcommand and gets foo, the text begins
    // "write: 'foo' is no command".
    if (dynamic_cast<const CLI::RequiredError*>(&e) || dynamic_cast<const CLI::ExtrasError*>(&e)) {
        if (at->get_require_subcommand_min() > 0 && at->get_subcommands().empty()) {
            std::vector<std::string> names;
            for (const CLI::App* c : at->get_subcommands([](const CLI::App*) { return true; }))
                names.push_back(c->get_name());
            const auto rest = at->remaining();
            const std::string given = rest.empty() ? "no command" : "'" + rest.front() + "' is no command";
            return where + given + ": give " + ListText(names);
        }
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
        for (const CLI::Option* o : at->get_options())
            if (o->get_required() && o->count() == 0)
                return where + o->get_name() + " is missing: " + o->get_description();
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // Leans on the library's wording: the option's name before the first colon and the count
        // after "received ", whose nine characters are skipped. If no option has that name, the
        // error falls through to the general text at the end.
        const std::string name = what.substr(0, what.find(':'));
        const CLI::Option* o = OptionNamed(at, name);
        const auto received = what.rfind("received ");
        if (o)
            return where + name + " takes " + std::to_string(o->get_expected_min()) + " values (" +
                   o->get_description() + ")" +
                   (received == std::string::npos ? "" : ", not " + what.substr(received + 9));
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // The library's text puts the arguments after ": " and says "arguments were" for more than
        // one; without a colon the whole text is shown.
        const auto colon = what.find(": ");
        const bool several = what.find("arguments were") != std::string::npos;
        return where + (several ? "unexpected arguments: " : "unexpected argument: ") +
               (colon == std::string::npos ? what : what.substr(colon + 2)) + " (see ktr5160-cli " +
               (path.empty() ? "" : path + " ") + "--help)";
    }
    // "--timeout: ...": named by the command that owns the option, the global ones by none.
    const std::string name = what.substr(0, what.find(": "));
    // Runs from the command reached up to the root, so a command's own option is found before a
    // global one of the same name.
    for (const CLI::App* owner = at; owner; owner = owner->get_parent())
        if (OptionNamed(owner, name)) return (owner->get_parent() ? PathOf(owner) + ": " : "") + what;
    return where + what;
}

// The global options each command takes, by its path; a command not named here takes its parent's.
// Its --help says them and points to the one exit-status table instead of repeating it.
struct CommandGlobals {
    const char* path;
    const char* globals;
};
constexpr char kLineGlobals[] = "-p PORT, -a N, -b RATE, -P PARITY, -s BITS, -t TIME, -r N, --json";
constexpr CommandGlobals kCommandGlobals[] = {
    {"read", kLineGlobals},
    {"write", kLineGlobals},
    {"backup", kLineGlobals},
    {"restore", kLineGlobals},
    {"watch", kLineGlobals},
    {"scan", "-t TIME, -r N, --json; with --stations: -p PORT, -b RATE, -P PARITY, -s BITS, --json"},
    {"cal", kLineGlobals},
    {"cal solve", "--json"},
    {"cal report", "--json"},
    {"cal sign", "--json"},
    {"history", "--json"},
    {"reference", "--json"},
    {"commission", kLineGlobals},
    {"serve", "-p PORT, -b RATE, -P PARITY, -s BITS, -t TIME, -r N (a write's retries)"},
};

// Drops the last word until the path is in the table: "write offsets" is not, so it takes the
// entry of "write", while "cal solve" is found before "cal" is tried. A single word not in the
// table gets the line options.
std::string GlobalsOf(const std::string& path) {
    for (std::string at = path;; at = at.substr(0, at.rfind(' '))) {
        for (const CommandGlobals& c : kCommandGlobals)
            if (at == c.path) return c.globals;
        if (at.find(' ') == std::string::npos) return kLineGlobals;
    }
}

void SetCommandFooters(CLI::App& parent) {
    // The filter lets every declared command through; without one only parsed commands come back,
    // and nothing is parsed yet when the footers are set.
    for (CLI::App* c : parent.get_subcommands([](const CLI::App*) { return true; })) {
        const std::string path = PathOf(c);
        c->footer("\nGlobal options it takes (before or after the command; see ktr5160-cli --help):\n  " +
                  GlobalsOf(path) +
                  "\nExit status: see the table in ktr5160-cli --help, or EXIT STATUS in ktr5160-cli(1).");
        SetCommandFooters(*c);
    }
}

// Looks at the raw arguments because a failed parse may stop before g.json is set. After -- all
// words are plain arguments, so a --json there does not count.
bool JsonAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--json") == 0) return true;
    }
    return false;
}

}  // namespace

int RunCli(int argc, char** argv, const RecordCommands& records) {
    CLI::App app{"ktr5160-cli: read, write, back up, watch and find KTR5160 transmitters over Modbus RTU.",
                 "ktr5160-cli"};
    app.footer(
        std::string("\nPorts: COMn (the tool's port map; KTR5160_PORT_DIR names a directory of COMn links),\n"
                    "a device path such as /dev/ttyUSB0, or tcp://HOST:PORT (RTU frames over TCP, as a\n"
                    "serial server in transparent mode carries them).\n\n") +
        kExitCodesHelp);
    app.require_subcommand(1);
    // Lets a global option stand after the command, as in read -p COM3. Subcommands inherit this
    // when they are added, so it must be set before them.
    app.fallthrough();
    app.set_version_flag("--version", std::string("ktr5160-cli ") + ktr::kToolVersion,
                         "print the version and exit");
    Globals g;
    app.add_option("-p,--port", g.port, "COMn, a device path, or tcp://HOST:PORT");
    app.add_option("-b,--baud", g.baud, "line rate in bit/s")->check(LineRate())->capture_default_str();
    app.add_option("-P,--parity", g.parity, "line parity")
        ->check(OneOf({"none", "even", "odd"}))
        ->capture_default_str();
    app.add_option("-s,--stop", g.stop, "stop bits")->check(OneOf({"1", "2"}))->capture_default_str();
    app.add_option("-a,--address", g.address, "station address (0 reaches the one transmitter on the line)")
        ->check(Whole(0, 255, "a station address", "(0: the one transmitter on the line)"))
        ->capture_default_str();
    app.add_option("-t,--timeout", g.timeoutMs,
                   "time-out of one attempt, " + DurationNote(TimeUnit::Ms) + " (default: the device's " +
                       std::to_string(ktr::kDeviceAnswerMs) +
                       " ms answer time beyond the frames' own line time)")
        ->transform(Duration(1, 60000, TimeUnit::Ms, "a time-out in whole ms"));
    app.add_option("-r,--retries", g.retries, "further attempts after a failed one")
        ->check(Whole(0, 10, "a whole number of retries"))
        ->capture_default_str();
    app.add_flag("--json", g.json, "JSON on standard output instead of tables");
    // The window speaks Chinese or English; the command line's messages are English alone, so it takes
    // "en" and refuses another language rather than ignore it.
    std::string language = "en";
    app.add_option("--lang", language, "language of the messages: en (the only one the command line speaks)")
        ->check(OneOf({"en"}))
        ->capture_default_str();

    std::vector<Command> commands = {AddRead(app, g),    AddWrite(app, g), AddBackup(app, g),
                                     AddRestore(app, g), AddWatch(app, g), AddScan(app, g)};
    for (const auto add : records.add) commands.push_back(add(app, g));
    // Needs the commands above in place; those added below get no footer, as their --help is not
    // answered here.
    SetCommandFooters(app);
    // A handed-off command takes all that follows it unparsed, its own --help too.
    std::vector<const CLI::App*> handedOff;
    for (const std::string& name : records.handedOff) {
        CLI::App* command = app.add_subcommand(name);
        command->prefix_command();
        command->set_help_flag();
        handedOff.push_back(command);
    }
    std::vector<std::pair<const CLI::App*, const RecordCommands::Helper*>> helpers;
    for (const RecordCommands::Helper& h : records.helpers) {
        CLI::App* command = app.add_subcommand(h.name, h.description);
        command->prefix_command();
        command->set_help_flag();
        // Keeps a pointer into records, so its list of helpers must not change before the helper
        // runs.
        helpers.emplace_back(command, &h);
    }
    const auto helper = [&]() -> const RecordCommands::Helper* {
        for (const auto& [command, h] : helpers)
            if (command->parsed()) return h;
        return nullptr;
    };
    // Without a hand-off function nothing is handed off. With one, a line that reaches no command
    // goes there too, even a bare --help.
    const auto handOff = [&] {
        if (!records.handOff) return false;
        if (Reached(app) == &app) return true;
        return std::any_of(handedOff.begin(), handedOff.end(), [](const CLI::App* c) { return c->parsed(); });
    };

    // The help and version exceptions derive from ParseError, so their handlers must stand before
    // the general one. A helper or the hand-off is tried in the handlers as well, since a throw
    // skips the same tests after the parse; a version request is answered without them.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        if (const auto* h = helper()) return h->run();
        if (handOff()) return records.handOff();
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::CallForAllHelp& e) {
        if (const auto* h = helper()) return h->run();
        if (handOff()) return records.handOff();
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::ParseError& e) {
        if (const auto* h = helper()) return h->run();
        if (handOff()) return records.handOff();
        const int status = Report(Usage(Explain(e, app)), JsonAsked(argc, argv));
        std::cerr << "Run with --help for more information." << std::endl;
        return status;
    }
    if (const auto* h = helper()) return h->run();
    if (handOff()) return records.handOff();

    // Set up after the hand-offs, so that a helper or a handed-off command starts without this
    // call having been made.
    InstallInterrupt(kExitFailure);
    SetJsonFormat(PathOf(Reached(app)));
    for (const auto& c : commands)
        if (c.parser->parsed()) return c.run();
    // Reached when the parsed command is not in the list, as with a handed-off name for which
    // there is no hand-off function.
    return kExitUsage;
}

}  // namespace cli
