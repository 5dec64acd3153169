// mbpoll, a Modbus master built on libmodbus, against the simulator: the check that the simulator
// speaks Modbus RTU as other programs do. -0 makes -r the register number itself (mbpoll counts from 1
// otherwise); -P none states the simulator's line, although mbpoll's default even parity would pass
// too, since the pty drops PARENB without an error.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "sim_fixture.h"

using namespace sim_test;

namespace {

class SimMbpoll : public SimLine {
  protected:
    void SetUp() override {
        mbpoll = QStandardPaths::findExecutable("mbpoll");
        if (mbpoll.isEmpty()) GTEST_SKIP() << "mbpoll is not installed";
    }

    // mbpoll -m rtu at 9600 8N1 on holding registers, 0-based, one poll; writes when values are given.
    QString Run(const QStringList& args, int& exitCode, const QStringList& values = {}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(mbpoll, QStringList{"-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-t", "4", "-0", "-1",
                                    "-o", "2"} +
                            args + QStringList{Link()} + values);
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
        }
        exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromUtf8(p.readAll());
    }

    QString mbpoll;
};

TEST_F(SimMbpoll, ReadsTheChannelsAndWritesAnOffset) {
    const QMap<int, int> bank = SimProcess::DumpBank({"--noise", "0"});
    Launch();
    client.Close();
    int rc = -1;
    QString out = Run({"-r", "40", "-c", "8"}, rc);
    ASSERT_EQ(rc, 0) << out.toStdString();
    for (int reg = 40; reg < 48; ++reg)
        EXPECT_TRUE(out.contains(QStringLiteral("[%1]: \t%2").arg(reg).arg(bank[reg])))
            << reg << out.toStdString();

    // With -t 4 mbpoll takes values as unsigned 16-bit: 65413 is the offset -1.23 °C.
    out = Run({"-r", "500"}, rc, {"65413"});  // function 06
    EXPECT_EQ(rc, 0) << out.toStdString();
    out = Run({"-r", "506"}, rc, {"150", "65413"});  // function 16
    EXPECT_EQ(rc, 0) << out.toStdString();
    out = Run({"-r", "500", "-c", "8"}, rc);
    ASSERT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[500]: \t65413 (-123)")) << out.toStdString();
    EXPECT_TRUE(out.contains("[506]: \t150")) << out.toStdString();
    EXPECT_TRUE(out.contains("[507]: \t65413 (-123)")) << out.toStdString();

    const QStringList log = LogLines(LogPath());
    EXPECT_TRUE(log.contains("RX 01 03 00 28 00 08 C4 04")) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QRegularExpression("^RX 01 06 01 F4 FF 85 [0-9A-F]{2} [0-9A-F]{2}$")).size(), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QRegularExpression("^RX 01 10 01 FA 00 02 04 00 96 FF 85 [0-9A-F]{2} [0-9A-F]{2}$"))
                  .size(),
              1)
        << log.join('\n').toStdString();
}

}  // namespace
