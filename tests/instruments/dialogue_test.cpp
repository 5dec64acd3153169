/*
 * Checks the way from an action to the text sent and from a reply back to a value or a fault, all
 * without a port. Compose makes requests from a profile and an action, and Interpret judges a
 * reply by the profile and the request that asked for it. LineSplitter cuts incoming bytes into
 * the lines that such replies are. The last test covers the text by which a user names a profile,
 * a port and a baud rate. Most cases stand in tables, with the built-in profiles as the samples.
 */
#include "instruments/dialogue.h"

#include <gtest/gtest.h>

#include <cmath>

#include "instruments/instrument_target.h"

namespace {

using ins::Action;
using ins::Fault;
using ins::Kind;

// The name must be that of a built-in source: BuiltIn gives nothing for an unknown one, and the
// result is dereferenced unchecked.
ins::Profile Source(const char* name) {
    return *ins::BuiltIn(name, Kind::Source);
}

// Checks the fault itself, so a test of a refusal can call this and drop the result. By default
// the action must be accepted.
std::vector<ins::Request> Requests(const ins::Profile& p, Action a, double value = 0,
                                   Fault expect = Fault::None) {
    std::vector<ins::Request> r;
    EXPECT_EQ(ins::Compose(p, a, value, r), expect);
    return r;
}

// The built-in command sets' bytes on the line, as their tables give them.
TEST(InstrumentDialogue, TheBuiltInsCommandsOnTheLine) {
    // The sent text includes the profile's terminator, CR for ascii and LF for scpi. A set point
    // goes out with two decimals, so 37.5 becomes "37.50". Where answered is false, no reply is to
    // be waited for.
    struct Case {
        const char* profile;
        Kind kind;
        Action action;
        double value;
        const char* sent;
        bool answered;
    } cases[] = {
        {"ascii", Kind::Source, Action::Set, 37.5, "s=37.50\r", false},
        {"ascii", Kind::Source, Action::ReadSetPoint, 0, "s\r", true},
        {"ascii", Kind::Source, Action::ReadTemperature, 0, "t\r", true},
        {"ascii", Kind::Source, Action::Identity, 0, "*ver\r", true},
        {"ascii", Kind::Source, Action::Init, 0, "u=c\r", false},
        {"scpi", Kind::Source, Action::Set, -5, "SOUR:TEMP -5.00\n", false},
        {"scpi", Kind::Source, Action::ReadSetPoint, 0, "SOUR:TEMP?\n", true},
        {"scpi", Kind::Source, Action::ReadTemperature, 0, "MEAS:TEMP?\n", true},
        {"scpi", Kind::Source, Action::Identity, 0, "*IDN?\n", true},
        {"scpi", Kind::Reference, Action::ReadReference, 0, "MEAS:TEMP?\n", true},
        {"scpi", Kind::Reference, Action::Identity, 0, "*IDN?\n", true},
    };
    for (const Case& c : cases) {
        const auto r = Requests(*ins::BuiltIn(c.profile, c.kind), c.action, c.value);
        ASSERT_EQ(r.size(), 1u) << c.sent;
        EXPECT_EQ(r[0].text, c.sent);
        EXPECT_EQ(r[0].answered, c.answered) << c.sent;
    }
    // A profile without init commands gives an empty list and Fault::None; having nothing to send
    // is not the same as NotSupported.
    EXPECT_TRUE(Requests(Source("scpi"), Action::Init).empty());
}

TEST(InstrumentDialogue, RepliesBecomeValuesOrTypedFaults) {
    // A reply of nullopt means that nothing came. "36.98" is garbage to ascii, whose pattern wants
    // "t:" and "C" around the number, while scpi takes a bare number. "-300" is a well-formed
    // number but lies below absolute zero, and is garbage too.
    struct Case {
        const char* profile;
        Kind kind;
        Action action;
        std::optional<std::string> reply;
        Fault fault;
        double value;
    } cases[] = {
        {"ascii", Kind::Source, Action::ReadSetPoint, "set: 37.50 C", Fault::None, 37.5},
        {"ascii", Kind::Source, Action::ReadTemperature, "t: 36.98 C", Fault::None, 36.98},
        {"ascii", Kind::Source, Action::ReadTemperature, "36.98", Fault::Garbage, 0},
        {"ascii", Kind::Source, Action::ReadTemperature, std::nullopt, Fault::Silent, 0},
        {"scpi", Kind::Source, Action::ReadTemperature, "2.498E+01", Fault::None, 24.98},
        {"scpi", Kind::Source, Action::ReadTemperature, "\x7f\x01?", Fault::Garbage, 0},
        {"scpi", Kind::Source, Action::ReadTemperature, "-300", Fault::Garbage, 0},
        {"scpi", Kind::Reference, Action::ReadReference, "25.013", Fault::None, 25.013},
        {"scpi", Kind::Reference, Action::ReadReference, std::nullopt, Fault::Silent, 0},
    };
    for (const Case& c : cases) {
        const ins::Profile p = *ins::BuiltIn(c.profile, c.kind);
        const auto r = Requests(p, c.action);
        ASSERT_EQ(r.size(), 1u);
        const ins::Answer a = ins::Interpret(p, r[0], c.reply);
        EXPECT_EQ(a.fault, c.fault) << c.reply.value_or("(silence)");
        if (c.fault == Fault::None) {
            EXPECT_DOUBLE_EQ(a.valueC, c.value);
        }
        // The unusable reply is kept as it came, control characters included, so that it can be
        // shown.
        if (c.fault == Fault::Garbage) {
            EXPECT_EQ(a.text, *c.reply);
        }
    }
    const ins::Profile scpi = Source("scpi");
    const auto id = Requests(scpi, Action::Identity);
    EXPECT_EQ(ins::Interpret(scpi, id[0], std::string("SIM,BLOCK,1,1.0")).text, "SIM,BLOCK,1,1.0");
}

// The ends of the range belong to it: 200.0 is accepted and 200.01 is not. NaN needs its own row
// because it compares false with either limit, so a plain check for too low or too high would let
// it through.
TEST(InstrumentDialogue, WhatAProfileCannotDoIsRefusedBeforeAnythingIsSent) {
    Requests(Source("ascii"), Action::Set, 200.01, Fault::OutOfLimits);
    Requests(Source("ascii"), Action::Set, -50.01, Fault::OutOfLimits);
    Requests(Source("ascii"), Action::Set, std::nan(""), Fault::OutOfLimits);
    EXPECT_EQ(Requests(Source("ascii"), Action::Set, 200.0).size(), 1u);
    Requests(Source("ascii"), Action::Stability, 0, Fault::NotSupported);
    Requests(Source("scpi"), Action::ReadReference, 0, Fault::NotSupported);
    Requests(*ins::BuiltIn("scpi", Kind::Reference), Action::Set, 25, Fault::NotSupported);
    for (Fault f : {Fault::Silent, Fault::Garbage, Fault::OutOfLimits, Fault::NotSettled, Fault::NeverStable,
                    Fault::PortFailed, Fault::NotSupported})
        EXPECT_NE(ins::FaultText(f), ins::FaultText(Fault::None)) << ins::FaultKey(f);
}

// The terminator may be split between reads: after ".00 C\r" there is no line yet, and the "\n" of
// the next read completes it. The "x" behind the second line stays as the start of a third.
TEST(InstrumentDialogue, LinesAreSplitAtTheTerminatorAndBounded) {
    ins::LineSplitter s("\r\n");
    s.Feed("t: 25");
    EXPECT_FALSE(s.Next());
    s.Feed(".00 C\r");
    EXPECT_FALSE(s.Next());
    s.Feed("\nset: 1 C\r\nx");
    EXPECT_EQ(s.Next(), "t: 25.00 C");
    EXPECT_EQ(s.Next(), "set: 1 C");
    EXPECT_FALSE(s.Next());
    EXPECT_FALSE(s.Overflowed());
    s.Feed(std::string(ins::LineSplitter::kMaxLine + 10, 'x'));
    EXPECT_TRUE(s.Overflowed());
    // Clear must drop the kept bytes as well as the overflow mark, or "ok" would come out behind a
    // run of x.
    s.Clear();
    s.Feed("ok\r\n");
    EXPECT_FALSE(s.Overflowed());
    EXPECT_EQ(s.Next(), "ok");
}

TEST(InstrumentTarget, ProfileColonPortAtBaud) {
    // The profile may hold a colon itself, as in "C:\lab\bath.json:com12@19200", so the split
    // cannot be at the first one. A COM name comes back in capitals, and a missing baud rate stays
    // empty rather than becoming a default.
    struct Case {
        const char* text;
        const char* profile;
        bool builtIn;
        const char* port;
        std::optional<int> baud;
    } good[] = {
        {"ascii:COM7@2400", "ascii", true, "COM7", 2400},
        {"scpi:/dev/ttyUSB2", "scpi", true, "/dev/ttyUSB2", std::nullopt},
        {"./block.json:COM8", "./block.json", false, "COM8", std::nullopt},
        {"C:\\lab\\bath.json:com12@19200", "C:\\lab\\bath.json", false, "COM12", 19200},
        {"bath.json:/dev/serial/by-id/usb-FTDI_1-if00", "bath.json", false,
         "/dev/serial/by-id/usb-FTDI_1-if00", std::nullopt},
    };
    for (const Case& c : good) {
        std::string error;
        const auto target = ins::ParseInstrumentTarget(c.text, error);
        ASSERT_TRUE(target) << c.text << ": " << error;
        EXPECT_EQ(target->profile, c.profile);
        EXPECT_EQ(target->builtIn, c.builtIn);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->baud, c.baud);
    }
    // The reason is a part of the message, not the whole. Each refusal must also show the expected
    // form, PROFILE:PORT[@BAUD].
    struct Bad {
        const char* text;
        const char* reason;
    } bad[] = {
        {"ascii", "no port"},
        {"ascii:", "no port"},
        {":COM1", "no profile"},
        {"ascii:COM7@", "the baud rate '' is no whole number"},
        {"ascii:COM7@fast", "the baud rate 'fast' is no whole number"},
        {"ascii:COM7@10", "the baud rate 10 lies outside"},
        {"ascii:ttyUSB0", "the port 'ttyUSB0' is neither COMn nor a device path"},
        {"ascii:COM0", "neither COMn"},
        {"fluke:COM3", "no command set 'fluke' (ascii, scpi, or a profile file's path)"},
    };
    for (const Bad& b : bad) {
        std::string error;
        EXPECT_FALSE(ins::ParseInstrumentTarget(b.text, error)) << b.text;
        EXPECT_NE(error.find(b.reason), std::string::npos) << b.text << ": " << error;
        EXPECT_NE(error.find("PROFILE:PORT[@BAUD]"), std::string::npos) << error;
    }
}

}  // namespace
