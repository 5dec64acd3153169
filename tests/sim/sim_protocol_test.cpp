// ktr5160-sim as a Modbus RTU slave, seen from the client end of its pty: reads of every block,
// writes and their effect on the derived values, station addressing, exceptions, resynchronisation
// after garbage, and silence at foreign line settings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sim_fixture.h"

using namespace sim_test;

namespace {

const QStringList kNoNoise{"--noise", "0"};

double Ohms(double celsius, double b) {
    return 10000.0 * std::exp(b * (1.0 / (celsius + 273.15) - 1.0 / 298.15));
}

int Signed(int v) {
    return v >= 0x8000 ? v - 0x10000 : v;
}

TEST(SimBank, DumpedValuesAreOnePhysicalState) {
    const QMap<int, int> bank = SimProcess::DumpBank(kNoNoise);
    ASSERT_FALSE(bank.isEmpty());
    for (int ch = 0; ch < 7; ++ch) {
        SCOPED_TRACE(ch + 1);
        const int fine = Signed(bank[0x003C + ch]);
        const int coarse = Signed(bank[0x0028 + ch]);
        const long r32 = (long{bank[0x0320 + 2 * ch]} << 16) | bank[0x0321 + 2 * ch];
        EXPECT_NEAR(coarse, fine / 10.0, 0.5);
        EXPECT_NEAR(r32, Ohms(fine / 100.0, bank[0x0258 + ch]), 1.0);
        EXPECT_EQ(bank[0x0050 + ch], std::min(r32, 65535L));
    }
    // CH6 is the cold channel beyond the 16-bit range, CH8 the open one.
    EXPECT_GT((bank[0x032A] << 16) | bank[0x032B], 65535);
    EXPECT_EQ(bank[0x0055], 65535);
    EXPECT_EQ(bank[0x002F], 0xF800);
    EXPECT_EQ(bank[0x0043], 0xF800);
    EXPECT_EQ(bank[0x0057], 65535);
    EXPECT_EQ(bank[0x032E], 0xFFFF);
    EXPECT_EQ(bank[0x032F], 0xFFFF);
}

TEST(SimBank, OptionsShapeTheDump) {
    const QMap<int, int> plain = SimProcess::DumpBank(kNoNoise);
    const QMap<int, int> bank =
        SimProcess::DumpBank(kNoNoise + QStringList{"--address", "7", "--baud", "19200", "--stop", "2",
                                                    "--set", "0x01F4=-150", "--set", "0x025D=3000"});
    EXPECT_EQ(bank[0x0001], 7);
    EXPECT_EQ(bank[0x0003], 6);
    EXPECT_EQ(bank[0x0008], 2);
    // The offset moves the reading, not the sensor.
    EXPECT_EQ(Signed(bank[0x003C]), Signed(plain[0x003C]) - 150);
    EXPECT_EQ(bank[0x0050], plain[0x0050]);
    // A smaller B value makes the device report the cold sensor colder; its resistance stays.
    EXPECT_EQ(Signed(bank[0x0041]), -2552);
    EXPECT_EQ(bank[0x0055], plain[0x0055]);
    EXPECT_EQ(bank[0x032B], plain[0x032B]);
    EXPECT_TRUE(SimProcess::DumpBank({"--set", "0x0005=1"}).isEmpty()) << "unmapped register";
}

class SimProtocol : public SimLine {};

TEST_F(SimProtocol, ReadsOfEveryBlockMatchTheDump) {
    const QMap<int, int> bank = SimProcess::DumpBank(kNoNoise);
    Launch();
    struct Case {
        const char* request;
        int first;
        int count;
    } cases[] = {
        {"00 03 00 00 00 05", 0x0000, 5}, {"01 03 00 01 00 01", 0x0001, 1}, {"01 03 00 03 00 01", 0x0003, 1},
        {"01 03 00 08 00 02", 0x0008, 2}, {"01 03 00 20 00 02", 0x0020, 2}, {"01 03 00 28 00 08", 0x0028, 8},
        {"01 03 00 2D 00 01", 0x002D, 1}, {"01 03 00 3C 00 08", 0x003C, 8}, {"01 03 00 50 00 08", 0x0050, 8},
        {"01 03 01 F4 00 08", 0x01F4, 8}, {"01 03 02 58 00 08", 0x0258, 8}, {"01 03 03 20 00 10", 0x0320, 16},
        {"01 03 03 2A 00 02", 0x032A, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Text(client.Ask(Frame(c.request))), Text(ReadReply(1, c.first, c.count, bank)));
    }
}

TEST_F(SimProtocol, WritesAreEchoedStoredAndMoveTheDerivedValues) {
    Launch();
    struct Case {
        const char* write;
        const char* reply;
        const char* read;
        const char* readReply;
    } cases[] = {
        // messages without their CRC; a case without a write only reads
        // offset CH1 +1.50 °C: both temperature views move, the resistance does not
        {"01 06 01 F4 00 96", "01 06 01 F4 00 96", "01 03 01 F4 00 01", "01 03 02 00 96"},
        {nullptr, nullptr, "01 03 00 28 00 01", "01 03 02 01 09"},
        {nullptr, nullptr, "01 03 00 3C 00 01", "01 03 02 0A 5A"},
        {nullptr, nullptr, "01 03 00 50 00 01", "01 03 02 27 10"},
        // all eight offsets by function 16, CH8 -0.50 °C
        {"01 10 01 F4 00 08 10 00 00 00 01 00 02 00 03 00 04 00 05 00 06 FF CE", "01 10 01 F4 00 08",
         "01 03 01 F4 00 08", "01 03 10 00 00 00 01 00 02 00 03 00 04 00 05 00 06 FF CE"},
        {nullptr, nullptr, "01 03 00 3C 00 02", "01 03 04 09 C4 09 C8"},
        // B value of CH1 to 3000: at 25 °C the thermistor measures the nominal 10 kΩ, whatever the B
        // value; CH6 (-15 °C, 77898 Ω) reads -25.52 °C (with its offset, -25.47), its resistance stays
        {"01 06 02 58 0B B8", "01 06 02 58 0B B8", "01 03 02 58 00 01", "01 03 02 0B B8"},
        {nullptr, nullptr, "01 03 00 3C 00 01", "01 03 02 09 C4"},
        {"01 06 02 5D 0B B8", "01 06 02 5D 0B B8", "01 03 00 55 00 01", "01 03 02 FF FF"},
        {nullptr, nullptr, "01 03 03 2A 00 02", "01 03 04 00 01 30 4A"},
        {nullptr, nullptr, "01 03 00 41 00 01", "01 03 02 F6 0D"},
        // all eight B values by function 16: CH6 reads -15.00 °C (-14.95) again
        {"01 10 02 58 00 08 10 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E", "01 10 02 58 00 08",
         "01 03 00 55 00 01", "01 03 02 FF FF"},
        {nullptr, nullptr, "01 03 00 41 00 01", "01 03 02 FA 29"},
        // parity and stop bit codes are plain stored values
        {"01 06 00 09 00 02", "01 06 00 09 00 02", "01 03 00 08 00 02", "01 03 04 00 00 00 02"},
    };
    for (const Case& c : cases) {
        if (c.write) {
            SCOPED_TRACE(c.write);
            EXPECT_EQ(Text(client.Ask(Frame(c.write))), Text(Frame(c.reply)));
        }
        SCOPED_TRACE(c.read);
        EXPECT_EQ(Text(client.Ask(Frame(c.read))), Text(Frame(c.readReply)));
    }
}

TEST_F(SimProtocol, AnswersItsOwnAddressAndAddressZeroOnly) {
    Launch({"--address", "7"});
    EXPECT_EQ(Text(client.Ask(Frame("00 03 00 01 00 01"))), Text(Frame("07 03 02 00 07")));
    EXPECT_EQ(Text(client.Ask(Frame("07 03 00 01 00 01"))), Text(Frame("07 03 02 00 07")));
    EXPECT_EQ(Text(client.Ask(Frame("00 06 01 F5 00 0A"))), Text(Frame("07 06 01 F5 00 0A")));
    EXPECT_TRUE(client.Ask(Frame("01 03 00 01 00 01"), kSilenceMs).empty());
    EXPECT_TRUE(client.Ask(Frame("08 03 00 01 00 01"), kSilenceMs).empty());
}

TEST_F(SimProtocol, ExceptionReplies) {
    Launch();
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {"01 03 00 05 00 01", "01 83 02"},  // between the probe block and the line settings
        {"01 03 00 2F 00 02", "01 83 02"},  // runs past the end of the temperature block
        {"01 03 03 30 00 01", "01 83 02"},  // just after the 32-bit resistances
        {"01 03 FF FF 00 01", "01 83 02"},
        {"01 03 00 28 00 00", "01 83 03"},  // no registers
        {"01 03 00 28 00 7E", "01 83 03"},  // more than one reply can hold
        {"01 04 00 28 00 01", "01 84 01"},  // input registers: not a function of this device
        {"01 06 00 28 00 01", "01 86 02"},  // a measurement is not writable
        {"01 06 00 05 00 01", "01 86 02"},
        {"01 06 00 01 00 00", "01 86 03"},  // station address 0
        {"01 06 00 01 00 F8", "01 86 03"},  // station address 248
        {"01 06 00 03 00 00", "01 86 03"},  // baud code "not supported"
        {"01 06 00 03 00 0C", "01 86 03"},
        {"01 06 00 08 00 03", "01 86 03"},
        {"01 10 01 FB 00 02 04 00 00 00 00", "01 90 02"},  // 0x01FC is not an offset
        {"01 10 01 F4 00 02 02 00 00", "01 90 03"},        // byte count disagrees with the count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Text(client.Ask(Frame(c.request))), Text(Frame(c.reply)));
    }
    // A refused write of several registers stores none of them.
    EXPECT_EQ(Text(client.Ask(Frame("01 03 01 FB 00 01"))), Text(Frame("01 03 02 00 00")));
}

TEST_F(SimProtocol, BadCrcIsIgnoredAndTheNextRequestStillFound) {
    Launch();
    EXPECT_TRUE(client.Ask(Hex("01 03 00 28 00 01 04 03"), kSilenceMs).empty());
    // Garbage and a request in one write: the request behind the garbage is answered.
    Bytes burst = Hex("FF 00 13 01 03 00 28 00 01 04 03 7E");
    const Bytes request = Frame("01 03 00 29 00 01");
    burst.insert(burst.end(), request.begin(), request.end());
    EXPECT_EQ(Text(client.Ask(burst)), Text(Frame("01 03 02 00 FA")));
    // Garbage that looks like the start of a long function 16 request gives way after a pause.
    burst = Hex("01 10 00 00 00 7B FF 00");
    burst.insert(burst.end(), request.begin(), request.end());
    EXPECT_EQ(Text(client.Ask(burst)), Text(Frame("01 03 02 00 FA")));
    // A half request is dropped after a pause and does not spoil the next one.
    ASSERT_TRUE(client.Send(Hex("01 03 00")));
    EXPECT_TRUE(client.Receive(kSilenceMs).empty());
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 2A 00 01"))), Text(Frame("01 03 02 00 FA")));

    const QStringList log = LogLines(LogPath());
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[0], "RX 01 03 00 28 00 01 04 03");
    EXPECT_TRUE(log[1].startsWith("RX ")) << "no reply to the bad CRC: " << log[1].toStdString();
    EXPECT_TRUE(log.contains("RX 01 03 00 29 00 01 55 C2"));
    EXPECT_TRUE(log.contains("TX 01 03 02 00 FA 38 07"));
}

TEST_F(SimProtocol, SilentAtLineSettingsOtherThanItsOwn) {
    struct Case {
        QStringList args;
        int baud;
        int stopBits;
        bool answered;
    } cases[] = {
        {{}, 9600, 1, true},
        {{}, 19200, 1, false},
        {{}, 4800, 1, false},
        {{}, 9600, 2, false},
        {{"--stop", "2"}, 9600, 2, true},
        {{"--stop", "2"}, 9600, 1, false},
        {{"--baud", "115200"}, 115200, 1, true},
        {{"--baud", "115200"}, 57600, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.args.join(' ').toStdString() << " client " << c.baud << "/" << c.stopBits);
        Launch(c.args, c.baud, c.stopBits);
        const Bytes reply = client.Ask(Frame("01 03 00 21 00 01"), kSilenceMs);
        EXPECT_EQ(Text(reply), c.answered ? Text(Frame("01 03 02 5A 3C")) : "");
        sim.Stop();
    }
}

TEST_F(SimProtocol, NewAddressAndBaudRateApplyAfterTheReply) {
    Launch();
    EXPECT_EQ(Text(client.Ask(Frame("01 06 00 01 00 05"))), Text(Frame("01 06 00 01 00 05")));
    EXPECT_TRUE(client.Ask(Frame("01 03 00 01 00 01"), kSilenceMs).empty());
    EXPECT_EQ(Text(client.Ask(Frame("05 03 00 01 00 01"))), Text(Frame("05 03 02 00 05")));

    // The echo of the new rate still comes at the old one.
    EXPECT_EQ(Text(client.Ask(Frame("05 06 00 03 00 06"))), Text(Frame("05 06 00 03 00 06")));
    EXPECT_TRUE(client.Ask(Frame("05 03 00 03 00 01"), kSilenceMs).empty());
    ASSERT_TRUE(client.Program(19200));
    EXPECT_EQ(Text(client.Ask(Frame("05 03 00 03 00 01"))), Text(Frame("05 03 02 00 06")));

    EXPECT_EQ(Text(client.Ask(Frame("05 06 00 08 00 02"))), Text(Frame("05 06 00 08 00 02")));
    EXPECT_TRUE(client.Ask(Frame("05 03 00 08 00 01"), kSilenceMs).empty());
    ASSERT_TRUE(client.Program(19200, 2));
    EXPECT_EQ(Text(client.Ask(Frame("05 03 00 08 00 01"))), Text(Frame("05 03 02 00 02")));
}

TEST_F(SimProtocol, ReplyComesNoSoonerThanItsTimeOnTheLine) {
    Launch();
    struct Case {
        const char* request;
        std::size_t replyLength;
        int baud;
    } cases[] = {
        {"01 03 03 20 00 10", 37, 9600},
        {"01 03 00 28 00 01", 7, 9600},
        {"01 03 03 20 00 10", 37, 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.request << " at " << c.baud);
        if (c.baud != 9600) {
            sim.Stop();
            Launch({"--baud", QString::number(c.baud)}, c.baud);
        }
        ASSERT_TRUE(client.Send(Frame(c.request)));
        const std::vector<Burst> bursts = client.ReceiveBursts();
        ASSERT_EQ(bursts.size(), 1u);
        EXPECT_EQ(bursts[0].bytes.size(), c.replyLength);
        const double lineMs = c.replyLength * 10 * 1000.0 / c.baud;
        EXPECT_GE(bursts[0].atMs, lineMs - 1.0);
    }
}

TEST_F(SimProtocol, RandomGarbageNeitherStopsNorConfusesIt) {
    Launch();
    std::mt19937 rng(5160);
    for (int round = 0; round < 20; ++round) {
        Bytes junk(1 + rng() % 300);
        for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
        ASSERT_TRUE(client.Send(junk));
    }
    client.Receive(kSilenceMs);  // whatever the junk happened to hold
    EXPECT_EQ(Text(client.Ask(Frame("01 03 00 21 00 01"))), Text(Frame("01 03 02 5A 3C")));
    EXPECT_TRUE(sim.Running());
}

}  // namespace
