// The scanner's step machine on a fake port, its ticks stepped by hand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "autodetect/auto_comm.h"
#include "fake_port.h"

class AutoCommTestAccess {
  public:
    // Runs one tick synchronously, so a test decides when each step happens and needs no real
    // waiting.
    static void Tick(cAutoComm& scanner) { scanner.OnTimerTick(); }
};

namespace {

using Log = std::vector<std::string>;

const ktr::Bytes kProbe{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
// The scanner is expected to pass these bytes on unchanged; they show up as "00 03 0A 01 02" in
// the recv lines.
const ktr::Bytes kAnswer{0x00, 0x03, 0x0A, 0x01, 0x02};

// The order matters: expected logs are built by walking this list, and it must match the order in
// which the scanner tries the rates.
const std::vector<int> kRates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};

// The answer wait of the 8-byte probe at each rate, idle gap and two polls included.
int ProbeWaitMs(int rate) {
    // At 300 bit/s the 8 bytes take 80 bit times, about 267 ms; 4.5 times that is 1200, plus 200
    // gives 1400. From 4800 up the product falls below the minimum of 100, so the result stays at
    // 300.
    switch (rate) {
        case 300:
            return 1400;
        case 600:
            return 800;
        case 1200:
            return 500;
        case 2400:
            return 350;
        default:
            return 300;
    }
}

// Start, End and Wait format both the recorded events and the expected ones, so the two logs can
// be compared as plain strings.
std::string Start(int port, int rate) {
    return "start " + std::to_string(port) + " " + std::to_string(rate);
}
std::string End(int port, int rate, bool ok) {
    return "end " + std::to_string(port) + " " + std::to_string(rate) + (ok ? " ok" : " timeout");
}
std::string Wait(int ms) {
    return "wait " + std::to_string(ms);
}

// One scanner on a fake port and a timer that the test ticks by hand; every event and every
// wait the scanner sets goes into one log, in order.
class ScanFixture : public ::testing::Test {
  public:
    void SetUp() override {
        log.clear();
        continueScan = false;
        port = new FakePort;
        timer = new QTimer;
        scanner = new cAutoComm;
        // Some tests call SetUp again for each case. Resetting the owner then deletes the previous
        // port, timer and scanner, while the guarded pointers already refer to the new ones.
        owned.reset(new QObject);
        port->setParent(owned.get());
        timer->setParent(owned.get());
        scanner->setParent(owned.get());
        QObject::connect(scanner, &cAutoComm::StartDetect,
                         [this](int p, int r) { log.push_back(Start(p, r)); });
        QObject::connect(scanner, &cAutoComm::EndDetect,
                         [this](int p, int r, bool ok) { log.push_back(End(p, r, ok)); });
        QObject::connect(scanner, &cAutoComm::RecvData, [this](ktr::Bytes& data, bool& isContinue) {
            log.push_back("recv " + ktr::GetHEXString(data) + " at " + std::to_string(scanner->ComPort()) +
                          " " + std::to_string(scanner->Baudrate()));
            // Left untouched unless the test asks for it, so the scanner's own default for
            // isContinue is what gets tested.
            if (continueScan) isContinue = true;
        });
        QObject::connect(scanner, &cAutoComm::AllOK, [this] { log.push_back("allok"); });
    }

    void Init() { scanner->InitComm(port, timer, kProbe); }

    // Ticks while the timer runs, as the window's Timer1 would; an answer that the fake port
    // holds is reported (OnComm) during the try's wait, as the port's idle gap would.
    void Run(int maxTicks = 1000) {
        // The tick limit keeps a scanner that never stops its timer from hanging the test. The
        // timer is checked each round because a tick may delete it.
        for (int i = 0; i < maxTicks && timer && timer->isActive(); ++i) Step();
    }
    void Step() {
        // Read before the tick, since the tick sets the interval of the next wait. A log therefore
        // shows each wait ahead of the events that follow it.
        log.push_back(Wait(timer->interval()));
        // Stopped first, as a fired Timer1 would be: the loop in Run goes on only if the scanner
        // starts the timer again.
        timer->stop();
        AutoCommTestAccess::Tick(*scanner);
        // Each pointer is tested again because the tick may have deleted its object. Step 2 is the
        // answer wait, so an answer staged by this tick's send is announced before the wait runs
        // out.
        if (scanner && scanner->DetectStep() == 2 && port && port->AnswerWaiting()) emit port->OnComm();
    }

    long Count(const std::string& prefix) const {
        // Matches at the start of the line only. A prefix such as "start 1 " needs its trailing
        // space, or ports 10 to 16 would count as well.
        return std::count_if(log.begin(), log.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    std::unique_ptr<QObject> owned;
    QPointer<FakePort> port;
    QPointer<QTimer> timer;
    QPointer<cAutoComm> scanner;
    Log log;
    bool continueScan = false;
};

// The log of tries on ports that do not open at all: one pair per port.
void AppendDeadPorts(Log& log, int from, int to) {
    for (int p = from; p <= to; ++p) {
        // The first try of a scan comes after the 300 ms set by InitComm, each later one after 10
        // ms.
        log.push_back(Wait(p == 1 ? 300 : 10));
        log.push_back(Start(p, 300));
        log.push_back(End(p, 300, false));
    }
}

// The log of a port that opens at every rate and never answers.
void AppendSilentPort(Log& log, int p) {
    for (int rate : kRates) {
        log.push_back(Wait(p == 1 && rate == 300 ? 300 : 10));
        log.push_back(Start(p, rate));
        // 56000 is refused at the open, so nothing is sent and there is no answer to wait for; the
        // scan still goes on to 57600.
        if (rate != 56000) log.push_back(Wait(ProbeWaitMs(rate)));
        log.push_back(End(p, rate, false));
    }
}

TEST(AutoCommBasics, BaudListAndWaits) {
    cAutoComm scanner;
    EXPECT_EQ(scanner.BaudList(), kRates);
    EXPECT_EQ(scanner.ComPort(), 0);
    EXPECT_EQ(scanner.Baudrate(), 0);

    struct Case {
        int bytes, rate, waitMs;
    };
    // Line time x 4.5 (at least 100), plus 100 idle and 2 x 50 polls; halves go to even.
    const Case cases[] = {
        {8, 300, 1400},   {8, 600, 800},  {8, 1200, 500}, {8, 2400, 350}, {8, 4800, 300}, {8, 56000, 300},
        {8, 115200, 300}, {3, 1200, 312}, {5, 1200, 388}, {6, 2400, 312}, {0, 9600, 300},
    };
    FakePort port;
    QTimer timer;
    for (const Case& c : cases) {
        scanner.InitComm(&port, &timer, ktr::Bytes(static_cast<std::size_t>(c.bytes), 0x11));
        // 3 bytes at 1200 bit/s take 25 ms, times 4.5 is 112.5, which rounds to the even 112 and
        // gives 312. 5 bytes give 187.5, which rounds to 188 and gives 388. An empty probe still
        // gets the minimum, 300.
        EXPECT_EQ(scanner.AnswerWaitMs(c.rate), c.waitMs) << c.bytes << " bytes at " << c.rate;
    }
}

TEST_F(ScanFixture, InitCommClosesThePortAndParksTheTimer) {
    // Running with another interval beforehand, so that the checks below prove InitComm both stops
    // the timer and sets it to 300.
    timer->start(1234);
    Init();
    EXPECT_EQ(port->calls, Log{"close"});
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->interval(), 300);
    EXPECT_EQ(scanner->DetectStep(), 0);
    EXPECT_EQ(scanner->ComPort(), 0);
    EXPECT_EQ(scanner->BaudIndex(), -1);

    AutoCommTestAccess::Tick(*scanner);  // step 0: nothing
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(port->calls, Log{"close"});
}

TEST_F(ScanFixture, NoPortAtAllGivesSixteenPairsThenAllOK) {
    Init();
    scanner->StartAutoDetect();
    Run();
    Log expected;
    AppendDeadPorts(expected, 1, 16);
    expected.push_back(Wait(10));
    expected.push_back("allok");
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(timer->isActive());
    // The end is found by one more tick after port 16, so the 10 ms interval and step 1 remain. A
    // scan ended by an answer leaves 300 and step 3 instead.
    EXPECT_EQ(timer->interval(), 10);
    EXPECT_EQ(scanner->DetectStep(), 1);
    EXPECT_TRUE(port->sentTries.empty());
}

TEST_F(ScanFixture, PortThatOpensIsTriedAtEveryRateExcept56000) {
    port->openPorts = {2};
    Init();
    scanner->StartAutoDetect();
    Run();
    Log expected;
    AppendDeadPorts(expected, 1, 1);
    AppendSilentPort(expected, 2);
    AppendDeadPorts(expected, 3, 16);
    expected.push_back(Wait(10));
    expected.push_back("allok");
    EXPECT_EQ(log, expected);

    std::vector<FakePort::Try> expectedSent;
    for (int rate : kRates)
        if (rate != 56000) expectedSent.push_back({2, rate});
    // Compares the sends themselves, which the event log does not show: ten probes, all on port 2,
    // none at 56000.
    EXPECT_EQ(port->sentTries, expectedSent);
    EXPECT_EQ(port->lastSent, kProbe);
    EXPECT_FALSE(port->PortOpen());
}

TEST_F(ScanFixture, EveryOpenIsOneStopBitNoParityAfterAClose) {
    port->openPorts = {1};
    Init();
    scanner->StartAutoDetect();
    Run();
    for (std::size_t i = 0; i < port->calls.size(); ++i)
        if (port->calls[i].rfind("open", 0) == 0) {
            // Guards the index below: an open as the very first call would have no predecessor to
            // look at.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(port->calls[i - 1], "close");
            // The fake port writes stop bits and parity last, so the final four characters cover
            // both settings.
            EXPECT_EQ(port->calls[i].substr(port->calls[i].size() - 4), " 0 0") << port->calls[i];
        }
}

TEST_F(ScanFixture, OtherOpenFailureEndsThatPortsTries) {
    port->openPorts = {1};
    // This gives kOpenFailed on a port that has opened before, unlike the refused rate 56000: the
    // rates after 2400 must be dropped, not tried.
    port->refusedTries = {{1, 2400}};
    Init();
    scanner->StartAutoDetect();
    Run();
    const auto failed = std::find(log.begin(), log.end(), End(1, 2400, false));
    ASSERT_NE(failed, log.end());
    EXPECT_EQ(*(failed - 1), Start(1, 2400));  // no wait: the port did not open
    // The entry between the two is the 10 ms wait before the next port.
    EXPECT_EQ(*(failed + 2), Start(2, 300));
    EXPECT_EQ(port->sentTries, (std::vector<FakePort::Try>{{1, 300}, {1, 600}, {1, 1200}}));
}

TEST_F(ScanFixture, AnswerEndsTheScanUnlessAListenerContinues) {
    struct Case {
        const char* name;
        bool continueScan;
    };
    for (const Case c : {Case{"left False", false}, Case{"set True", true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Has to follow SetUp, which sets the flag back to false.
        continueScan = c.continueScan;
        port->openPorts = {3};
        port->answers[{3, 1200}] = kAnswer;
        Init();
        scanner->StartAutoDetect();
        Run();

        Log expected;
        AppendDeadPorts(expected, 1, 2);
        for (int rate : {300, 600}) {
            expected.insert(expected.end(),
                            {Wait(10), Start(3, rate), Wait(ProbeWaitMs(rate)), End(3, rate, false)});
        }
        // 300 is not the 500 that an unanswered try at 1200 waits: the OnComm has replaced the
        // answer wait with a shorter one before the data is read.
        expected.insert(expected.end(), {Wait(10), Start(3, 1200), Wait(300), "recv 00 03 0A 01 02 at 3 1200",
                                         End(3, 1200, true)});
        if (!c.continueScan) {
            // No wait stands before it: the tick that reports the answer also ends the scan.
            expected.push_back("allok");
            EXPECT_EQ(log, expected);
            EXPECT_FALSE(timer->isActive());
            EXPECT_EQ(timer->interval(), 300);
            EXPECT_EQ(scanner->DetectStep(), 3);
        } else {
            // Makes sure the entries indexed below exist before they are read.
            ASSERT_GT(log.size(), expected.size() + 2);
            EXPECT_EQ(Log(log.begin(), log.begin() + static_cast<long>(expected.size())), expected);
            EXPECT_EQ(log[expected.size()], Wait(10));
            EXPECT_EQ(log[expected.size() + 1], Start(3, 2400));
            EXPECT_EQ(log.back(), "allok");
            EXPECT_EQ(Count("recv"), 1);
            // One start each for the dead ports 1 and 2, eleven rates on port 3, which is scanned
            // to its end after the answer, and one each for ports 4 to 16.
            EXPECT_EQ(Count("start"), 2 + 11 + 13);
        }
        EXPECT_FALSE(port->PortOpen());
    }
}

TEST_F(ScanFixture, AnswerFoundAt115200AfterTheRefusedRate) {
    port->openPorts = {1};
    port->answers[{1, 115200}] = kAnswer;
    Init();
    scanner->StartAutoDetect();
    Run();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(Log(log.end() - 4, log.end()),
              (Log{Wait(300), "recv 00 03 0A 01 02 at 1 115200", End(1, 115200, true), "allok"}));
    // Eleven includes 56000, which is announced as a try although its open is refused.
    EXPECT_EQ(Count("start 1 "), 11);
}

// An OnComm that belongs to no waiting try moves nothing.
TEST_F(ScanFixture, OnCommOutsideTheAnswerWaitIsIgnored) {
    port->openPorts = {1};
    Init();
    emit port->OnComm();  // step 0
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(scanner->DetectStep(), 0);

    scanner->StartAutoDetect();
    emit port->OnComm();  // step 1, before the first try
    EXPECT_EQ(scanner->DetectStep(), 1);
    EXPECT_EQ(timer->interval(), 300);

    // Inside step 1, while it lets window events run: before the open and after the send.
    QObject::connect(scanner, &cAutoComm::StartDetect, port,
                     [this] { QTimer::singleShot(0, port, [this] { emit port->OnComm(); }); });
    // Both zero timers fire inside the Step below, because step 1 runs the event loop before the
    // open and after the send. No answer is staged, so Step emits no OnComm of its own.
    QObject::connect(port, &cComm::OnSend, port,
                     [this] { QTimer::singleShot(0, port, [this] { emit port->OnComm(); }); });
    Step();
    EXPECT_EQ(scanner->DetectStep(), 2);
    EXPECT_TRUE(timer->isActive());
    // Still the full answer wait for 300 bit/s; a stray OnComm taken for an answer would have
    // changed the step and the interval.
    EXPECT_EQ(timer->interval(), 1400);
    EXPECT_EQ(log, (Log{Wait(300), Start(1, 300)}));
}

TEST_F(ScanFixture, OnCommInStepThreeOrAfterTheScanIsIgnored) {
    port->openPorts = {1};
    port->answers[{1, 300}] = kAnswer;
    Init();
    scanner->StartAutoDetect();
    Step();
    Step();  // the answer is reported here
    ASSERT_EQ(scanner->DetectStep(), 3);
    // Stopped by hand so that a restart caused by the OnComm would show in the check below.
    timer->stop();
    emit port->OnComm();
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(scanner->DetectStep(), 3);

    Step();
    EXPECT_EQ(log.back(), "allok");
    const std::size_t lines = log.size();
    emit port->OnComm();
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(scanner->DetectStep(), 3);
    // An unchanged length shows that the late OnComm produced no second recv, end or allok.
    EXPECT_EQ(log.size(), lines);
}

// The window may go away while step 1 lets its events run: the scanner, the port, the timer or
// the window with all three.
TEST_F(ScanFixture, ObjectsDeletedWhileStepOneLetsEventsRun) {
    struct Case {
        const char* name;
        bool duringOpen;  // deleted before the open, else after the send
        std::function<void(ScanFixture&)> remove;
    };
    const Case cases[] = {
        {"scanner, before open", true, [](ScanFixture& f) { delete f.scanner.data(); }},
        {"scanner, after send", false, [](ScanFixture& f) { delete f.scanner.data(); }},
        {"port, before open", true, [](ScanFixture& f) { delete f.port.data(); }},
        {"port, after send", false, [](ScanFixture& f) { delete f.port.data(); }},
        {"timer, before open", true, [](ScanFixture& f) { delete f.timer.data(); }},
        {"owner, after send", false, [](ScanFixture& f) { f.owned.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        port->openPorts = {1};
        port->answers[{1, 300}] = kAnswer;
        Init();
        scanner->StartAutoDetect();
        // Belongs to the application and not to the fixture, so it outlives whichever object is
        // removed and the deferred removal can still run.
        QObject* context = new QObject(qApp);
        // Deferred by a zero timer, so the object is not deleted inside its own signal but when
        // step 1 next runs the event loop, with the scanner's tick still on the stack.
        auto removeSoon = [this, &c, context] {
            QTimer::singleShot(0, context, [this, &c] { c.remove(*this); });
        };
        if (c.duringOpen)
            QObject::connect(scanner, &cAutoComm::StartDetect, context, removeSoon);
        else
            QObject::connect(port, &cComm::OnSend, context, removeSoon);
        Step();
        // Drops the connection and a removal that has not fired yet, so neither can reach the next
        // case.
        delete context;
        // The try was announced but gets no end line: losing any of the objects abandons the scan
        // silently.
        EXPECT_EQ(log, (Log{Wait(300), Start(1, 300)}));
        if (timer) {
            EXPECT_FALSE(timer->isActive());
        }
        // A surviving scanner must be back at step 0, where a further tick or OnComm does nothing.
        // The guarded pointers tell which objects are left.
        if (scanner) {
            EXPECT_EQ(scanner->DetectStep(), 0);
            AutoCommTestAccess::Tick(*scanner);
        }
        if (port) emit port->OnComm();
        EXPECT_EQ(log, (Log{Wait(300), Start(1, 300)}));
    }
}

// Real ticks through the event loop, the window's own handler connected first and stopping the
// timer, as Timer1's handler does: the scanner's re-enabling must stand.
TEST_F(ScanFixture, RealTicksAfterTheWindowsHandler) {
    // Connected before Init hands the timer to the scanner. Slots run in the order of connection,
    // so this stop comes first and the scanner's restart after it.
    QObject::connect(timer, &QTimer::timeout, timer, [this] { timer->stop(); });
    port->openPorts = {2};
    port->answers[{2, 300}] = kAnswer;
    QObject::connect(port, &cComm::OnSend, port, [this] {
        // 150 ms lies well within the 1400 ms answer wait at 300 bit/s, so the answer arrives
        // while the try is still waiting.
        if (port->AnswerWaiting()) QTimer::singleShot(150, port, [this] { emit port->OnComm(); });
    });
    Init();
    scanner->StartAutoDetect();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !log.empty() && log.back() == "allok"; }, 20000));
    // There are no wait lines, because only Step records them.
    EXPECT_EQ(log, (Log{Start(1, 300), End(1, 300, false), Start(2, 300), "recv 00 03 0A 01 02 at 2 300",
                        End(2, 300, true), "allok"}));
}

TEST_F(ScanFixture, NoTickReachesADestroyedScanner) {
    port->openPorts = {1};
    Init();
    scanner->StartAutoDetect();
    delete scanner.data();
    // Removes the close logged by Init, so that anything found later must come from a tick after
    // the deletion.
    port->calls.clear();
    // The timer outlives the scanner and fires repeatedly during the 30 ms; a connection left
    // behind would call into the deleted object.
    timer->start(1);
    QTest::qWait(30);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(port->calls.empty());
}

}  // namespace
