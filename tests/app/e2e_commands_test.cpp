// Every read and write button against the simulator, through the real event loop: the fields a
// read fills, the registers a write changes (seen by reading back), the monitor entries, and the
// reply faults of the line.
#include <QApplication>
#include <QCheckBox>
#include <map>

#include "sim_window.h"

namespace {

QString Value(frmMain& w, const QString& field) {
    QWidget* control = w.Control(field);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    if (auto* list = qobject_cast<QComboBox*>(control)) return list->currentText();
    return QStringLiteral("<no control %1>").arg(field);
}

QStringList Channels(const char* prefix, int first = 1) {
    QStringList names;
    for (int k = 0; k < 8; ++k) names << QString::fromLatin1(prefix) + QString::number(first + k);
    return names;
}

using Fields = std::map<QString, QString>;

Fields Zip(const QStringList& names, const QStringList& values) {
    Fields fields;
    for (int i = 0; i < names.size(); ++i) fields[names[i]] = values[i];
    return fields;
}

// What the simulator holds at start (--noise 0): temperatures from its documented table, and
// the resistances as its register bank dump gives them.
const QStringList kTemp01 = {"25", "25", "25", "25.2", "23.9", "-15", "25.1", "错误"};
const QStringList kTemp001 = {"25", "25.03", "24.96", "25.21", "23.87", "-15", "25.05", "错误"};

QStringList Resistances(bool wide) {
    const QMap<int, int> bank = SimProcess::DumpBank({QStringLiteral("--noise"), QStringLiteral("0")});
    QStringList texts;
    for (int k = 0; k < 8; ++k) {
        const quint32 value =
            wide ? (quint32(bank.value(0x0320 + 2 * k)) << 16) | quint32(bank.value(0x0321 + 2 * k))
                 : quint32(bank.value(0x0050 + k));
        texts << QString::number(value);
    }
    return texts;
}

struct ReadCase {
    const char* button;
    QStringList fields;
    QStringList plain;   // box not ticked
    QStringList ticked;  // box ticked; empty when no box changes the read
};

std::vector<ReadCase> ReadCases() {
    std::vector<ReadCase> cases;
    const QStringList res16 = Resistances(false), res32 = Resistances(true);
    const char* tempButtons[] = {"Command8",  "Command9",  "Command10", "Command11",
                                 "Command31", "Command30", "Command29", "Command28"};
    const char* resButtons[] = {"Command70", "Command69", "Command68", "Command67",
                                "Command63", "Command62", "Command61", "Command59"};
    const char* offsetButtons[] = {"Command2",  "Command14", "Command16", "Command18",
                                   "Command39", "Command36", "Command34", "Command32"};
    const char* bButtons[] = {"Command27", "Command40", "Command42", "Command44",
                              "Command46", "Command48", "Command50", "Command52"};
    const QStringList temp = Channels("CH"), res = Channels("RES", 0), just = Channels("just"),
                      bValues = Channels("Array_type_CH");
    for (int k = 0; k < 8; ++k) {
        cases.push_back({tempButtons[k], {temp[k]}, {kTemp01[k]}, {kTemp001[k]}});
        cases.push_back({resButtons[k], {res[k]}, {res16[k]}, {res32[k]}});
        cases.push_back({offsetButtons[k], {just[k]}, {"0"}, {}});
        cases.push_back({bButtons[k], {bValues[k]}, {"3950"}, {}});
    }
    cases.push_back({"Command12", temp, kTemp01, kTemp001});
    cases.push_back({"Command66", res, res16, res32});
    cases.push_back({"Command22", just, QStringList(8, "0"), {}});
    cases.push_back({"Command54", bValues, QStringList(8, "3950"), {}});
    cases.push_back({"Command20", {"fhGPRSaddr"}, {"1"}, {}});
    cases.push_back({"Command25", {"NtcTemp"}, {"26.5"}, {}});
    cases.push_back({"Command58", {"random_ID"}, {"23100"}, {}});
    cases.push_back({"Command7", {"bt"}, {"9600"}, {}});
    cases.push_back({"Command65", {"usart_stop"}, {"1.0"}, {}});
    cases.push_back({"Command57", {"usart_PS"}, {"NONE"}, {}});
    return cases;
}

// Sets a field to something no reply gives, so that a fill is seen.
void Spoil(frmMain& w, const QString& field) {
    QWidget* control = w.Control(field);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->setText(QStringLiteral("stale"));
    if (auto* list = qobject_cast<QComboBox*>(control)) list->setCurrentIndex(1);
}

// The last request and reply on the line, as the simulator logged them.
QString LastOnLine(const QStringList& log, const char* direction) {
    for (auto it = log.crbegin(); it != log.crend(); ++it)
        if (it->startsWith(QLatin1String(direction))) return it->mid(3);
    return {};
}

// ---- reads -----------------------------------------------------------------------------------

using E2eReads = SimWindow;

TEST_F(E2eReads, EveryReadButtonFillsItsFieldsWithTheSimulatorsValuesInBothBoxStates) {
    int presses = 0;
    for (const bool ticked : {false, true}) {
        window->findChild<QCheckBox*>(QStringLiteral("temp_High"))->setChecked(ticked);
        window->findChild<QCheckBox*>(QStringLiteral("H_RES"))->setChecked(ticked);
        for (const ReadCase& c : ReadCases()) {
            if (ticked && c.ticked.isEmpty()) continue;
            SCOPED_TRACE(QStringLiteral("%1 ticked=%2").arg(c.button).arg(ticked).toStdString());
            for (const QString& field : c.fields) Spoil(*window, field);
            ASSERT_TRUE(PressAndAwaitReply(c.button)) << "no reply decoded";
            ++presses;
            const Fields expected = Zip(c.fields, ticked ? c.ticked : c.plain);
            for (const auto& [field, text] : expected)
                EXPECT_EQ(Value(*window, field), text) << field.toStdString();
            // The monitor shows exactly what went over the line.
            const QStringList log = SimLog();
            EXPECT_EQ(SentFrames(*window).last(), LastOnLine(log, "RX"));
            EXPECT_EQ(ReceivedFrames(*window).last(), LastOnLine(log, "TX"));
        }
    }
    EXPECT_EQ(SentFrames(*window).size(), presses);
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(E2eReads, ReadAllInHundredthsShowsTheChannelsOutsideTolerancePlainReadsKeepTheColours) {
    const QColor red(255, 0, 0);
    const QColor normal = QApplication::palette().color(QPalette::ButtonText);
    const QColor blue(0, 0, 255);
    auto colour = [&](const QString& field) {
        return Edit(*window, field.toLatin1().constData())->palette().color(QPalette::Text);
    };
    // CH8 is open: its error marker leaves the colour as it was.
    QPalette marked = Edit(*window, "CH8")->palette();
    marked.setColor(QPalette::Text, blue);
    Edit(*window, "CH8")->setPalette(marked);

    window->findChild<QCheckBox*>(QStringLiteral("temp_High"))->setChecked(true);
    ASSERT_TRUE(PressAndAwaitReply("Command12"));
    // 25.00 25.03 24.96 in tolerance; 25.21 23.87 -15 outside; 25.05 on the edge.
    const std::vector<QColor> expected = {normal, normal, normal, red, red, red, normal, blue};
    const QStringList ch = Channels("CH");
    for (int k = 0; k < 8; ++k) EXPECT_EQ(colour(ch[k]), expected[k]) << ch[k].toStdString();

    window->findChild<QCheckBox*>(QStringLiteral("temp_High"))->setChecked(false);
    ASSERT_TRUE(PressAndAwaitReply("Command12"));
    EXPECT_EQ(Value(*window, "CH4"), QStringLiteral("25.2"));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(colour(ch[k]), expected[k]) << ch[k].toStdString();
}

TEST_F(E2eReads, TheBoxTickedBetweenPressAndReplyRescalesTheReading) {
    // Pressed in 0.1 °C, decoded in 0.01 °C: CH4's 25.2 shows as 2.52.
    Button(*window, "Command11")->click();
    window->findChild<QCheckBox*>(QStringLiteral("temp_High"))->setChecked(true);
    ASSERT_TRUE(WaitFor([&] { return !ReceivedFrames(*window).isEmpty(); }));
    EXPECT_EQ(Text("CH4"), QStringLiteral("2.52"));
}

// ---- writes ----------------------------------------------------------------------------------

using E2eWrites = SimWindow;

// The monitor lines that end a write: its read-back kept, not kept, or not confirmed.
int WriteConfirmations(frmMain& w) {
    int n = 0;
    for (const QString& line : MonitorLines(w))
        if (line.startsWith(QStringLiteral("写入成功")) || line.startsWith(QStringLiteral("写入未保持")) ||
            line.startsWith(QStringLiteral("写入未确认")))
            ++n;
    return n;
}

// The last frame of a write (function 06 or 10) among these frames.
QString LastWriteFrame(const QStringList& frames) {
    for (auto it = frames.crbegin(); it != frames.crend(); ++it)
        if (it->mid(3, 2) == QStringLiteral("06") || it->mid(3, 2) == QStringLiteral("10")) return *it;
    return QString();
}

// Presses a write and waits for the simulator's echo of the request, then for the line that tells
// whether its read-back confirmed it.
bool WriteAndAwaitEcho(frmMain& w, const char* button) {
    const auto before = ReceivedFrames(w).size();
    const int confirmed = WriteConfirmations(w);
    Button(w, button)->click();
    if (!WaitFor([&] { return ReceivedFrames(w).size() > before; }, 8000) || w.PendingCode != 0) return false;
    // An exception reply refuses the write: nothing is read back.
    if (ReceivedFrames(w).last().mid(3, 1) >= QStringLiteral("8")) return true;
    return WaitFor([&] { return WriteConfirmations(w) > confirmed; }, 8000);
}

TEST_F(E2eWrites, EveryWriteChangesItsRegisterAsReadingBackShows) {
    struct Case {
        const char* write;
        const char* field;
        const char* text;
        const char* read;
        const char* readBack;
    };
    const Case cases[] = {
        {"Command3", "just1", "1.5", "Command2", "1.5"},
        {"Command13", "just2", "-0.5", "Command14", "-0.5"},
        {"Command15", "just3", "0.125", "Command16", "0.12"},  // 12.5 hundredths go to 12
        {"Command17", "just4", "0.375", "Command18", "0.38"},  // 37.5 go to 38
        {"Command38", "just5", "20", "Command39", "20"},       // beyond the tip's range, sent all the same
        {"Command37", "just6", "-10", "Command36", "-10"},
        {"Command35", "just7", "3.33", "Command34", "3.33"},
        {"Command33", "just8", "-0.01", "Command32", "-0.01"},
        {"Command26", "Array_type_CH1", "3435", "Command27", "3435"},
        {"Command41", "Array_type_CH2", "3950.5", "Command40", "3950"},
        {"Command43", "Array_type_CH3", "4050", "Command42", "4050"},
        {"Command45", "Array_type_CH4", "3380", "Command44", "3380"},
        {"Command47", "Array_type_CH5", "3977", "Command46", "3977"},
        {"Command49", "Array_type_CH6", "3470", "Command48", "3470"},
        {"Command51", "Array_type_CH7", "4100", "Command50", "4100"},
        {"Command53", "Array_type_CH8", "32767", "Command52", "32767"},  // the largest the field takes
    };
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        Edit(*window, c.field)->setText(QString::fromLatin1(c.text));
        ASSERT_TRUE(WriteAndAwaitEcho(*window, c.write));
        // Function 06 is answered by an echo of the request.
        EXPECT_EQ(LastWriteFrame(ReceivedFrames(*window)), LastWriteFrame(SentFrames(*window)));
        EXPECT_TRUE(MonitorLines(*window).last().startsWith(QStringLiteral("写入成功")));
        ASSERT_TRUE(PressAndAwaitReply(c.read));
        EXPECT_EQ(Text(c.field), QString::fromLatin1(c.readBack));
    }
    // An offset moves the temperature the transmitter reports: CH1 25.00 + 1.5.
    ASSERT_TRUE(PressAndAwaitReply("Command8"));
    EXPECT_EQ(Text("CH1"), QStringLiteral("26.5"));
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(E2eWrites, SetAllWritesTheEightFieldsAfterResetTheDefaults) {
    const QStringList just = Channels("just"), bValues = Channels("Array_type_CH");
    const QStringList offsets = {"0.1", "-0.2", "0.3", "-0.4", "1", "-1", "9.99", "-10"};
    for (int k = 0; k < 8; ++k) Edit(*window, just[k].toLatin1().constData())->setText(offsets[k]);
    ASSERT_TRUE(WriteAndAwaitEcho(*window, "Command19"));
    EXPECT_EQ(LastWriteFrame(SentFrames(*window)).split(QLatin1Char(' ')).size(), 25);
    ASSERT_TRUE(PressAndAwaitReply("Command22"));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Value(*window, just[k]), offsets[k]);

    Button(*window, "Command24")->click();     // Reset: "0" everywhere, nothing sent
    Button(*window, "Command56")->click();     // Reset: "3950" everywhere, nothing sent
    EXPECT_EQ(SentFrames(*window).size(), 3);  // the write, its read-back and the read
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(Value(*window, just[k]), QStringLiteral("0"));
        EXPECT_EQ(Value(*window, bValues[k]), QStringLiteral("3950"));
    }
    for (const char* write : {"Command19", "Command55"}) ASSERT_TRUE(WriteAndAwaitEcho(*window, write));
    // With Slaveaddr 1: 01 10 02 58 00 08 10, eight times 0F 6E, then the CRC EE 09.
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
    ASSERT_TRUE(WriteAndAwaitEcho(*window, "Command55"));
    EXPECT_EQ(LastWriteFrame(SentFrames(*window)), QStringLiteral("01 10 02 58 00 08 10") +
                                                       QStringLiteral(" 0F 6E").repeated(8) +
                                                       QStringLiteral(" EE 09"));

    for (int k = 0; k < 8; ++k)
        Edit(*window, bValues[k].toLatin1().constData())->setText(QStringLiteral("1"));
    ASSERT_TRUE(PressAndAwaitReply("Command54"));
    ASSERT_TRUE(PressAndAwaitReply("Command22"));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(Value(*window, bValues[k]), QStringLiteral("3950"));
        EXPECT_EQ(Value(*window, just[k]), QStringLiteral("0"));
    }
}

TEST_F(E2eWrites, StationAddressAndParityWritesReadBack) {
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
    Edit(*window, "fhGPRSaddr")->setText(QStringLiteral("7"));
    ASSERT_TRUE(WriteAndAwaitEcho(*window, "Command21"));
    // Station 1 no longer answers; station 7 does.
    Edit(*window, "fhGPRSaddr")->setText(QStringLiteral("x"));
    Button(*window, "Command20")->click();
    Idle(1200);
    EXPECT_EQ(Text("fhGPRSaddr"), QStringLiteral(" "));
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("7"));
    ASSERT_TRUE(PressAndAwaitReply("Command20"));
    EXPECT_EQ(Text("fhGPRSaddr"), QStringLiteral("7"));
    Edit(*window, "fhGPRSaddr")->setText(QStringLiteral("1"));
    ASSERT_TRUE(WriteAndAwaitEcho(*window, "Command21"));
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
    ASSERT_TRUE(PressAndAwaitReply("Command20"));
    EXPECT_EQ(Text("fhGPRSaddr"), QStringLiteral("1"));

    for (const char* parity : {"EVEN", "ODD", "NONE"}) {
        SCOPED_TRACE(parity);
        ASSERT_TRUE(Select(List(*window, "usart_PS"), QString::fromLatin1(parity)));
        ASSERT_TRUE(WriteAndAwaitEcho(*window, "Command60"));
        List(*window, "usart_PS")->setCurrentIndex(-1);
        ASSERT_TRUE(PressAndAwaitReply("Command57"));
        EXPECT_EQ(Value(*window, "usart_PS"), QString::fromLatin1(parity));
    }
}

TEST_F(E2eWrites, BaudRateAndStopBitWritesTakeEffectOnTheLineAfterTheReply) {
    struct Case {
        const char* list;
        const char* entry;
        const char* write;
        const char* read;
        const char* rate;  // the port reopened with these settings
        int stopBit;
    };
    const Case cases[] = {
        {"bt", "19200", "Command6", "Command7", "19200", 0},
        {"bt", "9600", "Command6", "Command7", "9600", 0},
        {"usart_stop", "2.0", "Command64", "Command65", "9600", 1},
        {"usart_stop", "1.0", "Command64", "Command65", "9600", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.list, c.entry).toStdString());
        ASSERT_TRUE(Select(List(*window, c.list), QString::fromLatin1(c.entry)));
        ASSERT_TRUE(WriteAndAwaitEcho(*window, c.write));
        Button(*window, "cmdClosePort")->click();
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1"), QString::fromLatin1(c.rate), c.stopBit));
        List(*window, c.list)->setCurrentIndex(0);
        ASSERT_TRUE(PressAndAwaitReply(c.read));
        EXPECT_EQ(Value(*window, c.list), QString::fromLatin1(c.entry));
    }
}

TEST_F(E2eWrites, TheBaudListNeverRestsOn43000) {
    QComboBox* bt = List(*window, "bt");
    bt->setCurrentIndex(8);
    EXPECT_EQ(bt->currentText(), QStringLiteral("9600"));
    bt->setFocus();
    ASSERT_TRUE(Select(bt, QStringLiteral("43000")));
    Edit(*window, "Slaveaddr")->setFocus();
    EXPECT_EQ(bt->currentIndex(), 5);
    // "不支持" is an entry like the others: the transmitter refuses code 0 with an exception,
    // which is only logged.
    bt->setCurrentIndex(0);
    ASSERT_TRUE(WriteAndAwaitEcho(*window, "Command6"));
    EXPECT_EQ(SentFrames(*window).last(), QStringLiteral("00 06 00 03 00 00 78 1B"));
    EXPECT_EQ(ReceivedFrames(*window).last().split(QLatin1Char(' ')).mid(1, 2),
              (QStringList{QStringLiteral("86"), QStringLiteral("03")}));
    EXPECT_EQ(bt->currentIndex(), 0);
    EXPECT_TRUE(boxes.messages.empty());
}

// ---- reply faults ----------------------------------------------------------------------------

using E2eFaults = SimWindow;

TEST_F(E2eFaults, RepliesTheLineMangles) {
    struct Case {
        const char* fault;
        const char* ch1;  // what 读取CH1 leaves in CH1
        int replyBytes;   // bytes of the one "接收: " entry; 0 when none is logged
    };
    const Case cases[] = {
        {"fault none", "25", 7},
        {"fault bad-crc", " ", 0},     // dropped, not logged
        {"fault split 150", "25", 7},  // second burst before the settle time ends: one reply
        {"fault split 900", " ", 0},   // each burst decoded alone, and neither passes its CRC
        {"fault delay 500", "25", 7},
        {"fault oversize 4", " ", 0},  // the CRC covers more than the byte count says: a bad frame
        {"fault one-byte", " ", 0},
        {"fault twice", "25", 7},  // both copies in one take: the first answers, the copy is stray
        {"fault silent", " ", 0},  // no reply: nothing happens at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim->Control(QString::fromLatin1(c.fault)));
        Button(*window, "Command23")->click();  // CLR
        Button(*window, "Command8")->click();
        if (c.replyBytes > 0) {
            ASSERT_TRUE(WaitFor([&] { return !ReceivedFrames(*window).isEmpty(); }, 8000));
        }
        Idle(1800);  // any later burst would have been decoded by now
        EXPECT_EQ(Text("CH1"), QString::fromLatin1(c.ch1));
        const QStringList received = ReceivedFrames(*window);
        if (c.replyBytes > 0) {
            ASSERT_EQ(received.size(), 1);
            EXPECT_EQ(received[0].split(QLatin1Char(' ')).size(), c.replyBytes);
        } else {
            EXPECT_TRUE(received.isEmpty()) << received.join(QLatin1Char('|')).toStdString();
        }
        EXPECT_FALSE(window->Timer1->isActive());
        EXPECT_TRUE(boxes.messages.empty());
    }
}

TEST_F(E2eFaults, AnExceptionReplyIsLoggedAndFillsNoField) {
    // Register 0x0010 is not mapped: 01 83 02 C0 F1. Its CRC bytes are no value of CH1.
    Edit(*window, "CH1")->setText(QStringLiteral(" "));
    window->PendingCode = 2;
    window->SendCommand("01 03 00 10 00 01");
    ASSERT_TRUE(WaitFor([&] { return !ReceivedFrames(*window).isEmpty(); }, 8000));
    EXPECT_EQ(ReceivedFrames(*window).last(), QStringLiteral("01 83 02 C0 F1"));
    EXPECT_EQ(Text("CH1"), QStringLiteral(" "));
    EXPECT_TRUE(boxes.messages.empty());
}

// A second press while the first exchange is outstanding waits its turn: each reply lands in the
// fields of its own request, quick presses and a slow device alike.
TEST_F(E2eFaults, EachReplyLandsInTheFieldsOfItsOwnRequest) {
    for (const char* fault : {"fault none", "fault delay 1000"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(sim->Control(QString::fromLatin1(fault)));
        const auto sent = SentFrames(*window).size();
        const auto received = ReceivedFrames(*window).size();
        Edit(*window, "NtcTemp")->setText(QStringLiteral("old"));
        Edit(*window, "random_ID")->setText(QStringLiteral("old"));
        Button(*window, "Command25")->click();  // 读取 模块温度: code 8
        Idle(50);
        Button(*window, "Command58")->click();            // 读取 ID: code 7
        EXPECT_EQ(SentFrames(*window).size(), sent + 1);  // the second waits
        ASSERT_TRUE(WaitFor([&] { return ReceivedFrames(*window).size() == received + 2; }, 10000));
        EXPECT_EQ(Text("NtcTemp"), QStringLiteral("26.5"));
        EXPECT_EQ(Text("random_ID"), QStringLiteral("23100"));
        EXPECT_EQ(SentFrames(*window).mid(sent), (QStringList{QStringLiteral("00 03 00 20 00 01 84 11"),
                                                              QStringLiteral("00 03 00 21 00 01 D5 D1")}));
        // Each request went out only after the previous reply was in.
        const QStringList lines = MonitorLines(*window);
        const auto lastReply = lines.lastIndexOf(QStringLiteral("接收: "));
        EXPECT_LT(lines.lastIndexOf(QStringLiteral("接收: "), lastReply - 1),
                  lines.lastIndexOf(QStringLiteral("发送: ")));
        EXPECT_TRUE(window->Requests()->IsIdle());
    }
    EXPECT_TRUE(boxes.messages.empty());
}

}  // namespace
