// ktr5160-cli: the KTR5160 transmitter from the command line. `ktr5160-cli --help` lists the commands.
// The commands that keep records run in ktr5160-cli-records, which this program hands its command
// line to, and serve runs in ktr5160-serve, which links the MQTT library; every other command runs
// here, without Qt Gui, Qt SQL and the MQTT library.
#include <QCoreApplication>
#include <csignal>

#include "cli/app.h"
#include "cli/exit_codes.h"
#include "cli/helper_program.h"

int main(int argc, char** argv) {
    // A reader that leaves fails the write, so the command ends with a message and its own status
    // rather than by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const auto records = [argv] {
        return cli::RunHelperProgram(argv, "ktr5160-cli-records", KTR5160_RECORDS_PROGRAM);
    };
    const auto serve = [argv] { return cli::RunHelperProgram(argv, "ktr5160-serve", KTR5160_SERVE_PROGRAM); };
    return cli::RunCli(
        argc, argv, {{}, {"cal", "history", "commission", "reference"}, records, {cli::ServeHelper(serve)}});
}
