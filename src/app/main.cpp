// Main: the start-up routine. Shows the splash, which opens the main window at its 15th tick.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include "fonts.h"
#include "frm_main.h"
#include "frm_splash.h"

namespace {

// Runs inside the splash's 15th tick; the constructor does the window's load work.
void ShowMainWindow() {
    auto* main = new frmMain;
    main->setAttribute(Qt::WA_DeleteOnClose);
    main->show();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QSettings files are named after the program, as the executable is called.
    QApplication::setApplicationName(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    Q_INIT_RESOURCE(app);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/ktr5160-tool-256.png")));
    InstallFontSubstitutes();

    StartingUp = true;
    auto* splash = new frmSplash(ShowMainWindow);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    return app.exec();
}
