// Main: the start-up routine. Shows the splash, which opens the main window at its 15th tick.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "accessible_names.h"
#include "fonts.h"
#include "frm_main.h"
#include "frm_splash.h"
#include "language.h"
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

    StartingUp = true;
    auto* splash = new frmSplash(ShowMainWindow);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(splash, &QObject::destroyed, [] { TraceStartup("splash-closed"); });
    splash->show();
    QTimer::singleShot(0, [] { TraceStartup("event-loop"); });
    return app.exec();
}
