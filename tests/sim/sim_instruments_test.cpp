// The simulator's dry block drives its units' bath: every unit on the line follows the block, each
// sensor with its own lag.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include "sim_fixture.h"

namespace sim_test {
namespace {

std::string Text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
Bytes BytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class SimInstruments : public SimLine {
  protected:
    // Puts the block's SCPI line on port 7, beside the unit line that Launch opens on port 1. With
    // a slew of 600 °C per minute the block moves 10 °C a second, so a step from 20 to 40 takes
    // about 2 s. The caller's args come last.
    void Start(const QStringList& args) {
        Launch(QStringList{"--source", dir.Link(7), "--source-proto", "scpi", "--source-slew", "600",
                           "--source-tau", "0", "--bath", "20"} +
               args);
        QElapsedTimer t;
        // Launch waits only for the unit line, so the block's link gets up to 5 s of its own; if
        // it never appears, the Open below fails.
        t.start();
        while (!QFile::exists(dir.Link(7)) && t.elapsed() < 5000) QThread::msleep(10);
        ASSERT_TRUE(block.Open(dir.Link(7), 9600));
    }
    double Block() { return std::stod(Text(block.Ask(BytesOf("MEAS:TEMP?\n")))); }
    // CH1's fine temperature (0.01 degC) of the unit at address.
    double Unit(std::uint8_t address = 1) {
        const Bytes reply = client.Ask(ktr::CloseFrame(Bytes{address, 0x03, 0x00, 0x3C, 0x00, 0x01}));
        // A reading spans -327.68 to 327.67, so -1000 can't be mistaken for one.
        if (reply.size() < 7) return -1000;
        // The register comes high byte first, and the cast restores its sign: 0F A0 is 4000, so
        // 40.0; FF 85 is -123, so -1.23.
        return static_cast<std::int16_t>(reply[3] << 8 | reply[4]) / 100.0;
    }

    LineClient block;
};

TEST_F(SimInstruments, EveryUnitFollowsTheBlock) {
    Start({"--stations", "1-2"});
    EXPECT_DOUBLE_EQ(Unit(1), 20.0);
    ASSERT_TRUE(block.Send(BytesOf("SOUR:TEMP 40\n")));
    QElapsedTimer t;
    t.start();
    while (Block() < 39.99 && t.elapsed() < 5000) QThread::msleep(50);
    // The loop ends at 39.99 already; the pause lets the block finish and the units take over
    // exactly 40.
    QThread::msleep(300);
    EXPECT_DOUBLE_EQ(Unit(1), 40.0);
    EXPECT_DOUBLE_EQ(Unit(2), 40.0);
}

TEST_F(SimInstruments, TheSensorsLagTheBlock) {
    Start({"--lag", "3"});
    ASSERT_TRUE(block.Send(BytesOf("SOUR:TEMP 40\n")));
    QElapsedTimer t;
    t.start();
    while (Block() < 39.99 && t.elapsed() < 5000) QThread::msleep(20);
    const double early = Unit();
    // A 2 s ramp of 10 °C/s seen through a 3 s lag leaves the sensor near 25.4, well inside both
    // bounds; 1.5 s later it is near 31.
    EXPECT_LT(early, 35.0) << "a sensor of 3 s lag is not there yet";
    EXPECT_GT(early, 20.0);
    QThread::msleep(1500);
    const double later = Unit();
    EXPECT_GT(later, early);
    EXPECT_LT(later, 40.0);
}

// The log gets each instrument command beside the line's frames, in the order they came.
TEST_F(SimInstruments, TheLogHoldsEachInstrumentCommandAsItCame) {
    const QString log = LogPath();
    Start({});
    ASSERT_GT(Block(), 19.0);
    Unit();
    ASSERT_TRUE(block.Send(BytesOf("SOUR:TEMP 30\n")));
    Block();
    QString text;
    QElapsedTimer t;
    t.start();
    // Counts line ends rather than text, so a half-written last line keeps the loop reading. Five
    // are due: one for each of the three block commands, whose answers are not logged, and an RX
    // and a TX for the unit's read.
    while (t.elapsed() < 5000 && text.count('\n') < 5) {
        QThread::msleep(20);
        QFile f(log);
        text = f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << text.toStdString();
    EXPECT_EQ(lines[0], "SOURCE MEAS:TEMP?");
    EXPECT_TRUE(lines[1].startsWith("RX 01 03 00 3C")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("TX 01 03 02")) << lines[2].toStdString();
    EXPECT_EQ(lines[3], "SOURCE SOUR:TEMP 30");
    EXPECT_EQ(lines[4], "SOURCE MEAS:TEMP?");
}

}  // namespace
}  // namespace sim_test
