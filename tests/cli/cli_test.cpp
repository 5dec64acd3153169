/*
 * Runs the ktr5160-cli program as a child process and checks its exit status, standard output and
 * standard error. In the CliTest cases StartSim(n) puts a simulated transmitter behind the port
 * the command line calls COMn, and RunCli then starts a fresh process per command, so what carries
 * over from one command to the next is the simulator's registers and the files in tmp. Simulators
 * take extra arguments to preset registers or misbehave. The statuses checked are 2 for usage, 3
 * for the port, 4 for no reply, 5 for a bad reply, 7 for verification and 8 for backup files.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <thread>

#include "cli_fixture.h"

namespace cli_test {
namespace {

// Every read by name against the simulator's documented bank (noise off).
TEST_F(CliTest, ReadsEveryQuantityInItsUnits) {
    StartSim(1);
    struct Case {
        const char* args;
        const char* key;
        const char* label;  // "" for a single value
        QJsonValue expected;
    };
    // The two CH6 resistance rows belong together: 77898 is more than a 16-bit register can hold
    // (65535), so the plain read gives null while --wide gives the number. CH8 is the open channel
    // and has no temperature at all.
    const Case cases[] = {
        {"read temps", "temperatures", "CH1", 25},
        {"read temps", "temperatures", "CH6", -15},
        {"read temps", "temperatures", "CH8", QJsonValue::Null},  // open channel, "错误"
        {"read temps --fine", "temperatures", "CH2", 25.03},
        {"read temps --channel 4", "temperatures", "CH4", 25.2},
        // At the top of its register: no number, the state beside it says why.
        {"read res", "resistances", "CH6", QJsonValue::Null},
        {"read res --wide", "resistances", "CH6", 77898},
        {"read offsets", "offsets", "CH1", 0},
        {"read b", "b_values", "CH8", 3950},
        {"read module", "module_temperature", "", 26.5},
        {"read id", "id", "", 23100},
        {"read address", "address", "", 1},
        {"read baud", "baud", "", 9600},
        {"read parity", "parity", "", "none"},
        {"read stop", "stop", "", 1},
        {"read all", "b_values", "CH1", 3950},
        {"read all", "stop", "", 1},
    };
    for (const Case& c : cases) {
        // Every row starts its own process, so rows with the same command are separate reads and
        // no row depends on an earlier one.
        const CliRun r = RunCli(Args(QStringLiteral("-p COM1 --json ") + c.args));
        ASSERT_EQ(r.exitCode, 0) << c.args << ": " << r.err.toStdString();
        QJsonValue v = r.Json().value(c.key);
        if (*c.label) v = ChannelValue(v, c.label);
        EXPECT_EQ(v, c.expected) << c.args << " " << c.key << " " << c.label << ": " << r.out.toStdString();
    }
    // With --channel the array shrinks to the one entry asked for, so its index is 0 while its
    // "channel" member still says 4. Readers of the JSON have to go by that member, not by
    // position.
    const CliRun one = RunCli(Args("-p COM1 --json read temps --channel 4"));
    const QJsonArray four = one.Json().value("temperatures").toArray();
    ASSERT_EQ(four.size(), 1) << one.out.toStdString();
    EXPECT_EQ(four[0].toObject().value("channel"), QJsonValue(4));

    // A value that is not good is null with its state word beside it; a resistance over range is that
    // state, whether its register is 16 or 32 bits wide.
    const struct {
        const char* args;
        const char* key;
        int channel;
        const char* state;
    } states[] = {
        {"read temps", "temperatures", 8, "error"},   {"read temps", "temperatures", 1, "good"},
        {"read res", "resistances", 6, "over_range"}, {"read res --wide", "resistances", 8, "over_range"},
        {"read all", "resistances", 8, "over_range"}, {"read res --wide", "resistances", 6, "good"},
    };
    for (const auto& c : states) {
        const CliRun r = RunCli(Args(QStringLiteral("-p COM1 --json ") + c.args));
        const QJsonObject ch = ChannelOf(r.Json().value(c.key), c.channel);
        EXPECT_EQ(ch.value("state"), QJsonValue(c.state))
            << c.args << " CH" << c.channel << ": " << r.out.toStdString();
        // A value is null exactly when its state is not "good". The std::string is needed because
        // comparing two const char* would compare addresses instead of text.
        EXPECT_EQ(ch.value("value").isNull(), std::string(c.state) != "good") << c.args << " CH" << c.channel;
    }

    // A device path instead of COMn.
    const CliRun byPath = RunCli({"-p", dir.Link(1), "--json", "read", "id"});
    EXPECT_EQ(byPath.Json().value("id"), QJsonValue(23100)) << byPath.err.toStdString();

    // The text table is matched with its column padding, so a change of column width fails here as
    // well as a change of the word.
    const CliRun table = RunCli(Args("-p COM1 read temps"));
    EXPECT_TRUE(table.out.contains(QStringLiteral("CH8      错误"))) << table.out.toStdString();
}

// Each write is read back; the read that follows sees the new value. Line settings: this end follows.
TEST_F(CliTest, EveryWriteIsVerifiedByItsReadBack) {
    StartSim(1);
    struct Case {
        const char* write;
        const char* read;  // run after the write
        const char* key;
        const char* label;
        QJsonValue expected;
    };
    // The order matters, as each case starts from what the one before left in the device. After
    // "write address 7" the next write has to use -a 7 to reach it, and the baud, stop and parity
    // writes are undone in the same way until the last case is back at 9600. A new case has to fit
    // into this chain or restore what it changes.
    const Case cases[] = {
        {"write offset CH3 -0.15", "read offsets", "offsets", "CH3", -0.15},
        {"write offsets 0.1 0.2 0.3 0.4 -0.5 0.6 0.7 0.8", "read offsets", "offsets", "CH5", -0.5},
        {"write b 2 3380", "read b", "b_values", "CH2", 3380},
        {"write bs 3950 3950 3950 3950 3950 3950 3950 3435", "read b", "b_values", "CH8", 3435},
        {"write address 7", "-a 7 read address", "address", "", 7},
        {"-a 7 write address 1", "-a 1 read address", "address", "", 1},
        {"write baud 19200", "-b 19200 read baud", "baud", "", 19200},
        {"-b 19200 write stop 2", "-b 19200 --stop 2 read stop", "stop", "", 2},
        {"-b 19200 --stop 2 write parity even", "-b 19200 --stop 2 --parity even read parity", "parity", "",
         "even"},
        {"-b 19200 --stop 2 --parity even write baud 56000", "-b 56000 --stop 2 read baud", "baud", "",
         56000},
        {"-b 56000 --stop 2 write stop 1", "-b 56000 read stop", "stop", "", 1},
        {"-b 56000 write baud 9600", "read baud", "baud", "", 9600},
    };
    for (const Case& c : cases) {
        const CliRun w = RunCli(Args(QStringLiteral("-p COM1 --json ") + c.write));
        ASSERT_EQ(w.exitCode, 0) << c.write << ": " << w.err.toStdString() << w.out.toStdString();
        // "verified" is the command's own read-back within the same process. The separate read
        // below asks the device again from a new process, now with the new line settings, so a
        // wrong claim by the write would show.
        EXPECT_TRUE(w.Json().value("verified").toBool()) << c.write << ": " << w.out.toStdString();
        const CliRun r = RunCli(Args(QStringLiteral("-p COM1 --json ") + c.read));
        ASSERT_EQ(r.exitCode, 0) << c.read << ": " << r.err.toStdString();
        QJsonValue v = r.Json().value(c.key);
        if (*c.label) v = ChannelValue(v, c.label);
        EXPECT_EQ(v, c.expected) << c.write << " then " << c.read;
    }
    const CliRun text = RunCli(Args("-p COM1 write offset CH1 1.5"));
    EXPECT_EQ(text.out.trimmed(), QStringLiteral("offset CH1: wrote 1.5 °C, read back 1.5 °C: verified"));
}

// With --ignore-writes the simulator keeps its old registers, so the read-back disagrees with what
// was sent. The result must then be status 7 with both numbers told, in JSON and in text.
TEST_F(CliTest, AWriteTheDeviceDoesNotKeepIsAVerificationFailure) {
    StartSim(1, {"--ignore-writes"});
    const CliRun r = RunCli(Args("-p COM1 --json write b CH1 3000"));
    EXPECT_EQ(r.exitCode, 7) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("verification failure")) << r.err.toStdString();
    const QJsonObject v = r.Json().value("values").toArray().at(0).toObject();
    EXPECT_EQ(v.value("written"), QJsonValue(3000));
    EXPECT_EQ(v.value("value"), QJsonValue(3950));
    EXPECT_EQ(v.value("channel"), QJsonValue(1));
    // The difference is the value read back minus the value written: 3950 - 3000 = 950. The text
    // case below shows the sign the other way, where offset 1 was written and 0 stayed, giving -1
    // °C.
    EXPECT_EQ(v.value("difference"), QJsonValue(950));
    const CliRun text = RunCli(Args("-p COM1 write offset CH2 1"));
    EXPECT_EQ(text.exitCode, 7);
    EXPECT_TRUE(text.out.contains("DIFFERS by -1 °C")) << text.out.toStdString();
}

// Every fault of the simulator ends in its own named error and exit status, within the time-outs.
TEST_F(CliTest, EachFaultGivesItsNamedErrorAndExitStatus) {
    struct Case {
        QStringList sim;
        const char* args;
        int exitCode;
        const char* message;
    };
    // The frame in the first message is the request itself: address 0, function 03, start register
    // 0x0028, 8 registers, then two CRC bytes. It also shows that address 0 is used when -a is not
    // given. "-r 1" means one retry, hence 2 attempts. The two --delay rows lie on either side of
    // the time-out: 400 ms against 200 fails, 100 ms against 400 succeeds.
    const Case cases[] = {
        {{"--silent"},
         "-t 300 -r 1 read temps",
         4,
         "no reply to 00 03 00 28 00 08 C5 D5 within 300 ms (2 attempts)"},
        {{"--bad-crc"}, "-t 300 read temps", 5, "bad CRC"},
        {{"--split", "60"}, "-t 300 read temps", 5, "short reply"},
        {{"--one-byte"}, "-t 300 read temps", 5, "short reply"},
        {{"--oversize", "3"}, "-t 300 read temps", 5, "reply longer than its byte count"},
        {{"--delay", "400"}, "-t 200 -r 0 read temps", 4, "no reply"},
        {{"--delay", "100"}, "-t 400 read temps", 0, ""},
        {{"--twice"}, "-t 300 read all", 0, ""},
        {{"--flood", "300"}, "-t 300 read id", 0, ""},
        {{}, "write address 250", 2, "a station address from 1 to 247"},  // refused, nothing sent
        {{"--address", "5"}, "-a 6 -t 200 -r 0 read id", 4, "no reply"},
        {{"--address", "5"}, "-a 0 -t 200 read id", 0, ""},
    };
    // Each case gets a port number of its own, so no command meets the simulator of an earlier
    // case. The counter runs on after the loop: 12 cases use ports 1 to 12, and the blocks below
    // go on from 13.
    int port = 1;
    for (const Case& c : cases) {
        StartSim(port, c.sim);
        const CliRun r = RunCli(Args(QStringLiteral("-p COM%1 ").arg(port) + c.args));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.sim.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message))
            << c.sim.join(' ').toStdString() << ": " << r.err.toStdString();
        ++port;
    }
    // A reply split in two beyond the gap is the same bad reply every run.
    StartSim(port, {"--split", "60"});
    // Three runs against the same simulator, because a reply cut by a gap depends on timing. The
    // second half must not leak into the next run, nor the error change from run to run.
    for (int run = 0; run < 3; ++run) {
        const CliRun split = RunCli(Args(QStringLiteral("-p COM%1 -t 300 read temps").arg(port)));
        EXPECT_EQ(split.exitCode, 5) << run << ": " << split.err.toStdString();
        EXPECT_TRUE(split.err.contains("short reply")) << run << ": " << split.err.toStdString();
    }
    ++port;
    // A device that sends every reply twice: each copy is set aside, never read as a later answer.
    StartSim(port, {"--twice"});
    for (int run = 0; run < 3; ++run) {
        // One "read all" sends several requests in a row, which is where a leftover copy could be
        // taken for the next answer. The expected values differ (0, 3950, 23100), so a reply
        // shifted by one place would be noticed.
        const QJsonObject all = RunCli(Args(QStringLiteral("-p COM%1 --json read all").arg(port))).Json();
        EXPECT_EQ(ChannelValue(all.value("offsets"), "CH1"), QJsonValue(0)) << run;
        EXPECT_EQ(ChannelValue(all.value("b_values"), "CH1"), QJsonValue(3950)) << run;
        EXPECT_EQ(all.value("id"), QJsonValue(23100)) << run;
        EXPECT_EQ(all.value("parity"), QJsonValue("none")) << run;
        EXPECT_EQ(all.value("stop"), QJsonValue(1)) << run;
    }
    ++port;
    // Nothing waits longer than the time-out times the attempts, beyond the process's own start.
    StartSim(port, {"--silent"});
    const CliRun slow = RunCli(Args(QStringLiteral("-p COM%1 -t 250 -r 2 read all").arg(port)));
    EXPECT_EQ(slow.exitCode, 4);
    // "-r 2" gives three attempts of 250 ms, so 750 ms is the least a silent device can take. The
    // 2000 ms above that allow for process start on a loaded machine. A command that went through
    // all attempts again for each quantity would add 750 ms apiece.
    EXPECT_GE(slow.ms, 750);
    EXPECT_LT(slow.ms, 750 + 2000) << "a silent device held the command " << slow.ms << " ms";
}

// Status 2 means the command line itself is wrong, status 3 that the port could not be used. COM2
// is a link that leads nowhere and COM9 has no link at all, so both ways a port can be absent are
// covered.
TEST_F(CliTest, UsageAndPortErrorsAreToldApart) {
    StartSim(1);
    dir.AddDeadLink(2);
    struct Case {
        const char* args;
        int exitCode;
        const char* message;
    };
    // Some of these depend on number ranges: an offset of 400 °C would be 40000 hundredths, beyond
    // the 32767 of a signed 16-bit register. Baud 43000 and 1234 are refused with different
    // messages when written to the device, but share one message when given as the line rate of
    // this end.
    const Case cases[] = {
        {"read temps", 2, "no port"},
        {"-p nonsense read temps", 2, "bad port"},
        {"-p tcp://host:99999 read temps", 2, "bad TCP address"},
        {"-p COM1 read everything", 2, ""},
        {"-p COM1 read id --channel 2", 2, "--channel applies"},
        {"-p COM1 write offset CH9 1", 2, "bad channel"},
        {"-p COM1 write offset CH1 abc", 2, "is not a number"},
        {"-p COM1 write offset CH1 400", 2, "is out of range"},
        {"-p COM1 write offsets 1 2 3", 2, ""},
        {"-p COM1 write baud 43000", 2, "not supported"},
        {"-p COM1 write baud 1234", 2, "no rate 1234"},
        {"-p COM1 --timeout 0 read id", 2, ""},
        {"-p COM1 --baud 43000 read id", 2, "not a line rate"},
        {"-p COM1 --baud 12345 read id", 2, "not a line rate"},
        {"scan --rates 9600,12345", 2, "not a line rate"},
        {"-p COM2 read id", 3, "COM2"},
        {"-p COM9 read id", 3, "no such port"},
        {"-p /nonexistent/tty read id", 3, "/nonexistent/tty"},
    };
    for (const Case& c : cases) {
        const CliRun r = RunCli(Args(c.args));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << c.args << ": " << r.err.toStdString();
        // Without --json an error leaves standard output empty, so a script that captures it never
        // takes an error text for data.
        EXPECT_TRUE(r.out.isEmpty()) << c.args;
    }
    // Another program on the port (mbpoll polling it): busy, not a silent device.
    QProcess mbpoll;
    // Polls once a second as a Modbus master and keeps the port open in between. mbpoll counts
    // references from 1, so 34 is register 0x0021, the one holding the ID. The program has to be
    // installed, or the assertion below stops the test.
    mbpoll.start(QStringLiteral("mbpoll"), {"-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t", "4",
                                            "-r", "34", "-l", "1000", "-q", dir.Link(1)});
    ASSERT_TRUE(mbpoll.waitForStarted(5000));
    // waitForStarted tells that the process runs, not that it has opened the port yet. Without
    // this pause the command could get to the port first and succeed.
    QThread::msleep(300);
    const CliRun busy = RunCli(Args("-p COM1 read id"));
    EXPECT_EQ(busy.exitCode, 3) << busy.err.toStdString();
    EXPECT_TRUE(busy.err.contains("in use by another program")) << busy.err.toStdString();
    mbpoll.kill();
    mbpoll.waitForFinished(2000);

    // With --json the failure is also given as an object whose "exit" repeats the process status,
    // so a reader of the output alone can tell the kinds of error apart.
    const CliRun json = RunCli(Args("-p COM9 --json read id"));
    EXPECT_EQ(json.Json().value("error").toObject().value("exit"), QJsonValue(3));
    const CliRun help = RunCli(Args("--help"));
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("7  verification failure")) << help.out.toStdString();
    const CliRun writeHelp = RunCli(Args("write offset --help"));
    EXPECT_EQ(writeHelp.exitCode, 0);
    EXPECT_TRUE(writeHelp.out.contains("CH1..CH8")) << writeHelp.out.toStdString();
}

// Follows one backup file through its life: saved from unit 1, shown by a dry run, refused by a
// unit with another ID, forced onto it, tried on a unit that drops writes, and put back where it
// came from. The steps share the file and the registers of unit 2, so their order matters.
TEST_F(CliTest, ABackupRestoresOntoAnotherUnitAndIsVerified) {
    // Offsets are stored in hundredths of a degree from 0x01F4 (CH1) to 0x01FB (CH8), so 15 is
    // 0.15 °C and -120 is -1.2 °C. B values start at 0x0258, which makes 0x0259 CH2 and 0x025F
    // CH8. 65535 is the largest unsigned register value and would come back as -1 if read as
    // signed.
    StartSim(1, {"--set", "0x01F4=15", "--set", "0x01FB=-120", "--set", "0x0259=3380", "--set",
                 "0x025F=65535", "--set", "0x0021=4242"});
    StartSim(2, {"--address", "9"});
    const QString file = tmp.filePath("unit1.json");
    const CliRun backup = RunCli({"-p", "COM1", "backup", file});
    ASSERT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(saved.value("id"), QJsonValue(4242));
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)")
                    .match(saved.value("saved").toString())
                    .hasMatch())
        << saved.value("saved").toString().toStdString();
    // The file holds plain numbers in channel order, index 0 for CH1, unlike the read commands,
    // whose entries are looked up by channel.
    EXPECT_EQ(saved.value("offsets").toArray().at(0), QJsonValue(0.15));
    EXPECT_EQ(saved.value("offsets").toArray().at(7), QJsonValue(-1.2));
    EXPECT_EQ(saved.value("line").toObject().value("baud"), QJsonValue(9600));

    // A dry run prints the frames and succeeds without --force although the IDs differ, since it
    // writes nothing to the device.
    const CliRun dry = RunCli({"-p", "COM2", "restore", file, "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err.toStdString();
    const QStringList frames = dry.out.trimmed().split('\n');
    // Just two frames, offsets and B values: the ID and the line settings are in the file but are
    // not written to the target.
    ASSERT_EQ(frames.size(), 2) << dry.out.toStdString();
    // Address 0, function 0x10, start 0x01F4, 8 registers, 16 data bytes, then the values: 00 0F
    // is 15, the 0.15 °C of CH1, and 00 00 is CH2. In the next frame 0F 6E is 3950 and 0D 34 is
    // 3380.
    EXPECT_TRUE(frames[0].startsWith("00 10 01 F4 00 08 10 00 0F 00 00")) << frames[0].toStdString();
    EXPECT_TRUE(frames[1].startsWith("00 10 02 58 00 08 10 0F 6E 0D 34")) << frames[1].toStdString();
    // 7 bytes of header, 16 of data and 2 of CRC make 25.
    EXPECT_EQ(frames[0].split(' ').size(), 25);
    EXPECT_EQ(ChannelValue(RunCli(Args("-p COM2 --json read offsets")).Json().value("offsets"), "CH1"),
              QJsonValue(0))
        << "a dry run sent something";

    // Another unit (another hardware ID) only when asked for: nothing is written without --force.
    const CliRun refused = RunCli({"-p", "COM2", "--json", "restore", file});
    EXPECT_EQ(refused.exitCode, 8) << refused.err.toStdString();
    EXPECT_TRUE(
        refused.err.contains("is a backup of the transmitter with ID 4242, this transmitter's ID is 23100"))
        << refused.err.toStdString();
    EXPECT_EQ(refused.Json().value("error").toObject().value("exit"), QJsonValue(8))
        << refused.out.toStdString();
    EXPECT_EQ(ChannelValue(RunCli(Args("-p COM2 --json read offsets")).Json().value("offsets"), "CH1"),
              QJsonValue(0))
        << "a refused restore wrote something";

    const CliRun restore = RunCli({"-p", "COM2", "--json", "restore", file, "--force"});
    ASSERT_EQ(restore.exitCode, 0) << restore.err.toStdString();
    // --force lifts the refusal but not the notice: both IDs are still told on standard error,
    // while the exit status stays 0.
    EXPECT_TRUE(restore.err.contains("the backup is of ID 4242, the device's ID is 23100"))
        << restore.err.toStdString();
    const QJsonValue offsets = RunCli(Args("-p COM2 --json read offsets")).Json().value("offsets");
    EXPECT_EQ(ChannelValue(offsets, "CH1"), QJsonValue(0.15));
    EXPECT_EQ(ChannelValue(offsets, "CH8"), QJsonValue(-1.2));
    EXPECT_EQ(ChannelValue(RunCli(Args("-p COM2 --json read b")).Json().value("b_values"), "CH2"),
              QJsonValue(3380));
    // A B value above 32767 is read back unsigned and restored to the same register.
    EXPECT_EQ(ChannelValue(RunCli(Args("-p COM2 --json read b")).Json().value("b_values"), "CH8"),
              QJsonValue(65535));

    StartSim(3, {"--ignore-writes"});
    // Forcing gets past the ID check only. The values are still read back afterwards, and a unit
    // that did not keep them ends in status 7.
    EXPECT_EQ(RunCli({"-p", "COM3", "restore", file, "--force"}).exitCode, 7);

    // Onto the unit it came from: no --force needed, and no note.
    const CliRun back = RunCli({"-p", "COM1", "restore", file});
    EXPECT_EQ(back.exitCode, 0) << back.err.toStdString();
    EXPECT_FALSE(back.err.contains("note")) << back.err.toStdString();

    const QString bad = tmp.filePath("bad.json");
    struct BadFile {
        const char* text;
        const char* message;
    };
    // Several rows hold a second defect to pin the order of the checks: the "x" row has an empty
    // b_values array, yet the message is about the offset, so offsets are judged first. The column
    // in the ".5" row counts from 1: the text up to and including the opening bracket of "offsets"
    // is 50 characters, so the point stands in column 51.
    const BadFile bads[] = {
        {"{", "not JSON"},
        {R"({"format":"other","version":1})", "not a ktr5160-cli backup"},
        {R"({"format":"ktr5160-backup","version":1,"offsets":[1,2],"b_values":[]})", "array of 8 numbers"},
        {R"({"format":"ktr5160-backup","version":1,"offsets":[0,0,0,0,0,0,0,"x"],"b_values":[]})",
         "not a number"},
        {R"({"format":"ktr5160-backup","version":1,"offsets":[0,0,0,0,0,0,0,900],"b_values":[1,1,1,1,1,1,1,1]})",
         "offset CH8: 900 °C is out of range"},
        // Strict: what the register would have to round, numbers JSON does not have, a repeated key, a
        // byte-order mark.
        {R"({"format":"ktr5160-backup","version":1,"offsets":[0,0,0,0,0,0,0,0],"b_values":[3950.5,1,1,1,1,1,1,1]})",
         "B value CH1: 3950.5 K is not a whole number of kelvin"},
        {R"({"format":"ktr5160-backup","version":1,"offsets":[0,0.155,0,0,0,0,0,0],"b_values":[1,1,1,1,1,1,1,1]})",
         "offset CH2: 0.155 °C is finer than the register's 0.01 °C"},
        {R"({"format":"ktr5160-backup","version":1,"offsets":[0,0,0,0,0,0,0,0],"b_values":[-1,1,1,1,1,1,1,1]})",
         "B value CH1: -1 K is out of range"},
        {R"({"format":"ktr5160-backup","version":1,"offsets":[.5,0,0,0,0,0,0,0],"b_values":[1,1,1,1,1,1,1,1]})",
         "not JSON: line 1, column 51: a number needs a digit before its point"},
        {R"({"format":"ktr5160-backup","version":1,"offsets":[1.,0,0,0,0,0,0,0],"b_values":[1,1,1,1,1,1,1,1]})",
         "a number needs a digit after its point"},
        {R"({"format":"ktr5160-backup","version":1,"offsets":[0,0,0,0,0,0,0,0],"b_values":[1,1,1,1,1,1,1,1],)"
         R"("offsets":[1,1,1,1,1,1,1,1]})",
         "the key \"offsets\" appears twice in one object"},
        {"\xEF\xBB\xBF{\"format\":\"ktr5160-backup\",\"version\":1,\"offsets\":[0,0,0,0,0,0,0,0],"
         "\"b_values\":[1,1,1,1,1,1,1,1]}",
         "byte-order mark"},
    };
    for (const BadFile& b : bads) {
        // One path is reused for every text, so Truncate is needed to drop the longer text of an
        // earlier row. The file is closed before the command runs, as buffered bytes would
        // otherwise not be on disk yet.
        QFile out(bad);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(b.text);
        out.close();
        // --force is needed here: the ID check also ends in status 8, and without it that refusal
        // could hide whether the file itself was judged.
        const CliRun r = RunCli({"-p", "COM2", "restore", bad, "--force"});
        EXPECT_EQ(r.exitCode, 8) << b.text;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(b.message))) << b.text << ": " << r.err.toStdString();
    }
    // Most of the refused files carry 1 as the B value of CH1, so the 3950 from the forced restore
    // would be gone if one of them had been written even in part.
    EXPECT_EQ(ChannelValue(RunCli(Args("-p COM2 --json read b")).Json().value("b_values"), "CH1"),
              QJsonValue(3950))
        << "a refused file wrote something";
    EXPECT_EQ(RunCli({"-p", "COM2", "restore", tmp.filePath("missing.json")}).exitCode, 8);
    EXPECT_EQ(RunCli({"-p", "COM1", "backup", tmp.filePath("no/such/dir/x.json")}).exitCode, 8);
}

TEST_F(CliTest, OverTcpThroughASerialServerBridge) {
    StartSim(1);
    const CliRun r = RunOverTcp(1, Args("--json read all"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ChannelValue(r.Json().value("temperatures"), "CH1"), QJsonValue(25));
    // An offset does not change the line, so its read-back works through the bridge and the write
    // can be called verified. The stop-bit write below is a line setting and cannot be checked
    // that way.
    const CliRun w = RunOverTcp(1, Args("write offset CH2 0.25"));
    EXPECT_EQ(w.exitCode, 0) << w.err.toStdString();
    EXPECT_TRUE(w.out.contains("verified")) << w.out.toStdString();
    // The serial server's own line cannot follow the device: said, not claimed verified.
    const CliRun stop = RunOverTcp(1, Args("--json write stop 1"));
    EXPECT_EQ(stop.exitCode, 0) << stop.err.toStdString();
    EXPECT_FALSE(stop.Json().value("checked").toBool());
    EXPECT_TRUE(stop.Json().value("note").toString().contains("serial server")) << stop.out.toStdString();
    // The same faults give the same errors over the network.
    StartSim(2, {"--bad-crc"});
    const CliRun bad = RunOverTcp(2, Args("-t 300 read id"));
    EXPECT_EQ(bad.exitCode, 5) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.contains("bad CRC")) << bad.err.toStdString();
    StartSim(3, {"--silent"});
    const CliRun silent = RunOverTcp(3, Args("-t 200 -r 1 read id"));
    EXPECT_EQ(silent.exitCode, 4) << silent.err.toStdString();
    // Two attempts of 200 ms, plus the same 2000 ms allowance for process start as in the serial
    // test.
    EXPECT_LT(silent.ms, 400 + 2000);
    // Nobody listening: a port error.
    EXPECT_EQ(RunCli(Args("-p tcp://127.0.0.1:1 read id")).exitCode, 3);
}

// A serial server that sends without pause: the read ends as a bad reply within its time-outs, is
// told in one line of bounded length, and the process keeps only a bounded number of bytes.
TEST(CliFlood, AFloodingPeerIsABadReplyToldInOneLine) {
    // The port in the address is left at 0, so the kernel picks a free one and getsockname below
    // reads back which. A fixed number could collide with another program on the machine.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::atomic<long long> sent{0};
    // The thread works on listener and sent by reference, so it has to be joined before they go
    // out of scope. accept holds it until the command connects.
    std::thread flood([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        const std::vector<char> noise(64 * 1024, '\x55');
        // The loop ends when the command exits and send fails. MSG_NOSIGNAL turns the broken
        // connection into an error return; without it SIGPIPE would kill the whole test program.
        ssize_t n = 0;
        while (peer >= 0 && (n = ::send(peer, noise.data(), noise.size(), MSG_NOSIGNAL)) > 0) sent += n;
        if (peer >= 0) ::close(peer);
    });
    const CliRun r = RunCli(
        Args(QStringLiteral("-p tcp://127.0.0.1:%1 -t 300 -r 1 read temps").arg(ntohs(addr.sin_port))));
    // The command has already exited here, so its socket is closed and send cannot block for long.
    // Joining first also makes the count in sent final.
    flood.join();
    ::close(listener);
    // RUSAGE_CHILDREN covers children that have been waited for, so it has to come after RunCli.
    // On Linux ru_maxrss is in kB and is that of the largest such child, so the limit below is 200
    // MB and applies to earlier children of this test process too.
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_EQ(r.exitCode, 5) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("bad CRC")) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_LT(r.err.size(), 600) << r.err.toStdString();
    // Two attempts, the quiet between them and the drops before them, and the process's own start.
    EXPECT_LT(r.ms, 2 * 300 + 300 + 3 * 250 + 2000);
    // Guards the checks above: had the peer sent just a little, the bounds on time and memory
    // would pass without having been tested.
    EXPECT_GT(sent.load(), 10LL * 1024 * 1024) << "the peer did not flood";
#if !defined(KTR5160_SANITIZED)
    // (The address sanitizer's allocator holds what is freed in a quarantine of its own.)
    EXPECT_LT(usage.ru_maxrss, 200L * 1024) << "kB at most in a child; the flood was kept";
#endif
}

// Two transmitters with different speeds, framing and addresses are found in one scan, beside a
// dead link (COM3) and a port that does not exist (COM4). Devices found make the scan a success
// even though other named ports failed.
TEST_F(CliTest, ScanFindsEachTransmitterWithItsOwnLineSettings) {
    StartSim(1, {"--baud", "4800", "--set", "0x0009=2", "--address", "12"});
    StartSim(2, {"--baud", "115200", "--stop", "2"});
    dir.AddDeadLink(3);
    const CliRun r = RunCli(Args("--json scan --ports COM1,COM2,COM3,COM4 --rates 4800,115200"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray devices = r.Json().value("devices").toArray();
    ASSERT_EQ(devices.size(), 2) << r.out.toStdString();
    const QJsonObject a = devices.at(0).toObject();
    EXPECT_EQ(a.value("port"), QJsonValue("COM1"));
    EXPECT_EQ(a.value("address"), QJsonValue(12));
    EXPECT_EQ(a.value("baud"), QJsonValue(4800));
    EXPECT_EQ(a.value("parity"), QJsonValue("even"));
    EXPECT_EQ(a.value("stop"), QJsonValue(1));
    EXPECT_EQ(a.value("framing"), QJsonValue("8E1"));
    const QJsonObject b = devices.at(1).toObject();
    EXPECT_EQ(b.value("port"), QJsonValue("COM2"));
    EXPECT_EQ(b.value("baud"), QJsonValue(115200));
    EXPECT_EQ(b.value("stop"), QJsonValue(2));
    // answered_at is the line on which the reply came, listed apart from the settings given for
    // the device itself. Here both are 8N2.
    EXPECT_EQ(b.value("answered_at").toObject().value("framing"), QJsonValue("8N2"));
    EXPECT_EQ(b.value("framing"), QJsonValue("8N2"));
    EXPECT_TRUE(r.err.contains("COM3")) << "a named port that does not open is told";

    const CliRun text = RunCli(Args("scan --ports COM2 --rates 115200 --framings 8N2"));
    EXPECT_EQ(text.out.trimmed(),
              "COM2: transmitter, address 1, baud 115200, parity none, stop 2 (8N2); answered at 115200 8N2");
    const CliRun none = RunCli(Args("scan --ports COM4 --rates 9600"));
    EXPECT_EQ(none.exitCode, 3) << "COM4 does not exist: a port error";
}

// Covers the four ways a watch can end: its --count reached, no read answered, interrupted by
// SIGINT, and its output closed by the reader.
TEST_F(CliTest, WatchWritesTheLogsCsvRowsUntilInterrupted) {
    StartSim(1);
    const CliRun r = RunCli(Args("-p COM1 watch --interval 0.05 --count 3"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList rows = r.out.split("\r\n", Qt::SkipEmptyParts);
    // One header row and three readings. CSV rows end in \r\n, while the JSON form further down is
    // one object per line ended by \n alone.
    ASSERT_EQ(rows.size(), 4) << r.out.toStdString();
    EXPECT_TRUE(rows[0].startsWith("time,")) << rows[0].toStdString();
    const QStringList cols = rows[1].split(',');
    ASSERT_EQ(cols.size(), rows[0].split(',').size());
    // Column 0 is the time. The eight temperatures take columns 2 to 9 and the eight resistances
    // 10 to 17, so CH8 is column 9 and again column 17. The outcome text comes last.
    EXPECT_EQ(cols[1], "0");
    EXPECT_EQ(cols[2], "25");      // CH1 °C
    EXPECT_EQ(cols[9], "");        // CH8 "错误"
    EXPECT_EQ(cols[10], "10000");  // CH1 Ω
    EXPECT_EQ(cols[17], "OL");     // CH8 Ω, open: over range, not 65535 Ω
    EXPECT_EQ(cols.last(), QStringLiteral("正常"));

    const CliRun json = RunCli(Args("-p COM1 --json watch --interval 0 --count 2"));
    const QStringList lines = json.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << json.out.toStdString();
    const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(ChannelValue(first.value("temperatures"), "CH1"), QJsonValue(25));
    EXPECT_EQ(ChannelValue(first.value("temperatures"), "CH8"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(ChannelValue(first.value("resistances"), "CH1"), QJsonValue(10000));
    EXPECT_EQ(ChannelValue(first.value("resistances"), "CH8"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(ChannelOf(first.value("resistances"), 8).value("state"), QJsonValue("over_range"));
    EXPECT_EQ(ChannelOf(first.value("temperatures"), 8).value("state"), QJsonValue("error"));
    // English key words in the JSON; the CSV keeps its column texts.
    EXPECT_EQ(first.value("outcome"), QJsonValue("good"));

    StartSim(2, {"--silent"});
    const CliRun silent = RunCli(Args("-p COM2 -t 100 -r 0 watch --interval 0 --count 2"));
    EXPECT_EQ(silent.exitCode, 4) << "a watch that no read answered is no success";
    EXPECT_TRUE(silent.out.split("\r\n", Qt::SkipEmptyParts).last().endsWith(QStringLiteral("无应答")))
        << silent.out.toStdString();

    // Started directly, not through RunCli, because the signal has to reach the process while it
    // is still running.
    QProcess p;
    p.start(QStringLiteral(KTR5160_CLI_PATH), Args("-p COM1 watch --interval 0.05"));
    ASSERT_TRUE(p.waitForStarted());
    // At 0.05 s per reading, half a second is room for about ten rows. Just two line ends are
    // asked for, header included, to leave time for a slow start.
    QThread::msleep(500);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_GE(QString::fromUtf8(p.readAllStandardOutput()).count("\r\n"), 2);

    // A reader that leaves ends the watch with a message, not by SIGPIPE, and not never.
    QProcess piped;
    QProcess head;
    piped.setStandardOutputProcess(&head);
    // head takes the header and one row and then exits, which closes the pipe. The next write of
    // the watch fails, and it has to notice this itself since no --count would ever stop it.
    head.start(QStringLiteral("head"), {QStringLiteral("-n"), QStringLiteral("2")});
    piped.start(QStringLiteral(KTR5160_CLI_PATH), Args("-p COM1 watch --interval 0.05"));
    ASSERT_TRUE(head.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(head.readAllStandardOutput()).count("\r\n"), 2);
    ASSERT_TRUE(piped.waitForFinished(10000));
    // NormalExit rules out death by a signal; status 1 together with the message shows that the
    // program ended itself.
    EXPECT_EQ(piped.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(piped.exitCode(), 1);
    EXPECT_TRUE(piped.readAllStandardError().contains("standard output is closed"));
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// The libraries the dynamic linker loaded for one run of ktr5160-cli, by their file names.
QStringList LoadedLibraries(const QStringList& args, const QString& portDir) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LD_DEBUG=files makes the dynamic linker of glibc report each file it loads on standard
    // error, mixed with the program's own messages.
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    env.insert(QStringLiteral("KTR5160_PORT_DIR"), portDir);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KTR5160_CLI_PATH), args);
    EXPECT_TRUE(p.waitForFinished(30000));
    // Reading standard error empties it, but the message is evaluated on failure alone, so after a
    // good run the whole trace is still there for the loop below.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QStringList loaded;
    // Only the line that creates the link map means a library was really loaded. Other lines of
    // the trace name a file too, such as those saying who needs it, and must not match.
    static const QRegularExpression load(QStringLiteral("file=(\\S+) \\[\\d+\\];\\s+generating link map"));
    for (const QString& line : QString::fromLocal8Bit(p.readAllStandardError()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = load.match(line);
        if (m.hasMatch()) loaded << QFileInfo(m.captured(1)).fileName();
    }
    return loaded;
}

// A command that only talks to the device loads neither Qt Gui nor Qt SQL (nor what they bring: X11,
// OpenGL); the commands that keep records run as before from the same command line, help and exit
// statuses included.
TEST_F(CliTest, DeviceCommandsStartWithoutTheRecordsLibrariesAndRecordCommandsStillRun) {
    StartSim(1);
    const QStringList loaded = LoadedLibraries(Args("-p COM1 read temps"), dir.Path());
    // Shows that the trace was produced and understood. With an empty list the checks below would
    // pass without having looked at anything.
    ASSERT_TRUE(loaded.contains(QStringLiteral("libQt6Core.so.6"))) << loaded.join(' ').toStdString();
    // Prefixes, because the names loaded carry version endings such as ".so.6".
    for (const char* heavy :
         {"libQt6Gui", "libQt6Sql", "libX11", "libxcb", "libGL", "libEGL", "libfontconfig", "libmosquitto"})
        for (const QString& library : loaded)
            EXPECT_FALSE(library.startsWith(QLatin1String(heavy))) << library.toStdString();

    const CliRun report = RunCli({"cal", "report", "--help"});
    EXPECT_EQ(report.exitCode, 0);
    EXPECT_TRUE(report.out.contains(QStringLiteral("Usage: ktr5160-cli cal report")))
        << report.out.toStdString();
    // A database that does not exist yet counts as an empty history, not as an error.
    const CliRun history = RunCli({"--json", "history", "--db", tmp.filePath(QStringLiteral("none.db"))});
    EXPECT_EQ(history.exitCode, 0) << history.err.toStdString();
    const CliRun wrong = RunCli({"cal", "bogus"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.err.startsWith(QStringLiteral("ktr5160-cli: cal: "))) << wrong.err.toStdString();
}

// The manual page describes every command --help lists and every exit status.
TEST(CliManual, DescribesEveryCommandAndExitStatus) {
    const CliRun help = RunCli({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    QFile man(QStringLiteral(KTR5160_SOURCE_DIR "/packaging/man/ktr5160-cli.1"));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(man.readAll());
    // This list and the range of statuses below are kept by hand: a new command or exit status is
    // checked only once it is added here.
    for (const char* command :
         {"read", "write", "backup", "restore", "watch", "scan", "cal", "history", "commission", "serve"}) {
        EXPECT_TRUE(help.out.contains(QStringLiteral("  %1 ").arg(command))) << command;
        // The page may set a command name in bold alone (.B) or in bold alternating with italic
        // arguments (.BI), so either form counts.
        EXPECT_TRUE(page.contains(QStringLiteral(".B %1").arg(command)) ||
                    page.contains(QStringLiteral(".BI %1").arg(command)))
            << command << " is not in ktr5160-cli.1";
    }
    for (int status = 0; status <= 12; ++status) {
        // The help right-aligns the number to two places, so 7 is sought with two spaces before it
        // and 12 with one. The manual has it alone on the line after a .TP tag.
        EXPECT_TRUE(help.out.contains(QStringLiteral(" %1  ").arg(status, 2))) << status;
        EXPECT_TRUE(page.contains(QStringLiteral(".TP\n%1\n").arg(status))) << "exit status " << status;
    }
}

}  // namespace
}  // namespace cli_test
