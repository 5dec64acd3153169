// The window's control names: which row each button presses, which control shows each value, and a
// press composed through them (what it clears, which controls a write reads, which one a refusal names).
#include "controls.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <map>
#include <set>
#include <variant>

#include "transmitter/register_map.h"
#include "ui_frm_main.h"

namespace ktr {
namespace {

using Names = std::vector<std::string>;

// The eight controls of a panel's channels, CH1 first.
Names Eight(const std::string& prefix, int first = 1) {
    // Numbering starts at first, so Eight("CH") gives CH1 to CH8, while Eight("RES", 0) gives RES0
    // to RES7. The order matters: the tests compare these lists element by element.
    Names names;
    for (int k = 0; k < 8; ++k) names.push_back(prefix + std::to_string(first + k));
    return names;
}

// One expected row of the read side. Channel 1 to 8 picks a single channel. Channel 0 stands for a
// whole panel, such as Command12 with CH1 to CH8, and also for a value that has no channels, such
// as the baud rate.
struct ReadButtonCase {
    const char* control;
    Quantity quantity;
    int channel;
    Names clears;  // the controls the press clears, which the reply fills
};

// clang-format off
const ReadButtonCase kReadButtons[] = {
    {"Command8", Quantity::Temperatures, 1, {"CH1"}},   {"Command9", Quantity::Temperatures, 2, {"CH2"}},
    {"Command10", Quantity::Temperatures, 3, {"CH3"}},  {"Command11", Quantity::Temperatures, 4, {"CH4"}},
    {"Command31", Quantity::Temperatures, 5, {"CH5"}},  {"Command30", Quantity::Temperatures, 6, {"CH6"}},
    {"Command29", Quantity::Temperatures, 7, {"CH7"}},  {"Command28", Quantity::Temperatures, 8, {"CH8"}},
    {"Command12", Quantity::Temperatures, 0, Eight("CH")},
    {"Command2", Quantity::Offsets, 1, {"just1"}},  {"Command14", Quantity::Offsets, 2, {"just2"}},
    {"Command16", Quantity::Offsets, 3, {"just3"}}, {"Command18", Quantity::Offsets, 4, {"just4"}},
    {"Command39", Quantity::Offsets, 5, {"just5"}}, {"Command36", Quantity::Offsets, 6, {"just6"}},
    {"Command34", Quantity::Offsets, 7, {"just7"}}, {"Command32", Quantity::Offsets, 8, {"just8"}},
    {"Command22", Quantity::Offsets, 0, Eight("just")},
    {"Command27", Quantity::BValues, 1, {"Array_type_CH1"}}, {"Command40", Quantity::BValues, 2, {"Array_type_CH2"}},
    {"Command42", Quantity::BValues, 3, {"Array_type_CH3"}}, {"Command44", Quantity::BValues, 4, {"Array_type_CH4"}},
    {"Command46", Quantity::BValues, 5, {"Array_type_CH5"}}, {"Command48", Quantity::BValues, 6, {"Array_type_CH6"}},
    {"Command50", Quantity::BValues, 7, {"Array_type_CH7"}}, {"Command52", Quantity::BValues, 8, {"Array_type_CH8"}},
    {"Command54", Quantity::BValues, 0, Eight("Array_type_CH")},
    {"Command70", Quantity::Resistances, 1, {"RES0"}}, {"Command69", Quantity::Resistances, 2, {"RES1"}},
    {"Command68", Quantity::Resistances, 3, {"RES2"}}, {"Command67", Quantity::Resistances, 4, {"RES3"}},
    {"Command63", Quantity::Resistances, 5, {"RES4"}}, {"Command62", Quantity::Resistances, 6, {"RES5"}},
    {"Command61", Quantity::Resistances, 7, {"RES6"}}, {"Command59", Quantity::Resistances, 8, {"RES7"}},
    {"Command66", Quantity::Resistances, 0, Eight("RES", 0)},
    {"Command20", Quantity::StationAddress, 0, {"fhGPRSaddr"}},
    {"Command7", Quantity::BaudRate, 0, {"bt"}},
    {"Command57", Quantity::Parity, 0, {"usart_PS"}},
    {"Command65", Quantity::StopBits, 0, {"usart_stop"}},
    {"Command25", Quantity::ModuleTemperature, 0, {"NtcTemp"}},
    {"Command58", Quantity::HardwareId, 0, {"random_ID"}},
};
// clang-format on

struct WriteButtonCase {
    // The write side's counterpart, keyed by kind as well as quantity and channel. The kind is
    // needed because Command19 and Command24 share Offsets and channel 0: one writes all offsets,
    // the other resets them.
    const char* control;
    WriteKind kind;
    Quantity quantity;
    int channel;
    Names fields;  // the controls it reads, or, for a reset, sets
};

// clang-format off
const WriteButtonCase kWriteButtons[] = {
    {"Command3", WriteKind::Offset, Quantity::Offsets, 1, {"just1"}},
    {"Command13", WriteKind::Offset, Quantity::Offsets, 2, {"just2"}},
    {"Command15", WriteKind::Offset, Quantity::Offsets, 3, {"just3"}},
    {"Command17", WriteKind::Offset, Quantity::Offsets, 4, {"just4"}},
    {"Command38", WriteKind::Offset, Quantity::Offsets, 5, {"just5"}},
    {"Command37", WriteKind::Offset, Quantity::Offsets, 6, {"just6"}},
    {"Command35", WriteKind::Offset, Quantity::Offsets, 7, {"just7"}},
    {"Command33", WriteKind::Offset, Quantity::Offsets, 8, {"just8"}},
    {"Command19", WriteKind::OffsetAll, Quantity::Offsets, 0, Eight("just")},
    {"Command24", WriteKind::Reset, Quantity::Offsets, 0, Eight("just")},
    {"Command26", WriteKind::BValue, Quantity::BValues, 1, {"Array_type_CH1"}},
    {"Command41", WriteKind::BValue, Quantity::BValues, 2, {"Array_type_CH2"}},
    {"Command43", WriteKind::BValue, Quantity::BValues, 3, {"Array_type_CH3"}},
    {"Command45", WriteKind::BValue, Quantity::BValues, 4, {"Array_type_CH4"}},
    {"Command47", WriteKind::BValue, Quantity::BValues, 5, {"Array_type_CH5"}},
    {"Command49", WriteKind::BValue, Quantity::BValues, 6, {"Array_type_CH6"}},
    {"Command51", WriteKind::BValue, Quantity::BValues, 7, {"Array_type_CH7"}},
    {"Command53", WriteKind::BValue, Quantity::BValues, 8, {"Array_type_CH8"}},
    {"Command55", WriteKind::BValueAll, Quantity::BValues, 0, Eight("Array_type_CH")},
    {"Command56", WriteKind::Reset, Quantity::BValues, 0, Eight("Array_type_CH")},
    {"Command21", WriteKind::StationAddress, Quantity::StationAddress, 0, {"fhGPRSaddr"}},
    {"Command6", WriteKind::ListCode, Quantity::BaudRate, 0, {"bt"}},
    {"Command60", WriteKind::ListCode, Quantity::Parity, 0, {"usart_PS"}},
    {"Command64", WriteKind::ListCode, Quantity::StopBits, 0, {"usart_stop"}},
};
// clang-format on

TEST(Controls, EveryReadButtonPressesItsRowAndClearsTheFieldsItFills) {
    // Holds row addresses, not contents. Distinct addresses together with the size check after the
    // loop prove the pairing is one to one: no row has two buttons and no row is left without one.
    // A new read command therefore needs an entry in kReadButtons, or the size check fails.
    std::set<const ReadCommand*> pressed;
    for (const auto& c : kReadButtons) {
        SCOPED_TRACE(c.control);
        const ReadCommand* row = ReadButton(c.control);
        // Fatal, because the row is dereferenced below.
        ASSERT_NE(row, nullptr);
        // Compares pointers: looking up by button name and looking up by quantity and channel must
        // both lead to the same table entry, not merely to equal ones.
        EXPECT_EQ(row, FindReadRow(c.quantity, c.channel));
        EXPECT_EQ(ButtonOf(*row), c.control);
        EXPECT_TRUE(pressed.insert(row).second) << "two buttons press one row";
        // Both flags are switched together to show that what a press clears doesn't depend on
        // them. Whatever else they change in the request isn't checked here.
        for (bool ticked : {false, true}) {
            const auto composed = ComposeRead(*row, ticked, ticked, "7");
            // Must be fatal: std::get on the other alternative would throw instead of reporting a
            // plain failure.
            ASSERT_TRUE(std::holds_alternative<ReadRequest>(composed));
            EXPECT_EQ(FieldsOf(std::get<ReadRequest>(composed).clearFields), c.clears);
        }
        // The row's own field list has to agree with what the composed request clears, so the
        // table and the press can't drift apart.
        EXPECT_EQ(FieldsOf(row->Fields()), c.clears);
    }
    EXPECT_EQ(pressed.size(), ReadCommands().size());  // every read has its button
    EXPECT_EQ(ReadButton("Command3"), nullptr);        // a write button
    EXPECT_EQ(ReadButton("CH1"), nullptr);
}

TEST(Controls, EveryWriteButtonPressesItsRowAndReadsItsFields) {
    // Same one-to-one proof as for the reads: unique row addresses here, then a count against the
    // whole write table.
    std::set<const WriteCommand*> pressed;
    for (const auto& c : kWriteButtons) {
        SCOPED_TRACE(c.control);
        const WriteCommand* row = WriteButton(c.control);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row, FindWriteRow(c.kind, c.quantity, c.channel));
        EXPECT_EQ(ButtonOf(*row), c.control);
        EXPECT_TRUE(pressed.insert(row).second) << "two buttons press one row";
        // For a reset row these are the controls it will set, since a reset reads none; for the
        // other kinds they are the controls read.
        EXPECT_EQ(FieldsOf(row->Fields()), c.fields);
    }
    EXPECT_EQ(pressed.size(), WriteCommands().size());  // every write has its button
    EXPECT_EQ(WriteButton("Command8"), nullptr);        // a read button
}

TEST(Controls, EachFieldNameStandsForOneValue) {
    // A set, because a channel's control turns up twice in kReadButtons: CH3 is cleared by its own
    // button and again by the whole panel's. Slaveaddr is added by hand, as no read clears it.
    std::set<std::string> names = {"Slaveaddr"};
    for (const auto& c : kReadButtons)
        for (const auto& name : c.clears) names.insert(name);
    // Four panels of eight channels, six single values (fhGPRSaddr, bt, usart_PS, usart_stop,
    // NtcTemp, random_ID) and Slaveaddr: 32 + 6 + 1 = 39 names.
    ASSERT_EQ(names.size(), 4u * 8u + 6u + 1u);
    for (const auto& name : names) {
        // Name to field and back again must give the same name. That also rules out two names
        // sharing one field, since the way back could return just one of them.
        const auto field = FieldNamed(name);
        ASSERT_TRUE(field.has_value()) << name;
        EXPECT_EQ(FieldOf(*field), name);
    }
    EXPECT_EQ(FieldOf(FieldRef::Station()), "Slaveaddr");
    EXPECT_EQ(FieldOf(FieldRef::Of(Quantity::Resistances, 1)), "RES0");  // RES0 shows CH1
    // Near misses at the edges: RES counts from 0, so RES8 is one too far, while CH and just count
    // from 1, so CH0 and just0 are one too low. A bare prefix, an empty name and a button's name
    // are no fields either.
    for (const char* none : {"Command8", "CH0", "CH9", "RES8", "just0", "", "Array_type_CH"})
        EXPECT_FALSE(FieldNamed(none).has_value()) << none;
}

// The names are the form's own: each button is a push button, each value a text box or, for a list
// code, a list.
TEST(Controls, TheFormHoldsEveryNamedControl) {
    // The widgets that setupUi creates belong to this form and go with it; ui merely points at
    // them. Qt requires a QApplication to exist before any QWidget is constructed.
    QWidget form;
    Ui::frmMain ui;
    ui.setupUi(&form);
    // findChild searches the whole tree below the form and returns null for an unknown name.
    // qobject_cast passes null through, so a missing control and one of the wrong class fail the
    // same check.
    auto named = [&](const std::string& name) {
        return form.findChild<QWidget*>(QString::fromStdString(name));
    };
    for (const auto& row : ReadCommands()) {
        EXPECT_NE(qobject_cast<QPushButton*>(named(ButtonOf(row))), nullptr) << ButtonOf(row);
        for (const FieldRef& field : row.Fields()) {
            QWidget* control = named(FieldOf(field));
            if (IsListCode(field.quantity))
                EXPECT_NE(qobject_cast<QComboBox*>(control), nullptr) << FieldOf(field);
            else
                EXPECT_NE(qobject_cast<QLineEdit*>(control), nullptr) << FieldOf(field);
        }
    }
    // Just the buttons are looked up here: the controls in kWriteButtons all appear among the
    // reads' controls as well, so the loop above has already covered them.
    for (const auto& row : WriteCommands())
        EXPECT_NE(qobject_cast<QPushButton*>(named(ButtonOf(row))), nullptr) << ButtonOf(row);
    // Checked separately because no row lists the station address among its fields.
    EXPECT_NE(qobject_cast<QLineEdit*>(named(FieldOf(FieldRef::Station()))), nullptr);
}

// The window as a write press sees it: texts and list selections by control name.
struct Window {
    std::map<std::string, std::string> texts;
    std::map<std::string, int> selections;
    // Texts and list selections are logged into the same list, so it shows the order of access and
    // any control read twice.
    Names read;  // controls the write looked at

    // The returned callbacks hold a pointer to this Window, so it must outlive the reader and stay
    // where it is.
    ControlReader Reader() {
        return {[this](const std::string& field) {
                    read.push_back(field);
                    auto it = texts.find(field);
                    // A value every field takes (a B value of 0 is refused).
                    return it == texts.end() ? std::string("1") : it->second;
                },
                [this](const std::string& list) {
                    read.push_back(list);
                    auto it = selections.find(list);
                    // -1 is what a QComboBox reports as its current index when nothing is
                    // selected. A test that wants a list write to go through has to set a
                    // selection first.
                    return it == selections.end() ? -1 : it->second;
                }};
    }
};

// Composes the press of a named write button without a form or a port. The station defaults to a
// valid address, so a refusal then comes from the write's own controls.
WriteOutcome Press(const char* control, Window& window, const std::string& slaveaddr = "1") {
    const WriteCommand* row = WriteButton(control);
    // Not an ASSERT: GoogleTest's fatal assertions work only in functions returning void, hence
    // the separate early return.
    EXPECT_NE(row, nullptr) << control;
    if (!row) return {};
    return ComposeWritePress(*row, window.Reader(), slaveaddr);
}

TEST(Controls, AWritePressReadsItsOwnControlsInChannelOrder) {
    for (const auto& c : kWriteButtons) {
        if (c.kind == WriteKind::Reset) continue;
        SCOPED_TRACE(c.control);
        // A fresh window for each button, so the log of reads starts empty.
        Window window;
        for (const char* list : {"bt", "usart_PS", "usart_stop"}) window.selections[list] = 1;
        EXPECT_EQ(Press(c.control, window).action, WriteOutcome::Action::Send);
        // Compares order and count too: a whole-panel write must read CH1 to CH8 in turn, each
        // once, and look at nothing else.
        EXPECT_EQ(window.read, c.fields);
    }
    Window window;
    window.texts["just1"] = "-1.23";
    // The offset travels in hundredths as a signed 16-bit value: -1.23 becomes -123, which is
    // 65536 - 123 = 65413 = FF85. The frame is station 01, function 06 (write one register),
    // register 01F4, then the value; the text carries no CRC.
    EXPECT_EQ(Press("Command3", window).text, "01 06 01 F4 FF 85");
    window.selections["usart_stop"] = 2;
    // The selection itself is the value sent: index 2 goes out as 00 02.
    EXPECT_EQ(Press("Command64", window).text, "01 06 00 08 00 02");
}

TEST(Controls, AResetSetsItsPanelsControls) {
    for (const char* control : {"Command24", "Command56"}) {
        SCOPED_TRACE(control);
        Window window;
        // The station text is no number on purpose: a reset must still succeed, because it fills
        // controls and never needs an address. The other writes refuse such a station.
        const auto outcome = Press(control, window, "abc");
        ASSERT_EQ(outcome.action, WriteOutcome::Action::Reset);
        EXPECT_TRUE(window.read.empty());
        Names set;
        for (const auto& [field, text] : outcome.resets) {
            set.push_back(FieldOf(field));
            EXPECT_EQ(text, control == std::string("Command24") ? "0" : "3950");
        }
        // Collected in the order the outcome lists them, so the resets must run from the first
        // channel to the eighth.
        EXPECT_EQ(set,
                  WriteButton(control) == WriteButton("Command24") ? Eight("just") : Eight("Array_type_CH"));
    }
}

// A refusal names the value the window shows ("偏移值设置 CH3") and the control that holds it.
TEST(Controls, ARefusedPressNamesTheControl) {
    // The text is put into field; named is the control the refusal must point at. The limits are
    // probed one step outside: 327.68 is 32768 hundredths, one above the signed 16-bit maximum of
    // 32767, and a B value of 32768 is likewise one too many.
    struct Case {
        const char* control;
        const char* field;
        const char* text;
        const char* named;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"Command15", "just3", "abc", "just3", "偏移值设置 CH3不是有效数字!"},
        {"Command15", "just3", "327.68", "just3", "偏移值设置 CH3超出范围(-327.68~327.67)!"},
        {"Command26", "Array_type_CH1", "32768", "Array_type_CH1", "传感器B值设置 CH1超出范围(1~32767)!"},
        {"Command53", "Array_type_CH8", "0x10", "Array_type_CH8", "传感器B值设置 CH8不是有效数字!"},
        {"Command21", "fhGPRSaddr", "-1", "fhGPRSaddr", "站地址设置超出范围(0~2147483647)!"},
        {"Command21", "fhGPRSaddr", "NaN", "fhGPRSaddr", "站地址设置不是有效数字!"},
        {"Command19", "just3", "999", "just3", "偏移值设置 CH3超出范围(-327.68~327.67)!"},
        {"Command55", "Array_type_CH8", "40000", "Array_type_CH8", "传感器B值设置 CH8超出范围(1~32767)!"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.field + "=" + c.text);
        Window window;
        // Every other control keeps the valid default "1". For the whole-panel buttons Command19
        // and Command55 the refusal must therefore single out the one bad channel, not the panel.
        window.texts[c.field] = c.text;
        const auto outcome = Press(c.control, window);
        ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse);
        ASSERT_TRUE(outcome.error.field.has_value());
        EXPECT_EQ(FieldOf(*outcome.error.field), c.named);
        EXPECT_EQ(outcome.error.message, c.message);
    }

    Window lists;
    // One past the last parity code, 2. A list refusal must name its list control just as a text
    // refusal names its text box.
    lists.selections["usart_PS"] = 3;
    const auto list = Press("Command60", lists);
    ASSERT_EQ(list.action, WriteOutcome::Action::Refuse);
    ASSERT_TRUE(list.error.field.has_value());
    EXPECT_EQ(FieldOf(*list.error.field), "usart_PS");
    EXPECT_EQ(list.error.message, "校验超出范围(0~2)!");

    // A station address that holds no number: every write and every read but the two of station 00.
    for (const auto& c : kWriteButtons) {
        // Resets are left out since they compose without a station address.
        if (c.kind == WriteKind::Reset) continue;
        Window window;
        // With valid selections and the default texts, the station is the sole thing left to
        // refuse.
        for (const char* name : {"bt", "usart_PS", "usart_stop"}) window.selections[name] = 1;
        const auto outcome = Press(c.control, window, "1.2.3");
        ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse) << c.control;
        ASSERT_TRUE(outcome.error.field.has_value());
        // Slaveaddr, the address the frame is sent to, is not fhGPRSaddr, the new address that
        // Command21 writes. Command21's own value is valid here, so the refusal must name the
        // former.
        EXPECT_EQ(FieldOf(*outcome.error.field), "Slaveaddr") << c.control;
    }
    for (const auto& c : kReadButtons) {
        const auto composed = ComposeRead(*ReadButton(c.control), false, false, "abc");
        // These are the whole-panel reads of offsets and B values. Wrapping the literal in
        // std::string makes this compare characters; two const char pointers would compare
        // addresses.
        if (c.control == std::string("Command22") || c.control == std::string("Command54")) {
            EXPECT_TRUE(std::holds_alternative<ReadRequest>(composed)) << c.control;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<FieldError>(composed)) << c.control;
        const auto& error = std::get<FieldError>(composed);
        ASSERT_TRUE(error.field.has_value());
        EXPECT_EQ(FieldOf(*error.field), "Slaveaddr") << c.control;
        EXPECT_EQ(error.message, "地址不是有效数字!");
    }
}

}  // namespace
}  // namespace ktr
