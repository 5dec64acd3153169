// ktr5160-cli: the KTR5160 transmitter from the command line. `ktr5160-cli --help` lists the commands.
#include <QCoreApplication>

#include "cli/app.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return cli::RunCli(argc, argv);
}
