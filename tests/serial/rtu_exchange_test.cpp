// The fast exchange against a hand-driven device end of a pseudo-terminal: what it takes as the
// answer, what it sets aside, and when it gives up.
#include "serial/rtu_exchange.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSerialPort>
#include <chrono>
#include <functional>
#include <thread>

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

struct Outcome {
    ktr::ExchangeResult result;
    qint64 ms = 0;
};

// One Transact of `request` at `baud` while `device` plays the other end.
Outcome Exchange(int baud, const ktr::Bytes& request, int timeoutMs, int retries,
                 const std::function<void(const PtyPair&)>& device) {
    PtyPair pty;
    EXPECT_TRUE(pty.Ok());
    QSerialPort port;
    port.setPortName(pty.SlavePath());
    EXPECT_TRUE(port.open(QIODevice::ReadWrite));
    port.setBaudRate(baud);
    ktr::ExchangeOptions o;
    o.timeoutMs = timeoutMs;
    o.retries = retries;
    o.baud = baud;
    ktr::RtuExchange exchange(&port, o);
    std::thread end([&] { device(pty); });
    QElapsedTimer clock;
    clock.start();
    Outcome out{exchange.Transact(request), clock.elapsed()};
    end.join();
    return out;
}

const ktr::Bytes kRequest = Framed("01 03 00 28 00 01");
const ktr::Bytes kReply = Framed("01 03 02 00 FA");

TEST(RtuExchange, AShortReplyEndsAtTheGapNotAtTheTimeOut) {
    const Outcome o = Exchange(9600, kRequest, 3000, 0, [](const PtyPair& pty) {
        pty.Read(kRequest.size());
        pty.Write(Hex("01 03 02 00"));
    });
    EXPECT_EQ(o.result.status, ktr::ReplyStatus::ShortReply);
    EXPECT_EQ(o.result.reply, Hex("01 03 02 00"));
    EXPECT_LT(o.ms, 1500);
}

// A copy of an earlier reply that is whole before this request's reply could have crossed the line
// (7 bytes at 1200 bit/s take 58 ms) is set aside; the answer that follows is taken.
TEST(RtuExchange, ARepeatedEarlierReplyIsSetAside) {
    const ktr::Bytes stale = Framed("01 03 02 01 09");
    const Outcome o = Exchange(1200, kRequest, 2000, 0, [&](const PtyPair& pty) {
        pty.Read(kRequest.size());
        pty.Write(stale);
        Sleep(150);
        pty.Write(kReply);
    });
    EXPECT_EQ(o.result.status, ktr::ReplyStatus::Ok);
    EXPECT_EQ(o.result.reply, kReply);
    EXPECT_EQ(o.result.strayBytes, static_cast<int>(stale.size()));
}

TEST(RtuExchange, AFrameForAnotherRequestIsSetAsideAndNamedIfNothingElseComes) {
    const Outcome answered = Exchange(9600, kRequest, 2000, 0, [](const PtyPair& pty) {
        pty.Read(kRequest.size());
        Sleep(30);
        pty.Write(Framed("02 03 02 00 01"));
        Sleep(60);
        pty.Write(kReply);
    });
    EXPECT_EQ(answered.result.status, ktr::ReplyStatus::Ok);
    EXPECT_EQ(answered.result.reply, kReply);

    const Outcome alone = Exchange(9600, kRequest, 300, 0, [](const PtyPair& pty) {
        pty.Read(kRequest.size());
        Sleep(30);
        pty.Write(Framed("02 03 02 00 01"));
    });
    EXPECT_EQ(alone.result.status, ktr::ReplyStatus::WrongStation);
}

TEST(RtuExchange, RetriesAreBoundedAndAnExceptionIsNotRetried) {
    const Outcome silent =
        Exchange(9600, kRequest, 200, 2, [](const PtyPair& pty) { pty.Read(3 * 8, 1000); });
    EXPECT_EQ(silent.result.status, ktr::ReplyStatus::NoReply);
    EXPECT_EQ(silent.result.attempts, 3);
    EXPECT_GE(silent.ms, 600);
    EXPECT_LT(silent.ms, 600 + 500);

    const Outcome exception = Exchange(9600, kRequest, 1000, 2, [](const PtyPair& pty) {
        pty.Read(kRequest.size());
        Sleep(20);
        pty.Write(Framed("01 83 02"));
    });
    EXPECT_EQ(exception.result.status, ktr::ReplyStatus::Exception);
    EXPECT_EQ(exception.result.exceptionCode, 2);
    EXPECT_EQ(exception.result.attempts, 1);
}

// A device slower than the time-out: its late answer to the temperatures must not become the answer
// to the resistances, which has the same shape. The retry of one request still takes it.
TEST(RtuExchange, ALateAnswerIsNeverTakenForADifferentRequest) {
    const ktr::Bytes temps = Framed("01 03 00 28 00 01");
    const ktr::Bytes ohms = Framed("01 03 00 50 00 01");
    const ktr::Bytes tempsReply = Framed("01 03 02 00 FA");
    const ktr::Bytes ohmsReply = Framed("01 03 02 27 10");
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    QSerialPort port;
    port.setPortName(pty.SlavePath());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    ktr::ExchangeOptions o;
    o.timeoutMs = 300;
    o.retries = 0;
    ktr::RtuExchange exchange(&port, o);
    std::thread device([&] {
        pty.Read(temps.size());
        Sleep(450);  // 150 ms after the time-out
        pty.Write(tempsReply);
        pty.Read(ohms.size(), 3000);
        Sleep(20);
        pty.Write(ohmsReply);
    });
    EXPECT_EQ(exchange.Transact(temps).status, ktr::ReplyStatus::NoReply);
    const ktr::ExchangeResult next = exchange.Transact(ohms);
    device.join();
    EXPECT_EQ(next.status, ktr::ReplyStatus::Ok);
    EXPECT_EQ(next.reply, ohmsReply);
    EXPECT_EQ(next.strayBytes, static_cast<int>(tempsReply.size()));

    // Once with one retry: the late answer lands in the retry of the same request and is its answer.
    o.retries = 1;
    exchange.SetOptions(o);
    std::thread slow([&] {
        pty.Read(temps.size());
        Sleep(450);
        pty.Write(tempsReply);
    });
    const ktr::ExchangeResult retried = exchange.Transact(temps);
    slow.join();
    EXPECT_EQ(retried.status, ktr::ReplyStatus::Ok);
    EXPECT_EQ(retried.reply, tempsReply);
    EXPECT_EQ(retried.attempts, 2);
}

}  // namespace
