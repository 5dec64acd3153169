// Monitor append cost: 300,000 appends to the main window's monitor; the time per append over the
// first and the last 10,000, and the process's peak resident memory. The box keeps 100,000 lines,
// so the last appends also push the oldest lines out. Exit status 1 when the last 10,000 cost more
// than twice the first.
#include <sys/resource.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "frm_main.h"
#include "message_box.h"
#include "sim_process.h"

namespace {

constexpr int kAppends = 300000;
constexpr int kWindow = 10000;
constexpr int kEventsEvery = 100;  // let the window lay out and paint now and then, as in use

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PortDir ports;  // no ports: the load touches no device
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    SetMessageHook([](const QString&, const QString&, MsgIcon) {});

    frmMain window;
    window.show();
    QCoreApplication::processEvents();

    using Clock = std::chrono::steady_clock;
    double firstUs = 0, lastUs = 0;
    const long rssBefore = PeakRssKb();
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kAppends; ++i) {
        window.AppendMonitor(QStringLiteral("01 03 02 00 FA 38 07 #%1").arg(i));
        if (i % kEventsEvery == kEventsEvery - 1) QCoreApplication::processEvents();
        if (i == kWindow - 1) {
            firstUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kWindow;
        } else if (i == kAppends - kWindow - 1) {
            start = Clock::now();
        }
    }
    lastUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kWindow;

    const auto* monitor = window.findChild<QPlainTextEdit*>(QStringLiteral("txtMonitor"));
    std::printf("monitor: %d one-line appends; the box holds %d lines (capacity %d)\n", kAppends,
                monitor ? monitor->blockCount() : -1, frmMain::kMonitorMaxLines);
    std::printf("first %d appends: %.2f us per append\n", kWindow, firstUs);
    std::printf("last  %d appends: %.2f us per append (%.2fx the first)\n", kWindow, lastUs,
                lastUs / firstUs);
    std::printf("peak RSS: %ld KiB (%ld KiB before the appends)\n", PeakRssKb(), rssBefore);
    return lastUs <= 2 * firstUs ? 0 : 1;
}
