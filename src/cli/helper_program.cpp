/*
 * Replaces the running process with a helper program, looked up first beside this one and then at
 * its installed place, and explains on standard error when that cannot be done.
 */
#include "cli/helper_program.h"

#include <errno.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <iostream>

#include "cli/exit_codes.h"

namespace cli {

int RunHelperProgram(char** argv, const char* name, const char* installed) {
    const QDir here(QCoreApplication::applicationDirPath());
    QString program;
    for (const char* place : {name, installed}) {
        const QString path = QDir::cleanPath(here.filePath(QString::fromUtf8(place)));
        if (QFileInfo(path).isExecutable()) {
            program = path;
            break;
        }
    }
    // A successful execv does not return, so reaching the message means nothing executable was
    // found or errno holds execv's reason.
    if (!program.isEmpty()) ::execv(QFile::encodeName(program).constData(), argv);
    std::cerr << "ktr5160-cli: this command needs " << name << ", "
              << (program.isEmpty() ? "which is not installed beside ktr5160-cli"
                                    : std::string("which cannot be run: ") + std::strerror(errno))
              << std::endl;
    return kExitFailure;
}

}  // namespace cli
