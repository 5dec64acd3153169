// Garbage in every field that a request reads, and corrupt saved settings. A field the encoder
// refuses gives one message naming it, sends nothing and changes nothing; a settings file that
// holds no valid positions is ignored and rewritten at the next "打开".
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QRandomGenerator>
#include <QSettings>
#include <set>

#include "controls.h"
#include "sim_process.h"
#include "sim_window.h"
#include "transmitter/read_commands.h"
#include "transmitter/write_commands.h"
#include "window_harness.h"

namespace {

// Texts that no field may take for a number.
QStringList HostileTexts() {
    QStringList texts = {
        QString(),
        QStringLiteral(" "),
        QStringLiteral("    "),
        QStringLiteral("abc"),
        QStringLiteral("1e999"),
        QStringLiteral("1e3"),
        QStringLiteral("--1"),
        QStringLiteral("+-1"),
        QStringLiteral("0x10"),
        QStringLiteral("0x"),
        QStringLiteral("１２"),  // full-width digits
        QStringLiteral("½"),
        QStringLiteral("١"),   // Arabic-Indic one
        QStringLiteral("−1"),  // minus sign U+2212
        QStringLiteral("NaN"),
        QStringLiteral("nan"),
        QStringLiteral("inf"),
        QStringLiteral("-inf"),
        QStringLiteral("∞"),
        QStringLiteral("1,5"),
        QStringLiteral("1\n2"),
        QStringLiteral("1 2"),
        QStringLiteral("1 000"),
        QStringLiteral("1_000"),
        QStringLiteral("1'000"),
        QStringLiteral("+"),
        QStringLiteral("-"),
        QStringLiteral("."),
        QStringLiteral("-."),
        QStringLiteral("1.2.3"),
        QStringLiteral("\t"),
        QStringLiteral("\t1"),
        QStringLiteral("1\r"),
        QStringLiteral("\u00a01"),  // no-break space
        QStringLiteral("(1)"),
        QStringLiteral("1-"),
        QStringLiteral("0b101"),
        QString(QChar(0)) + QStringLiteral("1"),
        QStringLiteral("1") + QString(QChar(0)),
        QString(10000, QLatin1Char('9')),  // a 10,000-digit number
        QStringLiteral("1") + QString(20000, QLatin1Char('0')) + QStringLiteral(".5"),
        QString(40000, QLatin1Char('x')),  // longer than a line edit holds
    };
    return texts;
}

// Valid numbers that the field's encoding cannot hold.
QStringList OutOfRangeTexts(const std::string& field) {
    if (field.rfind("just", 0) == 0)
        return {QStringLiteral("327.68"), QStringLiteral("-327.69"), QStringLiteral("1000"),
                QStringLiteral("-99999999999999999999")};
    if (field.rfind("Array_type_CH", 0) == 0)
        // A B value of 0 or below would make the channel read 错误.
        return {QStringLiteral("32767.5"), QStringLiteral("-32768.6"),
                QStringLiteral("65536"),   QStringLiteral("99999999999999999999"),
                QStringLiteral("0"),       QStringLiteral("-1"),
                QStringLiteral("0.4")};
    if (field == "fhGPRSaddr")
        return {QStringLiteral("-1"), QStringLiteral("-0.6"), QStringLiteral("2147483648"),
                QStringLiteral("2147483647.5")};
    return {QStringLiteral("2147483648"), QStringLiteral("-2147483649"),
            QStringLiteral("99999999999999999999")};  // Slaveaddr
}

// Every text and list state of the window, to show that a refused press changed none of them.
struct WindowState {
    std::map<QString, QString> texts;
    std::map<QString, int> selections;
    QString monitor;
    std::int32_t pendingCode = 0;
    bool operator==(const WindowState& o) const {
        return texts == o.texts && selections == o.selections && monitor == o.monitor &&
               pendingCode == o.pendingCode;
    }
};

WindowState Snapshot(frmMain& w) {
    WindowState s;
    for (QLineEdit* e : w.findChildren<QLineEdit*>())
        if (!e->objectName().isEmpty()) s.texts[e->objectName()] = e->text();
    for (QComboBox* c : w.findChildren<QComboBox*>())
        if (!c->objectName().isEmpty()) s.selections[c->objectName()] = c->currentIndex();
    s.monitor = Monitor(w)->toPlainText();
    s.pendingCode = w.PendingCode;
    return s;
}

std::string Describe(const QString& text) {
    QString shown = text.left(24);
    shown.replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    shown.replace(QLatin1Char('\r'), QStringLiteral("\\r")).replace(QChar(0), QStringLiteral("\\0"));
    return "\"" + shown.toStdString() +
           (text.size() > 24 ? "...\" (" + std::to_string(text.size()) + " chars)" : "\"");
}

// The suite's simulator as COM1 (SimWindow); every test opens it through "打开" with valid fields.
class HostileInput : public SimWindow {
  protected:
    // Requests the simulator has seen.
    static int RequestsSeen() {
        int seen = 0;
        for (const QString& line : SimLog()) seen += line.startsWith(QLatin1String("RX ")) ? 1 : 0;
        return seen;
    }

    void SetUp() override {
        SimWindow::SetUp();
        if (HasFatalFailure()) return;
        Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
        for (int k = 1; k <= 8; ++k) {
            Edit(*window, ("just" + std::to_string(k)).c_str())->setText(QStringLiteral("0.5"));
            Edit(*window, ("Array_type_CH" + std::to_string(k)).c_str())->setText(QStringLiteral("3950"));
        }
        Edit(*window, "fhGPRSaddr")->setText(QStringLiteral("1"));
        List(*window, "bt")->setCurrentIndex(5);
        List(*window, "usart_PS")->setCurrentIndex(0);
        List(*window, "usart_stop")->setCurrentIndex(0);
        window->PendingCode = 77;  // a value no command sets, so any change shows
        requestsBefore = RequestsSeen();
    }
    void TearDown() override {
        // Whatever went out would have reached the simulator by now.
        Idle(200);
        EXPECT_EQ(RequestsSeen(), requestsBefore) << "a refused press sent a request";
        window.reset();
    }

    // Presses the button with `text` in `field` and expects exactly one message naming `target`
    // (the field whose text is wrong), nothing sent and nothing else changed.
    void ExpectRefused(const char* button, const char* field, const QString& text,
                       const std::string& target) {
        SCOPED_TRACE(std::string(button) + " with " + field + " = " + Describe(text));
        QLineEdit* edit = Edit(*window, field);
        const QString previous = edit->text();
        edit->setText(text);
        const WindowState before = Snapshot(*window);
        boxes.messages.clear();
        Button(*window, button)->click();
        ASSERT_EQ(boxes.messages.size(), 1u);
        const QString message = boxes.messages[0].text;
        // Named as the technician sees the box: its panel's caption, and its channel.
        const QString name = SeenName(target);
        EXPECT_TRUE(message == name + QStringLiteral("不是有效数字!") ||
                    (message.startsWith(name + QStringLiteral("超出范围(")) &&
                     message.endsWith(QStringLiteral(")!"))))
            << message.toStdString() << " does not begin with " << name.toStdString();
        EXPECT_TRUE(Snapshot(*window) == before) << "the press changed the window";
        EXPECT_FALSE(Monitor(*window)->toPlainText().contains(QStringLiteral("发送: ")));
        edit->setText(previous);
        ++tried;
    }

    // "偏移值设置 CH3" for just3: the caption of the panel the box stands in, then " CH" and the
    // channel when the control's name ends in one.
    QString SeenName(const std::string& control) {
        QWidget* box = Edit(*window, control.c_str());
        QString caption;
        for (QWidget* w = box; w && caption.isEmpty(); w = w->parentWidget())
            if (auto* panel = qobject_cast<QGroupBox*>(w)) caption = panel->title();
        const QChar last = QString::fromStdString(control).back();
        return last.isDigit() ? caption + QStringLiteral(" CH") + last : caption;
    }

    int requestsBefore = 0;
    int tried = 0;
};

// The write buttons that read each text field: its own "设置" and its panel's "设置所有".
std::map<std::string, std::vector<std::string>> WritersByField() {
    std::map<std::string, std::vector<std::string>> writers;
    for (const ktr::WriteCommand& row : ktr::WriteCommands()) {
        if (row.kind == ktr::WriteKind::Reset || row.kind == ktr::WriteKind::ListCode) continue;
        for (const std::string& field : ktr::FieldsOf(row.Fields()))
            writers[field].push_back(ktr::ButtonOf(row));
    }
    return writers;
}

TEST_F(HostileInput, EveryWriteFieldRefusesEveryHostileText) {
    const auto writers = WritersByField();
    ASSERT_EQ(writers.size(), 17u);  // just1..8, Array_type_CH1..8, fhGPRSaddr
    for (const auto& [field, buttons] : writers)
        for (const QString& text : HostileTexts())
            for (const std::string& button : buttons)
                ExpectRefused(button.c_str(), field.c_str(), text, field);
    RecordProperty("hostile_presses", tried);
    std::printf("[ hostile  ] %d write presses with hostile field texts, all refused\n", tried);
}

TEST_F(HostileInput, EveryWriteFieldRefusesValuesItsEncodingCannotHold) {
    for (const auto& [field, buttons] : WritersByField())
        for (const QString& text : OutOfRangeTexts(field))
            for (const std::string& button : buttons)
                ExpectRefused(button.c_str(), field.c_str(), text, field);
}

// In "设置所有" the first bad channel stops the whole request, whatever the others hold.
TEST_F(HostileInput, OneBadChannelStopsSetAll) {
    for (const char* button : {"Command19", "Command55"}) {
        const std::string prefix = button == std::string("Command19") ? "just" : "Array_type_CH";
        for (int k : {1, 5, 8}) {
            const std::string field = prefix + std::to_string(k);
            ExpectRefused(button, field.c_str(), QStringLiteral("1,5"), field);
        }
    }
}

// Every button that forms a station address from Slaveaddr: the reads (but the two that always
// ask station 00) and the writes, with valid values in their own fields.
TEST_F(HostileInput, SlaveaddrRefusesEveryHostileTextForReadsAndWrites) {
    std::vector<std::string> buttons;
    for (const ktr::ReadCommand& row : ktr::ReadCommands())
        if (!row.wholeText) buttons.push_back(ktr::ButtonOf(row));
    for (const ktr::WriteCommand& row : ktr::WriteCommands())
        if (row.kind != ktr::WriteKind::Reset) buttons.push_back(ktr::ButtonOf(row));
    ASSERT_GE(buttons.size(), 60u);
    QStringList texts = HostileTexts() + OutOfRangeTexts("Slaveaddr");
    for (const QString& text : texts)
        for (const std::string& button : buttons)
            ExpectRefused(button.c_str(), "Slaveaddr", text, "Slaveaddr");
    std::printf("[ hostile  ] %d presses with a hostile Slaveaddr, all refused\n", tried);
}

// Both check boxes change templates and codes, never whether a bad Slaveaddr is refused.
TEST_F(HostileInput, SlaveaddrIsRefusedWithEitherCheckBoxTicked) {
    window->findChild<QCheckBox*>(QStringLiteral("temp_High"))->setChecked(true);
    window->findChild<QCheckBox*>(QStringLiteral("H_RES"))->setChecked(true);
    for (const char* button : {"Command8", "Command12", "Command70", "Command66"})
        ExpectRefused(button, "Slaveaddr", QStringLiteral("0x01"), "Slaveaddr");
}

// ---- corrupt settings ------------------------------------------------------------------------

struct SettingsCase {
    const char* name;
    QByteArray content;
    int portPosition;  // an absent key reads as "0"; a present one that is no position selects nothing
};

QByteArray Garbage(int size, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes) c = static_cast<char>(rng.generate() & 0xFF);
    return bytes;
}

std::vector<SettingsCase> CorruptSettings() {
    QByteArray huge = "[Config]\n";
    while (huge.size() < 4 * 1024 * 1024)
        huge += "Junk" + QByteArray::number(huge.size()) + "=" + Garbage(40, huge.size()).toHex() + "\n";
    huge += "ComPort=" + QByteArray(5000, '7') + "\nBaudrate=" + QByteArray(5000, '9') + "\n";
    return {
        {"empty", QByteArray(), 0},
        {"binary garbage", Garbage(64 * 1024, 1), 0},
        {"garbage around the keys",
         Garbage(2000, 2) + "\n[Config]\nComPort=\x01\xff\nBaudrate=\x80\n" + Garbage(2000, 3), -1},
        {"huge numbers", "[Config]\nComPort=99999999999999999999\nBaudrate=4294967296\n", -1},
        {"past the lists", "[Config]\nComPort=1\nBaudrate=12\n", -1},
        {"negative", "[Config]\nComPort=-1\nBaudrate=-2147483648\n", -1},
        {"non-numeric", "[Config]\nComPort=abc\nBaudrate=1e3\n", -1},
        {"full-width and hex", "[Config]\nComPort=０\nBaudrate=0x1\n", -1},
        {"fractions", "[Config]\nComPort=0.5\nBaudrate=1,0\n", -1},
        {"empty values", "[Config]\nComPort=\nBaudrate=\n", -1},
        {"lists instead of values",
         "[Config]\nComPort=0, 1\nBaudrate=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x18)\n", -1},
        {"four megabytes", huge, -1},
    };
}

TEST(CorruptSettings, WindowStartsSelectsNothingAndRewritesValidPositionsAtOpen) {
    PortDir ports;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ports.Link(1)));
    for (const SettingsCase& c : CorruptSettings()) {
        SCOPED_TRACE(c.name);
        SettingsFolder settings;
        MessageCapture boxes;
        const QString file =
            settings.Path() + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral(".ini");
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        auto window = std::make_unique<frmMain>();
        window->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(List(*window, "ComboPort")->count(), 1);
        EXPECT_EQ(List(*window, "ComboPort")->currentIndex(), c.portPosition);
        EXPECT_EQ(List(*window, "Combt")->currentIndex(), 0);
        EXPECT_TRUE(boxes.messages.empty());
        if (c.portPosition < 0) {
            // Nothing selected: "打开" does nothing.
            Button(*window, "cmdOpenPort")->click();
            EXPECT_FALSE(window->oComm->PortOpen());
        }

        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1"), QStringLiteral("9600")));
        window.reset();
        EXPECT_EQ(SettingsFolder::Read(QStringLiteral("ComPort")), QStringLiteral("0"));
        EXPECT_EQ(SettingsFolder::Read(QStringLiteral("Baudrate")), QStringLiteral("5"));

        // And the next start restores them.
        window = std::make_unique<frmMain>();
        EXPECT_EQ(List(*window, "ComboPort")->currentText(), QStringLiteral("COM1"));
        EXPECT_EQ(List(*window, "Combt")->currentText(), QStringLiteral("9600"));
    }
}

// A settings file that cannot be read at all (a directory in its place) is no reason to fail either.
TEST(CorruptSettings, UnreadableSettingsFileIsIgnored) {
    PortDir ports;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ports.Link(1)));
    SettingsFolder settings;
    MessageCapture boxes;
    const QString file =
        settings.Path() + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral(".ini");
    ASSERT_TRUE(QDir().mkpath(file));
    frmMain window;
    EXPECT_EQ(List(window, "ComboPort")->currentIndex(), 0);  // the keys read as absent
    EXPECT_EQ(List(window, "Combt")->currentIndex(), 0);
    EXPECT_TRUE(OpenPort(window, QStringLiteral("COM1")));
}

// ---- port entries that are no serial port ----------------------------------------------------

// A port directory whose COMn entries lead to things that are no serial line: each is left out of
// the list at load, and the one real device still opens and answers.
TEST(HostilePortEntries, OnlyTheRealDeviceIsListedAndOpens) {
    PortDir ports;
    QTemporaryDir junk;
    QFile plain(junk.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("01 03 02 00 FA 38 07");
    plain.close();
    ASSERT_TRUE(QDir(junk.path()).mkdir(QStringLiteral("dir")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(junk.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    const std::vector<std::pair<int, QString>> entries = {
        {1, junk.filePath(QStringLiteral("plain"))},
        {2, junk.filePath(QStringLiteral("dir"))},
        {3, junk.filePath(QStringLiteral("fifo"))},
        {4, QStringLiteral("/dev/null")},
        {5, QStringLiteral("/dev/zero")},
        {6, QStringLiteral("/dev/urandom")},
        {7, ports.Link(7)},  // a link to itself
    };
    for (const auto& [port, target] : entries) ASSERT_TRUE(QFile::link(target, ports.Link(port))) << port;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ports.Link(8), {QStringLiteral("--noise"), QStringLiteral("0")}));

    SettingsFolder settings;
    MessageCapture boxes;
    frmMain window;
    QStringList listed;
    for (int i = 0; i < List(window, "ComboPort")->count(); ++i)
        listed << List(window, "ComboPort")->itemText(i);
    EXPECT_EQ(listed, QStringList{QStringLiteral("COM8")});
    ASSERT_TRUE(OpenPort(window, QStringLiteral("COM8")));
    Edit(window, "Slaveaddr")->setText(QStringLiteral("1"));
    Button(window, "Command8")->click();
    EXPECT_TRUE(WaitFor([&] { return Edit(window, "CH1")->text() == QStringLiteral("25"); }, 8000));
    EXPECT_TRUE(boxes.messages.empty());
}

}  // namespace
