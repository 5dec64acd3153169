// The tool's instrument line against the simulator's dry block and reference on real pseudo-terminals:
// set, read back and identity in both command sets, and each fault told as its own kind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "serial/instrument_line.h"
#include "sim_process.h"

namespace {

using ins::Action;
using ins::Fault;

// Carries out one action on the line and waits for its answer in the event loop.
ins::Answer Do(ktr::InstrumentLine& line, Action action, double value = 0) {
    std::optional<ins::Answer> answer;
    line.Do(action, value, [&](const ins::Answer& a) { answer = a; });
    QElapsedTimer t;
    t.start();
    while (!answer && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return answer.value_or(ins::Answer{Fault::None, -999, "(no answer came)", false});
}

class InstrumentSim : public ::testing::Test {
  protected:
    // The simulator with its units on COM1, its source on COM7 and its reference on COM8.
    void Start(const QStringList& args) {
        ASSERT_TRUE(sim.Start(
            dir.Link(1),
            QStringList{"--noise", "0", "--source", dir.Link(7), "--reference", dir.Link(8)} + args));
        QElapsedTimer t;
        t.start();
        while (!(QFile::exists(dir.Link(7)) && QFile::exists(dir.Link(8))) && t.elapsed() < 5000)
            QThread::msleep(10);
    }
    std::unique_ptr<ktr::InstrumentLine> Open(const std::string& targetText, ins::Kind kind) {
        std::string error;
        const auto target = ins::ParseInstrumentTarget(targetText, error);
        EXPECT_TRUE(target) << error;
        if (!target) return nullptr;
        const auto profile = ktr::LoadProfile(*target, kind, error);
        EXPECT_TRUE(profile) << error;
        if (!profile) return nullptr;
        auto line = std::make_unique<ktr::InstrumentLine>(*profile);
        EXPECT_TRUE(line->Open(target->port, error)) << error;
        return line;
    }

    PortDir dir;
    SimProcess sim;
};

// Both command sets: the identity, a set point read back, the block on its way to it.
TEST_F(InstrumentSim, SetReadBackAndIdentityInBothCommandSets) {
    struct Case {
        const char* proto;
        const char* target;
        const char* identity;
    } cases[] = {{"ascii", "ascii:COM7", "KTR-SIM DRY BLOCK 1.0"},
                 {"scpi", "scpi:COM7", "KTR-SIM,DRY-BLOCK,0001,1.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proto);
        Start({"--source-proto", c.proto, "--bath", "20", "--source-slew", "600", "--source-tau", "0.5"});
        auto source = Open(c.target, ins::Kind::Source);
        ASSERT_TRUE(source);
        const ins::Answer id = Do(*source, Action::Identity);
        EXPECT_EQ(id.fault, Fault::None);
        EXPECT_EQ(id.text, c.identity);
        EXPECT_EQ(Do(*source, Action::Set, 30.5).fault, Fault::None);
        const ins::Answer sp = Do(*source, Action::ReadSetPoint);
        EXPECT_EQ(sp.fault, Fault::None);
        EXPECT_DOUBLE_EQ(sp.valueC, 30.5);
        // 10 degC at 600 degC/min and a half-second time constant: there within a few seconds.
        QElapsedTimer t;
        t.start();
        double block = 0;
        while (t.elapsed() < 8000) {
            const ins::Answer a = Do(*source, Action::ReadTemperature);
            ASSERT_EQ(a.fault, Fault::None) << a.text;
            block = a.valueC;
            if (std::abs(block - 30.5) < 0.02) break;
            QThread::msleep(100);
        }
        EXPECT_NEAR(block, 30.5, 0.02);
        EXPECT_EQ(Do(*source, Action::Set, 250).fault, Fault::OutOfLimits);
        source.reset();
        sim.Stop();
    }
}

// The reference reads the block, offset and all; the units on the line follow it as their bath.
TEST_F(InstrumentSim, TheReferenceReadsTheBlockWithItsOffset) {
    Start({"--bath", "40", "--reference-offset", "0.25"});
    auto reference = Open("scpi:COM8", ins::Kind::Reference);
    ASSERT_TRUE(reference);
    const ins::Answer id = Do(*reference, Action::Identity);
    EXPECT_EQ(id.text, "KTR-SIM,REFERENCE,0002,1.0");
    const ins::Answer r = Do(*reference, Action::ReadReference);
    EXPECT_EQ(r.fault, Fault::None);
    EXPECT_NEAR(r.valueC, 40.25, 1e-6);
}

TEST_F(InstrumentSim, EachFaultIsToldAsItsOwnKind) {
    QTemporaryDir tmp;
    const QString wrongReplies = tmp.filePath("wrong.json");
    {
        // A profile whose reply patterns are not what the instrument says: garbage.
        QFile f(wrongReplies);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"name": "other", "kind": "reference", "line": {"baud": 9600}, "commandEnd": "\n",
                    "replyEnd": "\n", "identity": {"command": "*IDN?", "reply": "ID {s}"},
                    "readTemperature": {"command": "MEAS:TEMP?", "reply": "T={t}"}})");
    }
    Start({"--source-silent"});
    auto source = Open("ascii:COM7", ins::Kind::Source);
    ASSERT_TRUE(source);
    EXPECT_EQ(Do(*source, Action::Identity).fault, Fault::Silent);
    EXPECT_EQ(Do(*source, Action::ReadTemperature).fault, Fault::Silent);

    auto garbled = Open(wrongReplies.toStdString() + ":COM8", ins::Kind::Reference);
    ASSERT_TRUE(garbled);
    const ins::Answer g = Do(*garbled, Action::ReadReference);
    EXPECT_EQ(g.fault, Fault::Garbage);
    EXPECT_EQ(g.text, "25.0000");
    garbled.reset();

    // The reference at a rate it does not run at hears nothing it understands.
    auto wrongRate = Open("scpi:COM8@2400", ins::Kind::Reference);
    ASSERT_TRUE(wrongRate);
    EXPECT_EQ(Do(*wrongRate, Action::ReadReference).fault, Fault::Silent);
    wrongRate.reset();
    source.reset();
    sim.Stop();

    Start({"--reference-silent"});
    auto reference = Open("scpi:COM8", ins::Kind::Reference);
    ASSERT_TRUE(reference);
    EXPECT_EQ(Do(*reference, Action::ReadReference).fault, Fault::Silent);
    auto answering = Open("ascii:COM7", ins::Kind::Source);
    ASSERT_TRUE(answering);
    EXPECT_EQ(Do(*answering, Action::ReadTemperature).fault, Fault::None);
}

// A source that rings past its set point, and one that never holds it.
TEST_F(InstrumentSim, AnOvershootAndAnUnsettledBlock) {
    struct Case {
        const char* fault;
        bool overshoots;
        bool holds;
    } cases[] = {{"--source-overshoot", true, true}, {"--source-unsettled", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Start({c.fault, "--source-proto", "scpi", "--bath", "20", "--source-slew", "600", "--source-tau",
               "0.3"});
        auto source = Open("scpi:COM7", ins::Kind::Source);
        ASSERT_TRUE(source);
        ASSERT_EQ(Do(*source, Action::Set, 30).fault, Fault::None);
        double highest = 0;
        double lastFar = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 6000) {
            const ins::Answer a = Do(*source, Action::ReadTemperature);
            ASSERT_EQ(a.fault, Fault::None) << t.elapsed() << " ms: " << a.text;
            highest = std::max(highest, a.valueC);
            if (std::abs(a.valueC - 30) > 0.1) lastFar = t.elapsed();
            QThread::msleep(50);
        }
        if (c.overshoots) {
            EXPECT_GT(highest, 30.5);
        }
        if (c.holds) {
            EXPECT_LT(lastFar, 4000) << "rings for too long";
        } else {
            EXPECT_GT(lastFar, 5000) << "the block settled";
        }
        source.reset();
        sim.Stop();
    }
}

// A target whose port is not there, and a profile file that is not there, are refused with the name.
TEST_F(InstrumentSim, MissingPortsAndProfilesAreToldByName) {
    std::string error;
    const auto target = ins::ParseInstrumentTarget("./no-such-profile.json:COM9", error);
    ASSERT_TRUE(target);
    EXPECT_FALSE(ktr::LoadProfile(*target, ins::Kind::Source, error));
    EXPECT_NE(error.find("./no-such-profile.json"), std::string::npos) << error;
    ktr::InstrumentLine line(*ins::BuiltIn("scpi", ins::Kind::Source));
    EXPECT_FALSE(line.Open("COM9", error));
    EXPECT_NE(error.find("COM9"), std::string::npos) << error;
    EXPECT_EQ(Do(line, Action::ReadTemperature).fault, Fault::PortFailed);
    EXPECT_FALSE(line.Open("COMX", error));
    EXPECT_NE(error.find("bad port 'COMX'"), std::string::npos) << error;
}

}  // namespace
