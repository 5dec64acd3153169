// Read latency: the main window against ktr5160-sim on a pty, "读取CH1" pressed again and again;
// the time from the press to CH1 being filled, as median and 95th percentile, next to the floor
// the framing sets: the reply's time on the line, the idle gap seen on a 50 ms poll, the 300 ms
// settle. Also the parts: press -> first poll holding the reply, that poll -> OnComm, OnComm -> filled.
//
//   latency_bench [PRESSES] [RATE...]     defaults: 60 presses at 9600 and 115200 bit/s
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "frm_main.h"
#include "message_box.h"
#include "serial/comm.h"
#include "sim_process.h"

namespace {

constexpr int kReplyBytes = 7;    // 01 03 02 hi lo crc crc
constexpr int kBitsPerByte = 10;  // start, 8 data, stop
constexpr double kIdleGapMs = cComm::kIdleTimeoutMs;
constexpr double kPollMs = cComm::kPollIntervalMs;
constexpr double kSettleMs = frmMain::kSettleMs;

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(pos);
    const auto hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

struct Sample {
    double total, toBytes, toOnComm, toFilled;
};

// Waits on the event loop for the given time.
void Pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool RunRate(int rate, int presses, const PortDir& ports) {
    SimProcess sim;
    if (!sim.Start(ports.Link(1), {QStringLiteral("--noise"), QStringLiteral("0"), QStringLiteral("--baud"),
                                   QString::number(rate)})) {
        std::fprintf(stderr, "simulator did not start: %s\n", sim.Output().constData());
        return false;
    }
    frmMain w;
    w.show();
    QCoreApplication::processEvents();
    auto* port = w.findChild<QComboBox*>(QStringLiteral("ComboPort"));
    auto* baud = w.findChild<QComboBox*>(QStringLiteral("Combt"));
    port->setCurrentIndex(port->findText(QStringLiteral("COM1")));
    baud->setCurrentIndex(baud->findText(QString::number(rate)));
    w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    if (!w.oComm->PortOpen()) {
        std::fprintf(stderr, "COM1 did not open at %d\n", rate);
        return false;
    }
    auto* ch1 = w.findChild<QLineEdit*>(QStringLiteral("CH1"));
    auto* read = w.findChild<QPushButton*>(QStringLiteral("Command8"));

    QElapsedTimer clock;
    clock.start();
    double pressed = 0, bytesSeen = -1, onComm = -1, filled = -1;
    QEventLoop wait;
    // Connected after cComm's own poll handler, so the poll has run when this sees the bytes.
    QObject::connect(w.timerPCComm, &QTimer::timeout, [&] {
        if (bytesSeen < 0 && w.oComm->DataLen() > 0) bytesSeen = clock.nsecsElapsed() / 1e6;
    });
    QObject::connect(w.oComm, &cComm::OnComm, [&] {
        if (onComm < 0) onComm = clock.nsecsElapsed() / 1e6;
    });
    QObject::connect(ch1, &QLineEdit::textChanged, [&](const QString& text) {
        if (filled < 0 && !text.trimmed().isEmpty()) {
            filled = clock.nsecsElapsed() / 1e6;
            wait.quit();
        }
    });

    QTimer giveUp;
    giveUp.setSingleShot(true);
    giveUp.setInterval(3000);
    QObject::connect(&giveUp, &QTimer::timeout, &wait, &QEventLoop::quit);
    std::vector<Sample> samples;
    for (int i = 0; i < presses; ++i) {
        // A random pause puts each press at another phase of the 50 ms poll.
        Pause(100 + static_cast<int>(QRandomGenerator::global()->bounded(100)));
        bytesSeen = onComm = filled = -1;
        pressed = clock.nsecsElapsed() / 1e6;
        read->click();
        giveUp.start();
        wait.exec();
        giveUp.stop();
        if (filled < 0 || bytesSeen < 0 || onComm < 0) {
            std::fprintf(stderr, "press %d: no reply decoded\n", i);
            return false;
        }
        samples.push_back({filled - pressed, bytesSeen - pressed, onComm - bytesSeen, filled - onComm});
    }

    auto column = [&](double Sample::*member) {
        std::vector<double> v;
        for (const Sample& s : samples) v.push_back(s.*member);
        return v;
    };
    const double lineMs = 1000.0 * kReplyBytes * kBitsPerByte / rate;
    // The last byte lands at a uniform phase of the 50 ms poll: the poll that takes it comes 0..50 ms
    // later. The idle gap is counted from that poll, in whole milliseconds, and must exceed 100 ms,
    // so OnComm comes three polls (150 ms) after it. Then the 300 ms settle.
    const double idlePolls = kPollMs * (static_cast<int>(kIdleGapMs / kPollMs) + 1);
    const double floorMedian = lineMs + 0.5 * kPollMs + idlePolls + kSettleMs;
    const double floorP95 = lineMs + 0.95 * kPollMs + idlePolls + kSettleMs;
    // Counted from the last byte instead (the idle gap rounded up to the next poll): 100..150 ms.
    const double lastByteMedian = lineMs + kIdleGapMs + 0.5 * kPollMs + kSettleMs;
    const std::vector<double> total = column(&Sample::total);
    std::printf("%d bit/s, %d presses of 读取CH1:\n", rate, presses);
    std::printf("  press -> CH1 filled : median %7.1f ms   p95 %7.1f ms   min %7.1f   max %7.1f\n",
                Quantile(total, 0.5), Quantile(total, 0.95), Quantile(total, 0), Quantile(total, 1));
    std::printf(
        "  floor               : median %7.1f ms   p95 %7.1f ms   (line %.1f + poll phase 0..%.0f + "
        "idle %.0f + settle %.0f)\n",
        floorMedian, floorP95, lineMs, kPollMs, idlePolls, kSettleMs);
    std::printf("  median - floor      : %+7.1f ms\n", Quantile(total, 0.5) - floorMedian);
    std::printf("  idle gap counted from the last byte (100..150 ms): floor median %.1f ms, measured %+.1f\n",
                lastByteMedian, Quantile(total, 0.5) - lastByteMedian);
    const auto twoPolls = std::count_if(samples.begin(), samples.end(), [&](const Sample& x) {
        return x.toOnComm < kIdleGapMs + 0.5 * kPollMs;
    });
    std::printf(
        "  OnComm two polls (100 ms) after the bytes in %ld of %d presses, three polls (150 ms) in the "
        "rest\n",
        static_cast<long>(twoPolls), presses);
    std::printf(
        "  parts (median/p95)  : press->bytes polled %.1f/%.1f, poll->OnComm %.1f/%.1f, "
        "OnComm->filled %.1f/%.1f ms\n",
        Quantile(column(&Sample::toBytes), 0.5), Quantile(column(&Sample::toBytes), 0.95),
        Quantile(column(&Sample::toOnComm), 0.5), Quantile(column(&Sample::toOnComm), 0.95),
        Quantile(column(&Sample::toFilled), 0.5), Quantile(column(&Sample::toFilled), 0.95));
    w.close();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int presses = 60;
    std::vector<int> rates;
    if (argc > 1) presses = std::max(1, QString::fromLocal8Bit(argv[1]).toInt());
    for (int i = 2; i < argc; ++i) rates.push_back(QString::fromLocal8Bit(argv[i]).toInt());
    if (rates.empty()) rates = {9600, 115200};

    PortDir ports;
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    SetMessageHook([](const QString& text, const QString&, MsgIcon) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    });
    bool ok = true;
    for (int rate : rates) ok = RunRate(rate, presses, ports) && ok;
    return ok ? 0 : 1;
}
