// The simulator's command line: values after "=" or as the next argument, refusals, and --help as
// the list of faults that the manual page must also describe.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include "sim_process.h"

namespace {

struct SimRun {
    // -1 when the process did not exit normally, so a crash can't pass for the 0 or 2 that the
    // tests expect.
    int exitCode;
    QString out;
    QString err;
};

// Waits up to 10 s for the simulator to end by itself, so args need something like --dump or
// --help that makes it finish; without one it would go on serving its line.
SimRun RunSim(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KTR5160_SIM_PATH), args);
    EXPECT_TRUE(p.waitForFinished(10000)) << args.join(' ').toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

TEST(SimOptions, ValueAfterEqualsSignOrAsTheNextArgument) {
    const QMap<int, int> spaced =
        SimProcess::DumpBank({"--address", "7", "--set", "0x01F4=-150", "--stop", "2"});
    // Only the first "=" parts option from value: --set=0x01F4=-150 gives --set the value
    // 0x01F4=-150, the same text the spaced form passes as its own argument.
    const QMap<int, int> joined = SimProcess::DumpBank({"--address=7", "--set=0x01F4=-150", "--stop=2"});
    // Two failed dumps would both be empty and compare equal, so this comes before the comparison.
    ASSERT_FALSE(joined.isEmpty());
    EXPECT_EQ(joined, spaced);
    EXPECT_EQ(joined.value(0x0001), 7);
    // The dump shows a register as unsigned 16-bit: -150 is 65536 - 150 = 65386, or 0xFF6A.
    EXPECT_EQ(joined.value(0x01F4), 0xFF6A);
    EXPECT_EQ(joined.value(0x0008), 2);
}

TEST(SimOptions, LinkAfterEqualsSign) {
    PortDir dir;
    QProcess p;
    // Without --dump the simulator keeps running, so the link can be watched until SIGTERM ends
    // it.
    p.start(QStringLiteral(KTR5160_SIM_PATH), {"--link=" + dir.Link(1), "--delay=100", "--bad-crc"});
    ASSERT_TRUE(p.waitForStarted(5000));
    // The process counts as started before it has made its link, so this polls for up to 5 s (100
    // times 50 ms).
    for (int i = 0; i < 100 && !QFileInfo(dir.Link(1)).isSymLink(); ++i) QThread::msleep(50);
    EXPECT_TRUE(QFileInfo(dir.Link(1)).isSymLink());
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    EXPECT_FALSE(QFileInfo(dir.Link(1)).isSymLink());
}

TEST(SimOptions, BadOptionsAreRefusedWithAReason) {
    // Every case carries --dump, so an option that is accepted by mistake ends the run at once
    // with a different exit code, instead of leaving a simulator running until RunSim times out.
    struct Case {
        QStringList args;
        const char* reason;
    } cases[] = {
        {{"--dump", "--bad-crc=1"}, "--bad-crc takes no value"},
        {{"--dump", "--split=abc"}, "fault split needs GAP_MS from 0 to 60000, got 'abc'"},
        {{"--dump", "--oversize", "251"}, "fault oversize needs N from 0 to 250, got '251'"},
        {{"--dump", "--delay"}, "missing value after --delay"},
        {{"--dump=1"}, "--dump takes no value"},
        {{"--dump", "--address="}, "bad option or value: --address "},
        {{"--dump", "--colour=red"}, "bad option or value: --colour red"},
        {{"--dump", "--baud", "12345"},
         "--baud 12345 is not a rate a client can select: one of 50 75 110 134 150 300 600 1200 1800 2400 "
         "4800 7200 9600 19200 38400 56000 57600 115200 230400 460800 921600"},
        {{"--dump", "--baud=43000"},
         "--baud 43000 is not a rate a client can select: one of 50 75 110 134 150 "
         "300 600 1200 1800 2400 4800 7200 9600 19200 38400 56000 57600 115200 "
         "230400 460800 921600"},
        {{"--dump", "--spread-r", "60%"}, "--spread-r needs PCT from 0 to 50 (\"1%\" or \"1\"), got '60%'"},
        {{"--dump", "--spread-b=-1"}, "--spread-b needs PCT from 0 to 50 (\"1%\" or \"1\"), got '-1'"},
        {{"--dump", "--r25=9=10000"},
         "--r25 needs [CH=]OHMS, CH from 1 to 8 and OHMS from 1 to 4294967294, got '9=10000'"},
        {{"--dump", "--beta", "3=0"}, "--beta needs [CH=]K, CH from 1 to 8 and K from 1 to 65535, got '3=0'"},
        {{"--dump", "--lag", "-1"}, "--lag needs SECONDS from 0 to 86400, got '-1'"},
        {{"--dump", "--r0", "abc"}, "--r0 needs OHMS from 1 to 4294967294, got 'abc'"},
        {{"--dump", "--bath", "-273.15"}, "--bath needs CELSIUS from -273.14 to 327.67, got '-273.15'"},
        {{"--dump", "--source-proto", "modbus"}, "--source-proto needs ascii or scpi, got 'modbus'"},
        {{"--dump", "--source-slew", "0"}, "--source-slew needs C_PER_MIN from 0.01 to 1000, got '0'"},
        {{"--dump", "--source-tau=-1"}, "--source-tau needs SECONDS from 0 to 3600, got '-1'"},
        {{"--dump", "--reference-offset", "11"}, "--reference-offset needs CELSIUS from -10 to 10, got '11'"},
        {{"--dump", "--source-silent=1"}, "--source-silent takes no value"},
        {{"--dump", "--reference"}, "missing value after --reference"},
    };
    for (const Case& c : cases) {
        const SimRun run = RunSim(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args.join(' ').toStdString();
        // The newline after the reason pins the whole first line of stderr: extra words behind the
        // expected text fail too. The usage text may follow it.
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("ktr5160-sim: ") + c.reason + '\n'))
            << c.args.join(' ').toStdString() << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("usage: ktr5160-sim")) << run.err.toStdString();
    }
}

// Every fault option --help lists is accepted as it says and described in the manual page too.
TEST(SimOptions, HelpListsEveryFaultAndTheManualPageDescribesThem) {
    const SimRun run = RunSim({"--help"});
    ASSERT_EQ(run.exitCode, 0);
    // Takes what follows the "faults" heading. Without that heading the section is empty, nothing
    // is listed and the count at the end fails.
    const QString faults = run.out.section(QStringLiteral("\nfaults"), 1);
    // Matches an option indented by two spaces at the start of a line. The second capture is its
    // placeholder in capitals, such as " N", and stays empty for a fault that takes no value.
    const QRegularExpression option(QStringLiteral("^  --([a-z-]+)( [A-Z_]+)?"),
                                    QRegularExpression::MultilineOption);
    QFile man(QStringLiteral(KTR5160_SOURCE_DIR "/packaging/man/ktr5160-sim.1"));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(man.readAll());
    int listed = 0;
    for (auto it = option.globalMatch(faults); it.hasNext(); ++listed) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        QStringList args{"--dump", "--" + name};
        // 1 lies within the range of the faults that take a number, for example split's 0 to 60000
        // and oversize's 0 to 250.
        if (!m.captured(2).isEmpty()) args << QStringLiteral("1");
        EXPECT_EQ(RunSim(args).exitCode, 0) << args.join(' ').toStdString();
        // roff writes a hyphen in an option as "\-".
        QString escaped = QStringLiteral("\\-\\-") + name;
        // The lookbehind picks only hyphens that follow a letter, so the two leading ones, already
        // escaped, are not escaped twice: bad-crc ends up as \-\-bad\-crc.
        escaped.replace(QRegularExpression(QStringLiteral("(?<=[a-z])-")), QStringLiteral("\\-"));
        EXPECT_TRUE(page.contains(escaped)) << name.toStdString() << " is not in ktr5160-sim.1";
    }
    // A lower bound, so that a change in the help's layout that makes the pattern match nothing
    // can't pass as an empty loop.
    EXPECT_GE(listed, 8) << run.out.toStdString();
}

// Every other option --help lists is in the manual page as well.
TEST(SimOptions, HelpListsEveryOptionTheManualPageDescribes) {
    const SimRun run = RunSim({"--help"});
    ASSERT_EQ(run.exitCode, 0);
    // The part before the heading, which leaves the fault options to the test above.
    const QString options = run.out.section(QStringLiteral("\nfaults"), 0, 0);
    // Digits are allowed here, unlike in the fault pattern, for names such as --r25 and --r0.
    // Placeholders are not captured, since these options are only looked up in the page and not
    // run.
    const QRegularExpression option(QStringLiteral("^  --([a-z0-9-]+)"), QRegularExpression::MultilineOption);
    QFile man(QStringLiteral(KTR5160_SOURCE_DIR "/packaging/man/ktr5160-sim.1"));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(man.readAll());
    int listed = 0;
    for (auto it = option.globalMatch(options); it.hasNext(); ++listed) {
        // next() also moves the iterator on, so it must be called exactly once in each round.
        QString escaped = QStringLiteral("\\-\\-") + it.next().captured(1);
        escaped.replace(QRegularExpression(QStringLiteral("(?<=[a-z0-9])-")), QStringLiteral("\\-"));
        EXPECT_TRUE(page.contains(escaped)) << escaped.toStdString() << " is not in ktr5160-sim.1";
    }
    // Guards against an empty or shortened match list, as in the fault test; more options may be
    // added without touching the number.
    EXPECT_GE(listed, 17) << run.out.toStdString();
}

}  // namespace
