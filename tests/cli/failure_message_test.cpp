// How the command line tells a failed exchange: one exit status and kind per outcome, and one line
// that names what came back for which request, quoting a bounded number of bytes.
#include <gtest/gtest.h>

#include <string>

#include "../support/verdict_cases.h"
#include "cli/exit_codes.h"
#include "cli/session.h"

namespace {

using ktr::Outcome;
using verdict_cases::Frame;
using verdict_cases::Raw;

// Builds an exchange result by hand, with no line involved. Only the outcome, reply, byte count,
// attempts and, for BadFrame, the fault are filled in; a test sets other details such as the
// exception code or mismatch kind itself. The default of 2 attempts is what the "(2 attempts)" in
// the expected lines comes from.
ktr::ExchangeResult Result(Outcome outcome, ktr::Bytes reply, int attempts = 2) {
    ktr::ExchangeResult r;
    r.outcome = outcome;
    r.verdict.outcome = outcome;
    // Why bytes are no frame is the judge's to say, as the exchange asks it.
    if (outcome == Outcome::BadFrame)
        r.verdict.fault = ktr::Judge(Frame(verdict_cases::kReadTemps), reply).fault;
    // The size has to be read before the next line moves the bytes out of `reply`.
    r.receivedBytes = reply.size();
    r.reply = std::move(reply);
    r.attempts = attempts;
    return r;
}

TEST(FailureMessage, EachOutcomeHasItsExitStatusAndItsLine) {
    const ktr::Bytes request = Frame(verdict_cases::kReadTemps);
    const std::string req = ktr::GetHEXString(request);

    ktr::ExchangeResult exception = Result(Outcome::Exception, Frame("01 83 02"), 1);
    exception.verdict.exceptionCode = 2;
    ktr::ExchangeResult station = Result(Outcome::Mismatch, Frame("02 03 02 00 01"));
    station.verdict.mismatch = ktr::MismatchKind::Station;
    station.verdict.got = 2;
    station.verdict.expected = 1;
    // The reply's third byte announces 2 data bytes where the request asked for 16; both numbers
    // must show up in the message.
    ktr::ExchangeResult count = Result(Outcome::Mismatch, Frame("01 03 02 00 01"));
    count.verdict.mismatch = ktr::MismatchKind::ByteCount;
    count.verdict.got = 2;
    count.verdict.expected = 16;
    // An echo mismatch gets no got or expected value, and its expected line quotes none.
    ktr::ExchangeResult echo = Result(Outcome::Mismatch, Frame("01 06 01 F4 00 0B"));
    echo.verdict.mismatch = ktr::MismatchKind::Echo;
    ktr::ExchangeResult lost = Result(Outcome::LineLost, {}, 1);
    lost.lineError = "the line closed: gone";

    struct Case {
        const char* name;
        ktr::ExchangeResult result;
        int exitCode;
        // Searched for as a part of the message, so an entry may stop early: "exception 02 ("
        // leaves the wording after the bracket open.
        std::string message;
    };
    // In the fragment, the third byte 10 is hex for 16 data bytes; with 3 bytes before them and 2
    // of CRC a whole reply is 21, of which 5 came. A single byte holds no count yet, so that line
    // gives no total.
    const Case cases[] = {
        {"no reply", Result(Outcome::NoReply, {}), cli::kExitNoReply,
         "no reply to " + req +
             " within 300 ms (2 attempts): check the station address (-a), the baud "
             "rate and parity (-b, -P), or allow more time (-t)"},
        {"fragment", Result(Outcome::BadFrame, Raw("01 03 10 00 FD")), cli::kExitBadReply,
         "short reply (5 of 21 bytes) to " + req + ": 01 03 10 00 FD (2 attempts)"},
        {"one byte", Result(Outcome::BadFrame, Raw("01")), cli::kExitBadReply, "short reply to " + req},
        {"bad CRC", Result(Outcome::BadFrame, Raw("01 03 02 00 FA 00 00")), cli::kExitBadReply,
         "bad CRC to " + req},
        {"longer than its count", Result(Outcome::BadFrame, Frame("01 03 02 00 FA 11 22")),
         cli::kExitBadReply, "reply longer than its byte count to " + req},
        {"exception", exception, cli::kExitException, "exception 02 ("},
        {"station", station, cli::kExitBadReply, "reply from another station (02, asked 01) to " + req},
        {"byte count", count, cli::kExitBadReply, "reply with a wrong byte count (2, asked 16)"},
        {"echo", echo, cli::kExitBadReply, "write reply does not echo the write"},
        {"line lost", lost, cli::kExitPort, "line lost during " + req + ": the line closed: gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The status follows from the outcome alone, so the three mismatch cases share one.
        EXPECT_EQ(cli::ViewOf(c.result.outcome).exitCode, c.exitCode);
        const std::string message = cli::FailureMessage(c.result, request, 300);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // Stands outside the table because only its exit status is checked, not a message.
    EXPECT_EQ(cli::ViewOf(Outcome::NotKept).exitCode, cli::kExitVerify);
}

// Garbled bytes to station 0, which every unit answers, look like several units at once; the same bytes
// to one station are a bad CRC and nothing more.
TEST(FailureMessage, SeveralUnitsAtStationZeroAreToldHowToReachOne) {
    // The count byte 02 fits the length, 3 + 2 + 2 = 7 bytes, so the CRC is what fails.
    const ktr::Bytes garbled = Raw("03 03 02 0B CC FF C7");
    const char* hint =
        "several units answered at once: give the station with -a, or find them with scan "
        "--stations";
    for (const char* request : {"00 03 00 28 00 01", "01 03 00 28 00 01"}) {
        SCOPED_TRACE(request);
        ktr::ExchangeResult r = Result(Outcome::BadFrame, garbled);
        // Result judged the bytes against kReadTemps; the verdict must come from the request of
        // this round.
        r.verdict = ktr::Judge(Frame(request), garbled);
        const std::string message = cli::FailureMessage(r, Frame(request), 300);
        EXPECT_NE(message.find("bad CRC to "), std::string::npos) << message;
        // The second character of the request is the station's low digit: the hint must be there
        // for "00" and absent for "01".
        EXPECT_EQ(message.find(hint) != std::string::npos, request[1] == '0') << message;
    }
}

// A flood is quoted by its first bytes and its count, never in full.
TEST(FailureMessage, QuotesAtMostItsBoundOfBytes) {
    ktr::ExchangeResult flood = Result(Outcome::BadFrame, ktr::Bytes(ktr::kMaxKeptBytes, 0x55));
    // Set by hand, since Result counts only the bytes kept; the message must tell the total
    // received.
    flood.receivedBytes = 12'345'678;
    const std::string message = cli::FailureMessage(flood, Frame(verdict_cases::kReadTemps), 300);
    const std::string count = "(" + std::to_string(ktr::kMaxQuotedBytes) + " of 12345678 bytes)";
    EXPECT_NE(message.find(count), std::string::npos) << message;
    // A quoted byte takes three characters, two hex digits and a space; the 200 leaves room for
    // the request and the wording.
    EXPECT_LT(message.size(), 3 * ktr::kMaxQuotedBytes + 200) << message;
}

}  // namespace
