// ktr5160-serve: ktr5160-cli's serve, which links the MQTT library; ktr5160-cli (and
// ktr5160-cli-records, for its help) hands it the whole command line.
#include <QCoreApplication>
#include <csignal>

#include "cli/app.h"
#include "cli/command.h"
#include "cli/serve.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    return cli::RunCli(argc, argv, {{cli::AddServe}, {}, {}, {}});
}
