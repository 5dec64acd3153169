// ktr5160-cli: the KTR5160 transmitter from the command line. `ktr5160-cli --help` lists the commands.
// The commands that keep records run in ktr5160-cli-records, which this program hands its command
// line to; every other command runs here, without Qt Gui and Qt SQL.
#include <errno.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstring>
#include <iostream>

#include "cli/app.h"
#include "cli/exit_codes.h"

namespace {

// Beside this program in the build tree; installed, in the package's own folder of helper programs.
QString RecordsProgram() {
    const QDir here(QCoreApplication::applicationDirPath());
    for (const char* place : {"ktr5160-cli-records", KTR5160_RECORDS_PROGRAM}) {
        const QString path = QDir::cleanPath(here.filePath(QString::fromUtf8(place)));
        if (QFileInfo(path).isExecutable()) return path;
    }
    return {};
}

int HandOff(char** argv) {
    const QString program = RecordsProgram();
    if (!program.isEmpty()) ::execv(QFile::encodeName(program).constData(), argv);
    std::cerr << "ktr5160-cli: this command needs ktr5160-cli-records, "
              << (program.isEmpty() ? "which is not installed beside ktr5160-cli"
                                    : std::string("which cannot be run: ") + std::strerror(errno))
              << std::endl;
    return cli::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that leaves fails the write, so the command ends with a message and its own status
    // rather than by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    return cli::RunCli(argc, argv,
                       {{}, {"cal", "history", "commission", "reference"}, [argv] { return HandOff(argv); }});
}
