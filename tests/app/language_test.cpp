// The window's language: chosen by --lang, KTR5160_LANG or the saved choice, Chinese otherwise, and
// the form's captions in English once its translation is installed.
#include "language.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <functional>

#include "bus/bus_view.h"
#include "calibration/calibration_run.h"
#include "calibration/calibration_window.h"
#include "controls.h"
#include "core_texts.h"
#include "field_view.h"
#include "live/measurement_log.h"
#include "outcome_lines.h"
#include "sim_process.h"
#include "transmitter/field_messages.h"
#include "transmitter/register_map.h"
#include "transmitter/write_commands.h"
#include "window_harness.h"
#include "write_confirm.h"

namespace {

// Puts KTR5160_LANG into a known state for one scope. A null value removes the variable, so a
// setting in the shell that runs the tests cannot decide a case. The destructor removes it too and
// does not bring back an earlier value.
class EnvironmentLanguage {
  public:
    explicit EnvironmentLanguage(const char* value) {
        if (value)
            qputenv("KTR5160_LANG", value);
        else
            qunsetenv("KTR5160_LANG");
    }
    ~EnvironmentLanguage() { qunsetenv("KTR5160_LANG"); }
};

TEST(Language, ArgumentsThenEnvironmentThenSavedChoiceAndChineseOtherwise) {
    // One row of the table. A null env means the variable is not set, and a null saved means
    // nothing is stored under the key.
    struct Case {
        QStringList args;
        const char* env;
        const char* saved;
        // With an error the expected language is still a usable one: the three rows that report an
        // error expect Chinese.
        ktr::Language expected;
        bool error;
        // What ChooseLanguage must leave in the list. The language option goes together with its
        // value, even if that value is unknown or absent, while other arguments such as -x stay.
        QStringList argsLeft;
    };
    using L = ktr::Language;
    const QString tool = QStringLiteral("ktr5160-tool");
    // The sources are tried in the order argument, environment, saved choice. A bad argument ends
    // the search: "--lang fr" with "en" saved gives Chinese and an error, not English. An unknown
    // name in the environment is an error as well, whereas an unknown saved name gives Chinese
    // without one. "EN_us" shows that case and a region suffix do not matter.
    const Case cases[] = {
        {{tool}, nullptr, nullptr, L::Chinese, false, {tool}},
        {{tool, "--lang", "en"}, nullptr, nullptr, L::English, false, {tool}},
        {{tool, "--lang=EN_us", "-x"}, nullptr, nullptr, L::English, false, {tool, "-x"}},
        {{tool, "--lang", "zh"}, "en", "en", L::Chinese, false, {tool}},  // the argument wins
        {{tool}, "en", nullptr, L::English, false, {tool}},
        {{tool}, nullptr, "en", L::English, false, {tool}},
        {{tool}, nullptr, "klingon", L::Chinese, false, {tool}},  // a damaged setting keeps Chinese
        {{tool, "--lang", "fr"}, nullptr, "en", L::Chinese, true, {tool}},
        {{tool, "--lang"}, nullptr, nullptr, L::Chinese, true, {tool}},
        {{tool}, "deutsch", nullptr, L::Chinese, true, {tool}},
    };
    for (const auto& c : cases) {
        // Null pointers print as "-", since a null must not be added to a std::string.
        SCOPED_TRACE(c.args.join(' ').toStdString() + " env " + (c.env ? c.env : "-") + " saved " +
                     (c.saved ? c.saved : "-"));
        // Made anew for each row, because a row with a null saved counts on finding nothing
        // stored.
        SettingsFolder settings;
        // The key is written directly instead of through SaveLanguage, which takes a ktr::Language
        // and so could not store a name like "klingon". The store's life ends with this block, and
        // QSettings writes its changes out when destroyed, before ChooseLanguage reads.
        if (c.saved) {
            QSettings store(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::applicationName());
            store.setValue(QStringLiteral("Interface/Language"), QString::fromLatin1(c.saved));
        }
        EnvironmentLanguage env(c.env);
        // A copy, as ChooseLanguage removes what it used from the list it is given and the table
        // is const.
        QStringList args = c.args;
        const ktr::LanguageChoice choice = ktr::ChooseLanguage(args);
        EXPECT_EQ(choice.language, c.expected);
        // Both sides are bools: an error text must be there exactly in the rows that expect one.
        // The text itself is printed when they differ.
        EXPECT_EQ(!choice.error.isEmpty(), c.error) << choice.error.toStdString();
        EXPECT_EQ(args, c.argsLeft);
    }
}

TEST(Language, TheSavedChoiceComesBack) {
    SettingsFolder settings;
    // Nothing is stored yet, so this is the default and not a value read back.
    EXPECT_EQ(ktr::SavedLanguage(), ktr::Language::Chinese);
    ktr::SaveLanguage(ktr::Language::English);
    EXPECT_EQ(ktr::SavedLanguage(), ktr::Language::English);
    // Going back to Chinese has to replace the stored English. The default alone would not show
    // that, because it applies when nothing is stored.
    ktr::SaveLanguage(ktr::Language::Chinese);
    EXPECT_EQ(ktr::SavedLanguage(), ktr::Language::Chinese);
}

TEST(Language, EnglishTranslatesTheFormAndChineseLeavesItAsWritten) {
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    // Installed before the window is made, since the test looks at the captions a new window
    // starts with. The English window's scope ends before the language changes, so each window
    // lives under one language.
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::English));
    {
        frmMain window;
        EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->text(),
                  QStringLiteral("Open"));
        EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("Command14"))->text(),
                  QStringLiteral("Read"));
        EXPECT_EQ(ktr::CurrentLanguage(), ktr::Language::English);
    }
    // The installed language outlives the window and the test, so the test ends with Chinese in
    // place.
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::Chinese));
    frmMain window;
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->text(), QStringLiteral("打开"));
    EXPECT_EQ(ktr::CurrentLanguage(), ktr::Language::Chinese);
}

using FieldRefs = std::vector<ktr::FieldRef>;

// The station and every quantity at each channel and as a single value.
FieldRefs AllFields() {
    using Q = ktr::Quantity;
    FieldRefs fields{ktr::FieldRef::Station()};
    // Pairs that make little sense, such as a parity at channel 3, are included on purpose: a
    // message has to come out whole for whatever FieldRef it is asked for. If kChannels is 8, the
    // list holds 1 + 10 × 9 = 91 fields.
    for (const Q q : {Q::Temperatures, Q::Resistances, Q::Offsets, Q::BValues, Q::ModuleTemperature,
                      Q::HardwareId, Q::StationAddress, Q::BaudRate, Q::Parity, Q::StopBits})
        for (int channel = 0; channel <= ktr::reg::kChannels; ++channel)
            fields.push_back(ktr::FieldRef::Of(q, channel));
    return fields;
}

// The context menu marks the language the window shows, also when --lang chose it over the saved one;
// a choice is saved for the next start and told, and choosing what is shown and saved does nothing.
TEST(Language, TheMenuMarksTheLanguageShownAndSavesAChoiceForTheNextStart) {
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    // Gives the text of the first checked action among the window's own, or a marker that shows up
    // readably in a failed comparison.
    auto checked = [](const QWidget& w) {
        for (const QAction* a : w.actions())
            if (a->isChecked()) return a->text();
        return QStringLiteral("(none)");
    };
    // Triggers the action as a click in the menu would. A name that matches no action does
    // nothing, so the expectations around a call have to prove that the entry exists.
    auto choose = [](const QWidget& w, const QString& name) {
        for (QAction* a : w.actions())
            if (a->text() == name) a->trigger();
    };
    // Saved and shown language differ from here on, which is what tells a menu that follows the
    // installed language from one that follows the setting.
    ktr::SaveLanguage(ktr::Language::Chinese);
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::English));  // as --lang en does
    {
        frmMain window;
        EXPECT_EQ(checked(window), QStringLiteral("English"));
        // Chinese is already the saved choice, yet this counts as a change because the window
        // shows English: the mark moves and a message appears.
        choose(window, QStringLiteral("中文"));
        EXPECT_EQ(checked(window), QStringLiteral("中文"));
        EXPECT_EQ(ktr::SavedLanguage(), ktr::Language::Chinese);
        EXPECT_EQ(boxes.messages.size(), 1u) << "told that the choice holds from the next start";
        // The reverse case: English is what the window shows, but Chinese is saved, so it is
        // stored and told as well.
        choose(window, QStringLiteral("English"));
        EXPECT_EQ(ktr::SavedLanguage(), ktr::Language::English);
        EXPECT_EQ(boxes.messages.size(), 2u);
    }
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::Chinese));
    ktr::SaveLanguage(ktr::Language::Chinese);
    frmMain window;
    // Also proves that the 中文 entry exists, without which the call below would do nothing for the
    // wrong reason.
    EXPECT_EQ(checked(window), QStringLiteral("中文"));
    choose(window, QStringLiteral("中文"));
    // The capture spans both windows, so two is the count left from the first one and no third
    // message has come.
    EXPECT_EQ(boxes.messages.size(), 2u) << "nothing to change";
    EXPECT_EQ(ktr::SavedLanguage(), ktr::Language::Chinese);
}

// A text the window shows, made as the window makes it, in each language.
struct ShownText {
    const char* what;
    // Called once per language, after that language is installed. It has to build the text inside
    // the call: a QString made earlier and captured would keep the language of its making.
    std::function<QString()> make;
    QString english;
    QString chinese;
};

// Runs every case under English and then under Chinese, so Chinese is left installed when it
// returns normally. The expected texts are plain literals and do not depend on the installed
// language.
void ExpectInBothLanguages(const std::vector<ShownText>& cases) {
    for (const ktr::Language language : {ktr::Language::English, ktr::Language::Chinese}) {
        // A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(ktr::InstallTranslations(language));
        for (const ShownText& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (language == ktr::Language::English ? " in English" : " in Chinese"));
            EXPECT_EQ(c.make(), language == ktr::Language::English ? c.english : c.chinese);
        }
    }
}

// Passes a hand-made reply through FieldUpdatesOf and FieldText, the way from a decoded reading to
// a field's text, and takes the first update that carries text. A reply without such an update
// gives a marker that matches neither language.
QString ErrorFieldText() {
    // An error marker in CH3 of a temperature read.
    ktr::DecodedReply decoded;
    decoded.accepted = true;
    ktr::Reading r;
    r.quantity = ktr::Quantity::Temperatures;
    r.channel = 3;
    r.state = ktr::ValueState::ErrorMarker;
    r.decimals = 1;
    decoded.readings.push_back(r);
    for (const ktr::FieldUpdate& u : ktr::FieldUpdatesOf(decoded))
        if (u.kind == ktr::FieldUpdate::Kind::Text) return ktr::FieldText(u);
    return QStringLiteral("(no text)");
}

// The text of the box a button of the window shows.
QString BoxOf(const QString& button) {
    // The capture is set up before the window exists and belongs to this call, so a box from an
    // earlier case cannot be taken for this one. The window is new too and has its texts in the
    // language installed now.
    MessageCapture boxes;
    frmMain window;
    auto* pressed = window.findChild<QPushButton*>(button);
    // A wrong button name turns into a readable mismatch instead of a click through a null
    // pointer.
    if (!pressed) return QStringLiteral("(no button %1)").arg(button);
    pressed->click();
    return boxes.messages.empty() ? QStringLiteral("(no box)") : boxes.messages.front().text;
}

// The set button of the baud rate's list.
QString BaudRateSetButton() {
    // Found through the table of write commands, so the test need not repeat the button's object
    // name.
    for (const ktr::WriteCommand& command : ktr::WriteCommands())
        if (command.quantity == ktr::Quantity::BaudRate)
            return QString::fromStdString(ktr::ButtonOf(command));
    return {};
}

// Looks for the CJK Unified Ideographs block, U+4E00 to U+9FFF. Full-width punctuation such as the
// comma U+FF0C lies outside it and does not count.
bool HasChinese(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}

TEST(Language, TheWindowsOwnTextsComeOutInEnglishAndStayChineseInChinese) {
    PortDir ports;
    SettingsFolder settings;
    Request read;
    read.name = QStringLiteral("R");
    // A Modbus RTU request: station 01, function 03, register 0028, one register, then two CRC
    // bytes. The hex text below must match it byte for byte.
    read.frame = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
    ExchangeEnd silent;
    silent.outcome = ktr::Outcome::NoReply;
    silent.waitedMs = 1600;
    ExchangeEnd garbled;
    garbled.outcome = ktr::Outcome::BadFrame;
    // 40 bytes are kept of the 300 received. The line shows the 40 and then gives the total.
    garbled.reply = ktr::Bytes(40, 0xAA);
    garbled.received = 300;
    // Units 01 and 02 answering station 00 at once: their replies OR-ed into a frame whose CRC fails.
    Request readAny = read;
    readAny.frame = {0x00, 0x03, 0x00, 0x28, 0x00, 0x01, 0x05, 0xD3};
    ExchangeEnd several;
    several.outcome = ktr::Outcome::BadFrame;
    // 01 | 02 gives the 03 in the station byte. The length fits a one-register answer: three
    // leading bytes, two of data and two of CRC make seven.
    several.reply = {0x03, 0x03, 0x02, 0x0B, 0xCC, 0xFF, 0xC7};
    // Equal to the bytes kept, so no total is appended to this line.
    several.received = several.reply.size();
    // The verdict comes from the real Judge and is not set by hand, so the hint about several
    // units rests on the program's own reading of these bytes. The other garbled reply keeps a
    // default verdict and gets no hint.
    several.verdict = ktr::Judge(readAny.frame, several.reply);
    const Request::WriteShown write{
        {0x01, 0x06, 0x01, 0xF4, 0x00, 0x0A, 0x09, 0xC3}, QStringLiteral("W"), nullptr};
    const QString hex = QStringLiteral("01 03 00 28 00 01 04 02");
    // 40 times " AA" is 120 characters; dropping the leading space leaves the 119 that the line
    // shows.
    const QString aa = QStringLiteral(" AA").repeated(40).mid(1);
    ExpectInBothLanguages({
        {"a monitor outcome line", [&] { return OutcomeLine(read, silent); },
         QStringLiteral("No reply: R ") + hex + QStringLiteral(", nothing received within 1600 ms"),
         QStringLiteral("无应答: R ") + hex + QStringLiteral("，1600 ms内没有收到应答")},
        {"a garbled reply, its bytes never translated", [&] { return OutcomeLine(read, garbled); },
         QStringLiteral("Checksum error: ") + aa + QStringLiteral(" …(300 bytes in all)"),
         QStringLiteral("校验错误: ") + aa + QStringLiteral(" …(共300字节)")},
        {"a garbled reply to station 00, with what to do about several units",
         [&] { return OutcomeLine(readAny, several); },
         QStringLiteral("Checksum error: 03 03 02 0B CC FF C7 (several units answered at once: give the "
                        "station address, or find them with the bus scan)"),
         QStringLiteral(
             "校验错误: 03 03 02 0B CC FF C7（多台设备同时应答：请指定站地址，或用总线扫描查找）")},
        {"a write's read-back that got no reply",
         [&] { return WriteUnconfirmedLine(write, ktr::Outcome::NoReply); },
         QStringLiteral("Write not confirmed: W, read-back: No reply"),
         QStringLiteral("写入未确认: W，回读无应答")},
        {"a field's error marker", ErrorFieldText, QStringLiteral("Error"), QStringLiteral("错误")},
        {"a message box", [] { return BoxOf(QStringLiteral("Command14")); },
         QStringLiteral("The serial port is not open!"), QStringLiteral("串口未打开!")},
    });
}

TEST(Language, TextsMadeBelowTheWindowComeOutInEnglishAndStayChineseInChinese) {
    PortDir ports;
    SettingsFolder settings;
    Request read;
    read.frame = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
    ExchangeEnd refused;
    refused.outcome = ktr::Outcome::Exception;
    // A Modbus exception reply returns the function with its top bit set: 03 | 80 = 83. The reply
    // bytes stay empty, so the line is made from the verdict.
    refused.verdict.function = 0x83;
    refused.verdict.exceptionCode = 0x02;
    using ktr::FieldRef;
    using ktr::Quantity;
    // The offset limits are the ends of a signed 16-bit number in hundredths: -32768 / 100 =
    // -327.68 and 32767 / 100 = 327.67. Resistances have no caption or range in their message, so
    // just the channel remains. The line break after the list's message belongs to the text in
    // both languages.
    ExpectInBothLanguages({
        {"an exception reply's name", [&] { return OutcomeLine(read, refused); },
         QStringLiteral("Exception reply: function 83, exception code 02 illegal data address"),
         QStringLiteral("异常应答: 功能码83，异常码02 非法数据地址")},
        {"a channel's value out of range",
         [] { return ktr::FieldErrorText(ktr::OutOfRange(FieldRef::Of(Quantity::Offsets, 3))); },
         QStringLiteral("Offsets CH3 is out of range (-327.68~327.67)!"),
         QStringLiteral("偏移值设置 CH3超出范围(-327.68~327.67)!")},
        {"a station address that is no number",
         [] { return ktr::FieldErrorText(ktr::NotANumber(FieldRef::Station())); },
         QStringLiteral("Address is not a valid number!"), QStringLiteral("地址不是有效数字!")},
        {"a value without a caption of its own",
         [] { return ktr::FieldErrorText(ktr::OutOfRange(FieldRef::Of(Quantity::Resistances, 5))); },
         QStringLiteral("CH5 is out of range!"), QStringLiteral("CH5超出范围!")},
        {"a list without a choice, by the window", [] { return BoxOf(BaudRateSetButton()); },
         QStringLiteral("Please choose a value first\r\n"), QStringLiteral("请先选择\r\n")},
    });
}

// The panel's status line, as the window shows it at rest.
QString LiveStatus() {
    frmMain window;
    // Looked up by object name, which stays the same in both languages while the text changes.
    auto* status = window.findChild<QLabel*>(QStringLiteral("LiveStatus"));
    return status ? status->text() : QStringLiteral("(no status)");
}

// Why a folder is no log file.
QString FolderLogRefusal(const QString& folder) {
    MeasurementLog log;
    QString error;
    return log.Open(folder, error) ? QStringLiteral("(opened)") : error;
}

TEST(Language, TheLivePanelsTextsComeOutInEnglishAndStayChineseInChinese) {
    PortDir ports;
    SettingsFolder settings;
    // The message shows the path with the platform's own separators, while Open gets it as Path()
    // returns it. On Windows the two forms can differ.
    const QString folder = QDir::toNativeSeparators(settings.Path());
    ExpectInBothLanguages({
        {"the panel's status at rest", LiveStatus, QStringLiteral("Idle"), QStringLiteral("未运行")},
        {"a start with the port closed", [] { return BoxOf(QStringLiteral("LiveStart")); },
         QStringLiteral("The serial port is not open!"), QStringLiteral("串口未打开!")},
        {"a log refused", [&] { return FolderLogRefusal(settings.Path()); },
         QStringLiteral("Cannot open the log file %1: not a regular file").arg(folder),
         QStringLiteral("无法打开记录文件 %1: 不是普通文件").arg(folder)},
    });
}

// The box of the bus window for a station list it cannot take.
QString BusStationsRefusal(const QString& stations) {
    MessageCapture boxes;
    frmMain window;
    // SetStations reports a refusal through a message box, so the box is the result here.
    window.ShowBusView()->SetStations(stations);
    return boxes.messages.empty() ? QStringLiteral("(no box)") : boxes.messages.front().text;
}

TEST(Language, TheBusWindowsTextsComeOutInEnglishAndStayChineseInChinese) {
    PortDir ports;
    SettingsFolder settings;
    // Both entries of "0,300" are outside the range: 0 lies below 1 and 300 above 247, the highest
    // Modbus station address. The refusal quotes the list as it was given.
    ExpectInBothLanguages({
        {"a station list refused", [] { return BusStationsRefusal(QStringLiteral("0,300")); },
         QStringLiteral(
             "Stations “0,300” are not valid: give addresses or ranges from 1 to 247, comma separated, "
             "each station once, e.g. 1-32 or 1,2,5-9"),
         QStringLiteral(
             "站地址“0,300”无效：应为1到247的站地址或范围，以逗号分隔，每个站只写一次，如 1-32 或 1,2,5-9")},
        {"the bus window's title",
         [] {
             frmMain window;
             return window.ShowBusView()->windowTitle();
         },
         QStringLiteral("Bus"), QStringLiteral("总线")},
    });
}

TEST(Language, TheCalibrationWindowsTextsComeOutInEnglishAndStayChineseInChinese) {
    PortDir ports;
    SettingsFolder settings;
    // The refusal and the fault come from functions that need no window; the title needs one
    // opened from the main window.
    ExpectInBothLanguages({
        {"a refusal of the procedure",
         [] { return calwin::CalibrationRun::RefusalText(cal::Refusal::NotSolved); },
         QStringLiteral("Compute first"), QStringLiteral("请先计算")},
        {"a channel's fault", [] { return calwin::FaultText(cal::ChannelFault::OpenChannel); },
         QStringLiteral("open channel (no thermistor)"), QStringLiteral("通道开路(无热敏电阻)")},
        {"the window's title",
         [] {
             frmMain window;
             return window.OpenCalibration()->windowTitle();
         },
         QStringLiteral("Calibration"), QStringLiteral("标定")},
    });
}

// The calibration window's results show every column whole and all eight rows without a scroll bar,
// in English too, whose captions are wider than the Chinese ones.
TEST(Language, TheCalibrationResultsShowEveryColumnAndRowInEitherLanguage) {
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    for (const ktr::Language language : {ktr::Language::English, ktr::Language::Chinese}) {
        SCOPED_TRACE(language == ktr::Language::English ? "English" : "Chinese");
        ASSERT_TRUE(ktr::InstallTranslations(language));
        frmMain window;
        calwin::CalibrationWindow* cal = window.OpenCalibration();
        ASSERT_NE(cal, nullptr);
        cal->show();
        // Lets the pending show and layout events run. Sizes read before that could be those from
        // before the layout.
        QCoreApplication::processEvents();
        auto* results = cal->findChild<QTableWidget*>(QStringLiteral("CalResults"));
        ASSERT_NE(results, nullptr);
        // A scroll bar counts as visible only within a shown window, so without the show() above
        // these two checks would pass without testing anything.
        EXPECT_FALSE(results->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(results->verticalScrollBar()->isVisible());
        // A column narrower than its header's size hint would cut the caption short.
        for (int c = 0; c < results->columnCount(); ++c)
            EXPECT_GE(results->columnWidth(c), results->horizontalHeader()->sectionSizeHint(c)) << c;
        // visualRect is in viewport coordinates, so the last row's bottom edge compares directly
        // with the viewport's height.
        const QRect last = results->visualRect(results->model()->index(results->rowCount() - 1, 0));
        EXPECT_LE(last.bottom(), results->viewport()->height()) << "the last row is cut";
        // The header's length is the sum of all column widths, so this catches columns that are
        // whole but run past the right edge together.
        EXPECT_LE(results->horizontalHeader()->length(), results->viewport()->width());
    }
}

// Every message about a value, remade from its parts: in Chinese exactly the transmitter's own text, in
// English without a Chinese character left.
TEST(Language, EveryFieldMessageIsRemadeWholeInEitherLanguage) {
    // The errors are made once, before either language is installed, and turned into text twice.
    // Their parts must therefore not depend on the language.
    std::vector<ktr::FieldError> errors;
    for (const FieldRefs::value_type& field : AllFields()) {
        errors.push_back(ktr::NotANumber(field));
        errors.push_back(ktr::OutOfRange(field));
    }
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::Chinese));
    // In Chinese the text put together from the parts has to equal the message the error already
    // carries, so the two wordings cannot drift apart.
    for (const ktr::FieldError& e : errors)
        EXPECT_EQ(ktr::FieldErrorText(e), QString::fromStdString(e.message));
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::English));
    for (const ktr::FieldError& e : errors) {
        const QString text = ktr::FieldErrorText(e);
        EXPECT_FALSE(HasChinese(text)) << text.toStdString() << " for " << e.message;
        // A "%" left over would be a place marker such as %1 that got no value.
        EXPECT_FALSE(text.contains(QLatin1Char('%'))) << text.toStdString();
    }
    ASSERT_TRUE(ktr::InstallTranslations(ktr::Language::Chinese));
}

}  // namespace
