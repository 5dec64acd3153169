// Memory growth of the window over many exchanges with ktr5160-sim: resident memory after 1,000 and
// after 10,000 read exchanges (a cycle of single, all-eight and 32-bit reads), each through the whole
// path: button, SendCommand, cComm's poll and idle gap, Timer1, DecodeReply, monitor log.
// To make 10,000 exchanges take a minute instead of an hour, the tick count runs 50 times faster
// and the poll timer and Timer1 tick every millisecond; that changes the waits, not what is
// allocated or kept. The monitor keeps every line it is given (up to its line limit), so its
// share is shown by clearing it ("CLR") at the end, or every N exchanges with --clear-every N.
// Free heap is handed back to the system (malloc_trim) before each reading, so RSS shows live memory.
//   growth_bench [--exchanges N] [--clear-every N]   (default 10000; memory is also reported at 1,000)
#include <malloc.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>

#include "bench_support.h"
#include "frm_main.h"
#include "serial/comm.h"
#include "serial/tick_source.h"
#include "sim_process.h"

int main(int argc, char** argv) {
    QTemporaryDir tmp;
    qputenv("XDG_CONFIG_HOME", (tmp.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    int total = 10000;
    int clearEvery = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--exchanges") total = args[i + 1].toInt();
        if (args[i] == "--clear-every") clearEvery = args[i + 1].toInt();
    }
    auto rss = [] {
        malloc_trim(0);
        return bench::RssKiB();
    };

    PortDir dir;
    SimProcess sim;
    if (!sim.Start(dir.Link(1), {"--address", "1", "--baud", "115200"})) {
        std::cerr << "growth_bench: simulator did not start\n";
        return 1;
    }
    frmMain w;
    w.show();
    qobject_cast<QComboBox*>(w.Control("ComboPort"))->setCurrentText(QStringLiteral("COM1"));
    qobject_cast<QComboBox*>(w.Control("Combt"))->setCurrentText(QStringLiteral("115200"));
    qobject_cast<QLineEdit*>(w.Control("Slaveaddr"))->setText(QStringLiteral("1"));
    qobject_cast<QPushButton*>(w.Control("cmdOpenPort"))->click();
    if (!w.oComm || !w.oComm->PortOpen()) {
        std::cerr << "growth_bench: the window did not open COM1\n";
        return 1;
    }
    const auto start = bench::Clock::now();
    ktr::SetTickSource(
        [start] { return static_cast<std::uint32_t>(50.0 * bench::Ms(bench::Clock::now() - start)); });
    w.timerPCComm->setInterval(1);
    w.Timer1->setInterval(1);

    // Connected after the window's own handler, so it runs once DecodeReply is done.
    int decoded = 0;
    QObject::connect(w.Timer1, &QTimer::timeout, [&] { ++decoded; });
    const char* buttons[] = {"Command8", "Command12", "Command66", "Command58", "Command54"};
    auto* highRes = qobject_cast<QCheckBox*>(w.Control("H_RES"));

    long rssAt1000 = 0;
    long rssStart = 0;
    int lost = 0;
    const auto t0 = bench::Clock::now();
    for (int i = 1; i <= total; ++i) {
        if (highRes && i % 10 == 0) highRes->setChecked(!highRes->isChecked());
        const int before = decoded;
        qobject_cast<QPushButton*>(w.Control(buttons[i % 5]))->click();
        if (!bench::SpinUntil([&] { return decoded > before; }, 2000)) ++lost;
        if (clearEvery > 0 && i % clearEvery == 0)
            qobject_cast<QPushButton*>(w.Control("Command23"))->click();
        if (i == 100) rssStart = rss();
        if (i == 1000) rssAt1000 = rss();
    }
    const double seconds = std::chrono::duration<double>(bench::Clock::now() - t0).count();
    const long rssAtEnd = rss();
    const int lines = qobject_cast<QPlainTextEdit*>(w.Control("txtMonitor"))->blockCount();
    qobject_cast<QPushButton*>(w.Control("Command23"))->click();
    bench::Spin(200);
    const long rssCleared = rss();
    ktr::SetTickSource({});

    std::printf("\n== Memory growth over %d exchanges (%.1f s, %d without a decoded reply; monitor %s)\n",
                total, seconds, lost,
                clearEvery > 0 ? qPrintable(QStringLiteral("cleared every %1").arg(clearEvery)) : "kept");
    std::printf("growth   RSS after 100 exchanges    %7.1f MiB\n", rssStart / 1024.0);
    std::printf("growth   RSS after 1,000 exchanges  %7.1f MiB\n", rssAt1000 / 1024.0);
    std::printf(
        "growth   RSS after %d exchanges %7.1f MiB   (%+.1f MiB from 1,000; goal: within a few MiB)\n", total,
        rssAtEnd / 1024.0, (rssAtEnd - rssAt1000) / 1024.0);
    std::printf("growth   monitor lines at the end   %7d        RSS after CLR %.1f MiB\n", lines,
                rssCleared / 1024.0);
    return 0;
}
