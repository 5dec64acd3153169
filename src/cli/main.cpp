// ktr5160-cli: the KTR5160 transmitter from the command line. `ktr5160-cli --help` lists the commands.
#include <QCoreApplication>
#include <csignal>

#include "cli/app.h"

int main(int argc, char** argv) {
    // A reader that leaves fails the write, so the command ends with a message and its own status
    // rather than by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    return cli::RunCli(argc, argv);
}
