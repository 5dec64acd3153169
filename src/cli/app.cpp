#include "cli/app.h"

#include <iostream>
#include <vector>

#include "cli/command.h"
#include "cli/exit_codes.h"

namespace cli {

int RunCli(int argc, char** argv) {
    CLI::App app{"ktr5160-cli: read, write, back up, watch and find KTR5160 transmitters over Modbus RTU.",
                 "ktr5160-cli"};
    app.footer(
        std::string("\nPorts: COMn (the tool's port map; KTR5160_PORT_DIR names a directory of COMn links),\n"
                    "a device path such as /dev/ttyUSB0, or tcp://HOST:PORT (RTU frames over TCP, as a\n"
                    "serial server in transparent mode carries them).\n\n") +
        kExitCodesHelp);
    app.require_subcommand(1);
    app.fallthrough();
    Globals g;
    app.add_option("-p,--port", g.port, "COMn, a device path, or tcp://HOST:PORT");
    app.add_option("-b,--baud", g.baud, "line rate in bit/s")->check(LineRate())->capture_default_str();
    app.add_option("--parity", g.parity, "line parity")
        ->check(CLI::IsMember({"none", "even", "odd"}))
        ->capture_default_str();
    app.add_option("--stop", g.stop, "stop bits")->check(CLI::IsMember({1, 2}))->capture_default_str();
    app.add_option("-a,--address", g.address, "station address (0 reaches the one transmitter on the line)")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    app.add_option("-t,--timeout", g.timeoutMs, "time-out of one attempt, ms")
        ->check(CLI::Range(1, 60000))
        ->capture_default_str();
    app.add_option("-r,--retries", g.retries, "further attempts after a failed one")
        ->check(CLI::Range(0, 10))
        ->capture_default_str();
    app.add_flag("--json", g.json, "JSON on standard output instead of tables");

    const std::vector<Command> commands = {AddRead(app, g),    AddWrite(app, g), AddBackup(app, g),
                                           AddRestore(app, g), AddWatch(app, g), AddScan(app, g)};

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::ParseError& e) {
        std::cerr << "ktr5160-cli: " << e.what() << "\nRun with --help for more information." << std::endl;
        return kExitUsage;
    }

    for (const auto& c : commands)
        if (c.parser->parsed()) return c.run();
    return kExitUsage;
}

}  // namespace cli
