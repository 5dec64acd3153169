// The fast exchange against a hand-driven device end of a pseudo-terminal (and a TCP peer): the one
// table of byte sequences and verdicts, what it takes as the answer, how long it keeps the line quiet,
// and when it gives up.
#include "serial/rtu_exchange.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSerialPort>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "../support/verdict_cases.h"
#include "pty_pair.h"

namespace {

using serial_test::Hex;
using serial_test::PtyPair;

ktr::Bytes Framed(const std::string& text) {
    return ktr::CloseFrame(Hex(text));
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ktr::ExchangeOptions Options(int baud, int timeoutMs, int retries) {
    ktr::ExchangeOptions o;
    o.timeoutMs = timeoutMs;
    o.retries = retries;
    o.line.baud = baud;
    return o;
}

struct Ran {
    ktr::ExchangeResult result;
    qint64 ms = 0;
};

// One Transact of `request` at `baud` while `device` plays the other end; `before` waits on the line
// when the exchange begins.
Ran Exchange(int baud, const ktr::Bytes& request, int timeoutMs, int retries,
             const std::function<void(const PtyPair&)>& device, const ktr::Bytes& before = {}) {
    PtyPair pty;
    EXPECT_TRUE(pty.Ok());
    QSerialPort port;
    port.setPortName(pty.SlavePath());
    EXPECT_TRUE(port.open(QIODevice::ReadWrite));
    port.setBaudRate(baud);
    if (!before.empty()) {
        pty.Write(before);
        Sleep(5);
    }
    ktr::RtuExchange exchange(&port, Options(baud, timeoutMs, retries));
    std::thread end([&] { device(pty); });
    QElapsedTimer clock;
    clock.start();
    Ran out{exchange.Transact(request), clock.elapsed()};
    end.join();
    return out;
}

const ktr::Bytes kRequest = Framed("01 03 00 28 00 01");
const ktr::Bytes kReply = Framed("01 03 02 00 FA");

// Every row of the one verdict table, through this path: a device end that answers the moment the
// request is in, at a slow and a fast rate.
class ExchangeVerdicts : public ::testing::TestWithParam<verdict_cases::Case> {};

TEST_P(ExchangeVerdicts, GivesTheTablesVerdict) {
    const verdict_cases::Case& c = GetParam();
    for (const int baud : {9600, 115200}) {
        SCOPED_TRACE(baud);
        const Ran r = Exchange(
            baud, c.request, 200, 0,
            [&](const PtyPair& pty) {
                pty.Read(c.request.size());
                if (!c.reply.empty()) pty.Write(c.reply);
            },
            c.before);
        EXPECT_EQ(ktr::OutcomeName(r.result.outcome), std::string(ktr::OutcomeName(c.outcome)));
        EXPECT_EQ(static_cast<int>(r.result.verdict.mismatch), static_cast<int>(c.mismatch));
        if (c.outcome == ktr::Outcome::Exception) {
            EXPECT_EQ(r.result.verdict.exceptionCode, c.exceptionCode);
        }
        if (c.outcome == ktr::Outcome::Good) {
            EXPECT_EQ(r.result.reply, verdict_cases::Head(c.reply, ktr::ReplyFrameLength(c.reply)));
        }
        EXPECT_EQ(r.result.attempts, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExchangeVerdicts, ::testing::ValuesIn(verdict_cases::Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtuExchange, AShortReplyEndsAtTheGapNotAtTheTimeOut) {
    const Ran o = Exchange(9600, kRequest, 3000, 0, [](const PtyPair& pty) {
        pty.Read(kRequest.size());
        pty.Write(Hex("01 03 02 00"));
    });
    EXPECT_EQ(o.result.outcome, ktr::Outcome::BadFrame);
    EXPECT_EQ(o.result.reply, Hex("01 03 02 00"));
    EXPECT_LT(o.ms, 1500);
}

// A reply is never refused for coming quickly: a device end that answers the moment the request is
// in gets every read answered once a real answer could have followed it (the 8-byte request and the
// 7-byte reply at 1200 bit/s take 67 and 58 ms, two gaps 58 ms, and the allowance), not the time-out.
TEST(RtuExchange, AnAnswerAtOnceIsTakenOnceItsLineTimeIsOver) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    QSerialPort port;
    port.setPortName(pty.SlavePath());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    ktr::RtuExchange exchange(&port, Options(1200, 2000, 0));
    constexpr int kReads = 5;
    std::thread device([&] {
        for (int i = 0; i < kReads; ++i) {
            pty.Read(kRequest.size());
            pty.Write(kReply);
        }
    });
    for (int i = 0; i < kReads; ++i) {
        QElapsedTimer clock;
        clock.start();
        const ktr::ExchangeResult r = exchange.Transact(kRequest);
        const qint64 ms = clock.elapsed();
        EXPECT_EQ(r.outcome, ktr::Outcome::Good) << i;
        EXPECT_EQ(r.reply, kReply) << i;
        EXPECT_LT(ms, 67 + 58 + 58 + ktr::kAnswerAllowanceMs + 200) << i;
    }
    device.join();
}

// A copy of an earlier reply that is whole before this request's reply could have crossed the line
// is stray when the answer follows within its line time, and also when it follows as late as a real
// line brings it, once the request's line time and the device's gap are over (67 + 29 ms at 1200
// bit/s, where the reply's own 58 ms and a gap would be over); the answer is taken.
TEST(RtuExchange, ARepeatedEarlierReplyIsSetAsideForTheAnswerBehindIt) {
    const ktr::Bytes stale = Framed("01 03 02 01 09");
    struct Case {
        int baud;
        int answerAfterMs;
    };
    for (const Case c : {Case{1200, 25}, Case{1200, 120}}) {
        SCOPED_TRACE(c.answerAfterMs);
        const Ran o = Exchange(c.baud, kRequest, 2000, 0, [&](const PtyPair& pty) {
            pty.Read(kRequest.size());
            pty.Write(stale);
            Sleep(c.answerAfterMs);
            pty.Write(kReply);
        });
        EXPECT_EQ(o.result.outcome, ktr::Outcome::Good);
        EXPECT_EQ(o.result.reply, kReply);
        EXPECT_EQ(o.result.strayBytes, stale.size());
    }
}

// A device that sends an answer again. A frame the same as the answer to another request is held like
// an early one, also past its line time, and set aside when the answer comes behind it; from then on
// the copy of each answer is awaited and dropped before the next request, so that even a copy of the
// same request's last answer, landing after the line time, is never taken; a device whose copy stops
// coming is waited for once, for the answer time, and then no more.
TEST(RtuExchange, ADeviceThatRepeatsItsAnswersHasEveryCopySetAside) {
    const ktr::Bytes temps = Framed("01 03 00 28 00 01");
    const ktr::Bytes ohms = Framed("01 03 00 50 00 01");
    const auto answer = [](int value) {
        char text[32];
        std::snprintf(text, sizeof text, "01 03 02 00 %02X", value);
        return Framed(text);
    };
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    QSerialPort port;
    port.setPortName(pty.SlavePath());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    ktr::RtuExchange exchange(&port, Options(9600, 300, 0));
    // Each answer after its line time (7 ms), as a device on a line brings it; each copy 30 ms behind
    // its answer, the first one late enough to land in the next exchange.
    std::thread device([&] {
        const auto answerAfterLineTime = [&](int value) {
            Sleep(10);
            pty.Write(answer(value));
        };
        pty.Read(temps.size());
        answerAfterLineTime(1);
        pty.Read(ohms.size());
        Sleep(5);  // with the 10 ms below, twice the reply's line time: not early
        answerAfterLineTime(1);
        answerAfterLineTime(2);
        Sleep(30);
        pty.Write(answer(2));
        pty.Read(temps.size(), 3000);
        answerAfterLineTime(3);
        Sleep(30);
        pty.Write(answer(3));
        pty.Read(temps.size(), 3000);
        answerAfterLineTime(4);  // no copy from here on
        pty.Read(temps.size(), 3000);
        answerAfterLineTime(5);
    });
    const ktr::ExchangeResult first = exchange.Transact(temps);
    EXPECT_EQ(first.reply, answer(1));
    EXPECT_FALSE(exchange.RepeatsAnswers());
    const ktr::ExchangeResult other = exchange.Transact(ohms);
    EXPECT_EQ(other.outcome, ktr::Outcome::Good);
    EXPECT_EQ(other.reply, answer(2));
    EXPECT_EQ(other.strayBytes, answer(1).size());
    EXPECT_TRUE(exchange.RepeatsAnswers());
    const ktr::ExchangeResult third = exchange.Transact(temps);
    EXPECT_EQ(third.reply, answer(3));
    EXPECT_EQ(third.strayBytes, answer(2).size());
    // Without the wait, the copy of 3 would come 30 ms after this request and be its answer.
    const ktr::ExchangeResult afterCopy = exchange.Transact(temps);
    EXPECT_EQ(afterCopy.reply, answer(4));
    EXPECT_EQ(afterCopy.strayBytes, answer(3).size());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(exchange.Transact(temps).reply, answer(5));
    EXPECT_GE(clock.elapsed(), 250);  // the copy of 4 was awaited for the answer time
    EXPECT_FALSE(exchange.RepeatsAnswers());
    device.join();
}

TEST(RtuExchange, AFrameForAnotherRequestIsAMismatchNamedByTheJudge) {
    const Ran o = Exchange(9600, kRequest, 300, 0, [](const PtyPair& pty) {
        pty.Read(kRequest.size());
        Sleep(30);
        pty.Write(Framed("02 03 02 00 01"));
    });
    EXPECT_EQ(o.result.outcome, ktr::Outcome::Mismatch);
    EXPECT_EQ(o.result.verdict.mismatch, ktr::MismatchKind::Station);
    EXPECT_EQ(o.result.verdict.got, 2u);
    EXPECT_EQ(o.result.reply, Framed("02 03 02 00 01"));
}

// Each attempt after no reply first leaves the line quiet for the time-out: three attempts of 200 ms
// and two quiet times between them.
TEST(RtuExchange, RetriesAreBoundedAndAnExceptionIsNotRetried) {
    const Ran silent = Exchange(9600, kRequest, 200, 2, [](const PtyPair& pty) { pty.Read(3 * 8, 1500); });
    EXPECT_EQ(silent.result.outcome, ktr::Outcome::NoReply);
    EXPECT_EQ(silent.result.attempts, 3);
    EXPECT_GE(silent.ms, 1000);
    EXPECT_LT(silent.ms, 1000 + 500);

    const Ran exception = Exchange(9600, kRequest, 1000, 2, [](const PtyPair& pty) {
        pty.Read(kRequest.size());
        Sleep(20);
        pty.Write(Framed("01 83 02"));
    });
    EXPECT_EQ(exception.result.outcome, ktr::Outcome::Exception);
    EXPECT_EQ(exception.result.verdict.exceptionCode, 2);
    EXPECT_EQ(exception.result.attempts, 1);
}

// A device slower than the time-out: its late answer to the temperatures must not become the answer
// to the resistances, which has the same shape, nor to a retry of the temperatures themselves.
TEST(RtuExchange, ALateAnswerIsNeverTakenForTheNextRequest) {
    const ktr::Bytes temps = Framed("01 03 00 28 00 01");
    const ktr::Bytes ohms = Framed("01 03 00 50 00 01");
    const ktr::Bytes tempsReply = Framed("01 03 02 00 FA");
    const ktr::Bytes ohmsReply = Framed("01 03 02 27 10");
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    QSerialPort port;
    port.setPortName(pty.SlavePath());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    ktr::RtuExchange exchange(&port, Options(9600, 300, 0));
    std::thread device([&] {
        pty.Read(temps.size());
        Sleep(450);  // 150 ms after the time-out
        pty.Write(tempsReply);
        pty.Read(ohms.size(), 3000);
        Sleep(20);
        pty.Write(ohmsReply);
    });
    EXPECT_EQ(exchange.Transact(temps).outcome, ktr::Outcome::NoReply);
    const ktr::ExchangeResult next = exchange.Transact(ohms);
    device.join();
    EXPECT_EQ(next.outcome, ktr::Outcome::Good);
    EXPECT_EQ(next.reply, ohmsReply);
    EXPECT_EQ(next.strayBytes, tempsReply.size());

    // With one retry: the late answer falls in the quiet before the retry and is dropped; the retry's
    // own answer (another value) is the one taken.
    exchange.SetOptions(Options(9600, 300, 1));
    const ktr::Bytes retryReply = Framed("01 03 02 00 FB");
    std::thread slow([&] {
        pty.Read(temps.size());
        Sleep(450);
        pty.Write(tempsReply);
        pty.Read(temps.size(), 3000);
        Sleep(20);
        pty.Write(retryReply);
    });
    const ktr::ExchangeResult retried = exchange.Transact(temps);
    slow.join();
    EXPECT_EQ(retried.outcome, ktr::Outcome::Good);
    EXPECT_EQ(retried.reply, retryReply);
    EXPECT_EQ(retried.attempts, 2);
    EXPECT_EQ(retried.strayBytes, tempsReply.size());
}

// A long burst waiting on the line when a request is to go out (what a chattering device left) is
// dropped whole before the request, however the port hands it over: here 64 bytes at a time, as a port
// whose read-ahead is full does.
TEST(RtuExchange, WhatWaitedOnTheLineIsDroppedWholeAlsoInPieces) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    QSerialPort port;
    port.setPortName(pty.SlavePath());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    port.setReadBufferSize(64);
    const ktr::Bytes burst(2000, 0x55);
    ASSERT_TRUE(pty.Write(burst));
    Sleep(20);
    ktr::RtuExchange exchange(&port, Options(115200, 300, 0));
    std::thread device([&] {
        pty.Read(kRequest.size());
        pty.Write(kReply);
    });
    const ktr::ExchangeResult r = exchange.Transact(kRequest);
    device.join();
    EXPECT_EQ(r.outcome, ktr::Outcome::Good);
    EXPECT_EQ(r.reply, kReply);
    EXPECT_EQ(r.strayBytes, burst.size());
}

// A device end that sends without pause: one attempt ends within its time-out as a bad frame; what
// is kept stays within the core's cap however much came.
TEST(RtuExchange, AFloodEndsWithinTheTimeOutAndIsNotKept) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    QSerialPort port;
    port.setPortName(pty.SlavePath());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const ktr::Bytes noise(4096, 0x55);
        while (!stop) pty.Write(noise, 50);
    });
    ktr::RtuExchange exchange(&port, Options(115200, 300, 0));
    QElapsedTimer clock;
    clock.start();
    const ktr::ExchangeResult r = exchange.Transact(kRequest);
    const qint64 ms = clock.elapsed();
    stop = true;
    flood.join();
    EXPECT_EQ(r.outcome, ktr::Outcome::BadFrame);
    EXPECT_LT(ms, ktr::kMaxDrainMs + 300 + 300);
    EXPECT_LE(r.reply.size(), ktr::kMaxKeptBytes);
    EXPECT_GT(r.receivedBytes, ktr::kMaxKeptBytes);
}

}  // namespace
