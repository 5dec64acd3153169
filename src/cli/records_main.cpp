// ktr5160-cli-records: every command of ktr5160-cli, with those that keep records (cal, history,
// commission, reference), which need Qt SQL and, for a report, Qt Gui. ktr5160-cli hands their command lines
// here.
#include <QCoreApplication>
#include <QGuiApplication>
#include <csignal>
#include <cstring>
#include <memory>

#include "cli/app.h"
#include "cli/command.h"
#include "cli/helper_program.h"
#include "records/certificate.h"

namespace {

QtMessageHandler g_qtMessages = nullptr;

// The offscreen platform warns when XDG_RUNTIME_DIR is unset, as it is under cron and in containers; it
// says nothing about the report and would read as a failure in a rig's log.
void WithoutRuntimeDirWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
    g_qtMessages(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // The certificate is laid out with fonts, which Qt finds only for a GUI application; it needs no
    // display, so a report runs on the offscreen platform. Every other command stays a core application.
    bool report = false;
    for (int i = 1; i + 1 < argc && !report; ++i)
        report = std::strcmp(argv[i], "cal") == 0 && std::strcmp(argv[i + 1], "report") == 0;
    std::unique_ptr<QCoreApplication> app;
    if (report) {
        g_qtMessages = qInstallMessageHandler(WithoutRuntimeDirWarning);
        app = records::MakeCertificateApplication(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Beside this program, installed or in the build tree.
    const auto serve = [argv] { return cli::RunHelperProgram(argv, "ktr5160-serve", "ktr5160-serve"); };
    return cli::RunCli(argc, argv,
                       {{cli::AddCal, cli::AddHistory, cli::AddCommission, cli::AddReference},
                        {},
                        {},
                        {cli::ServeHelper(serve)}});
}
