// Main: the start-up routine. Shows the splash, which opens the main window at its 15th tick.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "accessible_names.h"
#include "fonts.h"
#include "frm_main.h"
#include "frm_splash.h"
#include "language.h"
#include "modbus/version.h"
#include "serial/port_holders.h"
#include "stop_signals.h"

namespace {

// With KTR5160_TRACE_STARTUP set, prints start-up milestones on stderr as CLOCK_MONOTONIC
// milliseconds, for the start-up benchmark (bench/startup_bench.py).
void TraceStartup(const char* milestone) {
    static const bool enabled = qEnvironmentVariableIsSet("KTR5160_TRACE_STARTUP");
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "ktr5160-tool: startup %s %.3f\n", milestone,
                 std::chrono::duration<double, std::milli>(now).count());
}

constexpr char kHelp[] =
    "usage: ktr5160-tool [--lang zh|en]\n"
    "The KTR5160 transmitter's configuration and test window.\n"
    "  --lang zh|en   the window's language (default: KTR5160_LANG, else the choice saved from the\n"
    "                 window's context menu, else Chinese)\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "Environment: KTR5160_LANG, KTR5160_PORT_DIR, KTR5160_BY_ID_DIR, KTR5160_DATABASE; see "
    "ktr5160-tool(1).\n";

// --help and --version are answered before any window, so they need no display.
bool AnsweredAtOnce(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("ktr5160-tool %s\n", ktr::kToolVersion);
            return true;
        }
    }
    return false;
}

// Runs inside the splash's 15th tick; the constructor does the window's load work.
void ShowMainWindow() {
    auto* main = new frmMain;
    main->setAttribute(Qt::WA_DeleteOnClose);
    main->show();
    TraceStartup("main-window-shown");
}

}  // namespace

int main(int argc, char** argv) {
    TraceStartup("main");
    if (AnsweredAtOnce(argc, argv)) return 0;
    // A reader that leaves (of a log, a pipe the tool writes to) fails that write, not the whole tool.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    // QSettings files are named after the program, as the executable is called.
    QApplication::setApplicationName(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    Q_INIT_RESOURCE(app);
    // The language first: every window and Qt's own dialogs take their texts from it.
    QStringList args = QCoreApplication::arguments();
    const ktr::LanguageChoice language = ktr::ChooseLanguage(args);
    if (!language.error.isEmpty()) std::fprintf(stderr, "ktr5160-tool: %s\n", qPrintable(language.error));
    if (!ktr::InstallTranslations(language.language))
        std::fprintf(stderr,
                     "ktr5160-tool: the English translation is missing; the window stays in Chinese\n");
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/ktr5160-tool-256.png")));
    InstallFontSubstitutes();
    ktr::InstallAccessibleLists();
    EndOnStopSignals();

    // The port list is filled at the splash's 15th tick; a look at who holds which ports, taken now
    // beside the splash, spares it waiting for their holders to prove themselves.
    ktr::LookForHoldersAhead();
    StartingUp = true;
    auto* splash = new frmSplash(ShowMainWindow);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(splash, &QObject::destroyed, [] { TraceStartup("splash-closed"); });
    splash->show();
    QTimer::singleShot(0, [] { TraceStartup("event-loop"); });
    return app.exec();
}
