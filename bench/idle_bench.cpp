// Idle cost of the main window: CPU time over a quiet period and resident memory, first with no port
// open (the baseline: no polling), then with COM1 open on ktr5160-sim and nothing pressed (the 50 ms
// poll runs). Read from /proc/self/stat and /proc/self/status. With --pty-churn, another process makes
// and closes N pseudo-terminals a second throughout, as terminals, containers and build tools do
// (COM1 is a pseudo-terminal too).
//   idle_bench [--seconds N] [--pty-churn N]     (default 60 s per phase, no churn)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bench_support.h"
#include "frm_main.h"
#include "serial/comm.h"
#include "sim_process.h"

namespace {

struct Phase {
    double cpuPercent = 0;
    long rssKiB = 0;
};

Phase Measure(int seconds) {
    bench::Spin(1000);  // let the window settle after the last change
    const double cpu0 = bench::CpuSeconds();
    const auto t0 = bench::Clock::now();
    bench::Spin(seconds * 1000);
    const double wall = std::chrono::duration<double>(bench::Clock::now() - t0).count();
    return {100.0 * (bench::CpuSeconds() - cpu0) / wall, bench::RssKiB()};
}

// A child that makes and closes `perSecond` pseudo-terminals a second until it is killed.
pid_t StartPtyChurn(double perSecond) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const auto half = static_cast<useconds_t>(500000.0 / perSecond);
    for (;;) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0) {
            (void)!::grantpt(master);
            (void)!::unlockpt(master);
        }
        ::usleep(half);
        if (master >= 0) ::close(master);
        ::usleep(half);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir tmp;
    qputenv("XDG_CONFIG_HOME", (tmp.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    int seconds = 60;
    double churn = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--seconds") seconds = args[i + 1].toInt();
        if (args[i] == "--pty-churn") churn = args[i + 1].toDouble();
    }

    PortDir dir;
    SimProcess sim;
    if (!sim.Start(dir.Link(1), {"--address", "1", "--baud", "9600"})) {
        std::cerr << "idle_bench: simulator did not start\n";
        return 1;
    }
    const pid_t churner = churn > 0 ? StartPtyChurn(churn) : 0;
    frmMain w;
    w.show();
    std::cerr << "idle_bench: window, no port open, " << seconds << " s\n";
    const Phase closed = Measure(seconds);

    qobject_cast<QComboBox*>(w.Control("ComboPort"))->setCurrentText(QStringLiteral("COM1"));
    qobject_cast<QComboBox*>(w.Control("Combt"))->setCurrentText(QStringLiteral("9600"));
    qobject_cast<QPushButton*>(w.Control("cmdOpenPort"))->click();
    if (!w.oComm || !w.oComm->PortOpen()) {
        std::cerr << "idle_bench: the window did not open COM1\n";
        return 1;
    }
    std::cerr << "idle_bench: window, COM1 open and idle, " << seconds << " s\n";
    const Phase open = Measure(seconds);

    if (churner > 0) {
        ::kill(churner, SIGKILL);
        ::waitpid(churner, nullptr, 0);
    }
    std::printf(
        "\n== Idle cost of the window (%d s each, CPU as %% of one core; another program making %g ptys a "
        "second)\n",
        seconds, churn);
    std::printf("idle     no port open (baseline)    CPU %6.3f %%   RSS %7.1f MiB\n", closed.cpuPercent,
                closed.rssKiB / 1024.0);
    std::printf("idle     COM1 open, 50 ms poll      CPU %6.3f %%   RSS %7.1f MiB   (goal: at most 0.5 %%)\n",
                open.cpuPercent, open.rssKiB / 1024.0);
    std::printf("idle     cost of the open port      CPU %6.3f %%   RSS %+7.1f MiB\n",
                open.cpuPercent - closed.cpuPercent, (open.rssKiB - closed.rssKiB) / 1024.0);
    return 0;
}
