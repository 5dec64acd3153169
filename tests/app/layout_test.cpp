// Every control of the main window, in one table: name, kind, panel, place and size in twips,
// caption or initial text, list entries, tool tip, font, colour and visibility.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include "form_fonts.h"
#include "sim_process.h"
#include "ui_frm_main.h"
#include "window_harness.h"

namespace {

// A twip is 1/1440 inch, and at 96 pixels per inch that makes 1440 / 96 = 15 to the pixel.
constexpr int kTwipsPerPixel = 15;

// Selects the widget class and the properties ExpectKind checks: Text stands for a QLineEdit, List
// for a QComboBox, Panel for a QGroupBox and Monitor for a QPlainTextEdit.
enum class Kind { Label, Text, List, Check, Button, Panel, Monitor };
// None does not mean black: it demands that the control sets no text colour of its own.
enum class Colour { None, Red, Blue };

// The table fills this struct by position, so a field added or moved here means changing each row
// as well.
struct Control {
    // The object name in the form, by which the control is found. It has to be unique, as the
    // lookup goes through all panels at once.
    const char* name;
    Kind kind;
    const char* panel;  // nullptr: stands on the window
    // Twips, counted from the corner of the parent, which is the panel if one is named and the
    // window otherwise. Each must be a multiple of 15.
    int left, top, width, height;
    // Null for the lists, which have entries instead. An empty string is a field that starts
    // empty.
    const char* text;     // caption, title or initial text
    // Null for controls that are not lists. An empty string is a list that has no entries on the
    // bare form.
    const char* entries;  // list entries joined by '|'
    // Null expects an empty tool tip.
    const char* tip;
    // A double because sizes such as 14.25 and 27.75 are not whole points.
    double points;
    bool bold;
    Colour colour;
    // Seen from the form, whether or not the form itself is on screen. Command1 is the one control
    // the table expects hidden.
    bool visible;
};

// clang-format off
const Control kControls[] = {
    {"Label5", Kind::Label, nullptr, 225, 120, 12840, 615, "KTR5160 调试软件", nullptr, nullptr, 27.75, true, Colour::Blue, true},
    {"txtMonitor", Kind::Monitor, nullptr, 180, 8520, 12915, 1605, "本软件不支持43000波特率\n自动查找功能只能接一个设备\n传感器B值可随便设置正负温测量，\n温度精确到一位小数点\n", nullptr, nullptr, 9, false, Colour::None, true},
    {"Command23", Kind::Button, nullptr, 12000, 8520, 825, 330, "CLR", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Frame1", Kind::Panel, nullptr, 240, 840, 5250, 1095, "通迅口", nullptr, nullptr, 9, false, Colour::None, true},
    {"Frame15", Kind::Panel, nullptr, 7680, 960, 975, 810, "地址", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Frame3", Kind::Panel, nullptr, 225, 2025, 2895, 4500, "实时温度(\u2103)", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Frame2", Kind::Panel, nullptr, 3240, 2025, 3135, 4500, "偏移值设置", nullptr, "(-12.8-12.7)", 10.5, false, Colour::None, true},
    {"Frame4", Kind::Panel, nullptr, 6480, 2040, 3630, 4515, "传感器B值设置", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Frame8", Kind::Panel, nullptr, 10200, 2040, 2895, 4500, "NTC阻值(\u03a9)", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Frame5", Kind::Panel, nullptr, 225, 6615, 2910, 855, "站地址设置", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Frame7", Kind::Panel, nullptr, 3240, 6615, 3105, 855, "波特率", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Frame6", Kind::Panel, nullptr, 6480, 6615, 3135, 855, "模块温度", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Frame24", Kind::Panel, nullptr, 240, 7560, 2895, 855, "停止位", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Frame23", Kind::Panel, nullptr, 3240, 7560, 3135, 885, "校验", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Frame11", Kind::Panel, nullptr, 6480, 7560, 3135, 810, "ID", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"ComboPort", Kind::List, "Frame1", 120, 240, 975, 300, nullptr, "", nullptr, 9, false, Colour::None, true},
    {"Combt", Kind::List, "Frame1", 1200, 240, 1215, 330, nullptr, "300|600|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200", "不支持43000", 10.5, false, Colour::None, true},
    {"StopBit", Kind::List, "Frame1", 2520, 240, 1215, 330, nullptr, "1|2", "不支持1.5位", 10.5, false, Colour::None, true},
    {"Parity", Kind::List, "Frame1", 2520, 600, 1215, 330, nullptr, "None|Odd|Even", "不支持43000", 10.5, false, Colour::None, true},
    {"cmdClosePort", Kind::Button, "Frame1", 480, 600, 555, 345, "关闭", nullptr, nullptr, 9, false, Colour::None, true},
    {"cmdOpenPort", Kind::Button, "Frame1", 1440, 585, 585, 345, "打开", nullptr, nullptr, 9, false, Colour::None, true},
    {"Command1", Kind::Button, "Frame1", 3840, 240, 1335, 735, "自动查找", nullptr, "请先关闭串口", 14.25, false, Colour::None, false},
    {"Slaveaddr", Kind::Text, "Frame15", 105, 315, 735, 375, "0", nullptr, "需要配置的设备的站地址", 14.25, false, Colour::None, true},
    {"CH1", Kind::Text, "Frame3", 120, 315, 1215, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command8", Kind::Button, "Frame3", 1455, 315, 1335, 375, "读取CH1", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"CH2", Kind::Text, "Frame3", 105, 765, 1215, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command9", Kind::Button, "Frame3", 1455, 765, 1335, 375, "读取CH2", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"CH3", Kind::Text, "Frame3", 105, 1215, 1215, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command10", Kind::Button, "Frame3", 1455, 1215, 1335, 375, "读取CH3", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"CH4", Kind::Text, "Frame3", 105, 1665, 1215, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command11", Kind::Button, "Frame3", 1455, 1680, 1335, 375, "读取CH4", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"CH5", Kind::Text, "Frame3", 105, 2115, 1215, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command31", Kind::Button, "Frame3", 1440, 2115, 1335, 375, "读取CH5", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"CH6", Kind::Text, "Frame3", 90, 2565, 1215, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command30", Kind::Button, "Frame3", 1440, 2565, 1335, 375, "读取CH6", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"CH7", Kind::Text, "Frame3", 90, 3015, 1215, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command29", Kind::Button, "Frame3", 1440, 3015, 1335, 375, "读取CH7", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"CH8", Kind::Text, "Frame3", 90, 3465, 1215, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command28", Kind::Button, "Frame3", 1440, 3480, 1335, 375, "读取CH8", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"temp_High", Kind::Check, "Frame3", 1680, 0, 975, 285, "0.01度", nullptr, nullptr, 9, true, Colour::Red, true},
    {"Command12", Kind::Button, "Frame3", 405, 3960, 1665, 375, "读取所有", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Command3", Kind::Button, "Frame2", 120, 360, 855, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"just1", Kind::Text, "Frame2", 1125, 315, 855, 375, "0", nullptr, "设置范围为(-10.00~+10.00)", 14.25, false, Colour::None, true},
    {"Command2", Kind::Button, "Frame2", 2160, 360, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command13", Kind::Button, "Frame2", 135, 810, 855, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"just2", Kind::Text, "Frame2", 1140, 765, 855, 375, "0", nullptr, "设置范围为(-10.00~+10.00)", 14.25, false, Colour::None, true},
    {"Command14", Kind::Button, "Frame2", 2175, 810, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command15", Kind::Button, "Frame2", 135, 1260, 855, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"just3", Kind::Text, "Frame2", 1140, 1215, 855, 375, "0", nullptr, "设置范围为(-10.00~+10.00)", 14.25, false, Colour::None, true},
    {"Command16", Kind::Button, "Frame2", 2175, 1260, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command17", Kind::Button, "Frame2", 135, 1710, 855, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"just4", Kind::Text, "Frame2", 1140, 1665, 855, 375, "0", nullptr, "设置范围为(-10.00~+10.00)", 14.25, false, Colour::None, true},
    {"Command18", Kind::Button, "Frame2", 2175, 1710, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command38", Kind::Button, "Frame2", 120, 2160, 855, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"just5", Kind::Text, "Frame2", 1125, 2115, 855, 375, "0", nullptr, "设置范围为(-10.00~+10.00)", 14.25, false, Colour::None, true},
    {"Command39", Kind::Button, "Frame2", 2160, 2160, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command37", Kind::Button, "Frame2", 135, 2610, 855, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"just6", Kind::Text, "Frame2", 1140, 2565, 855, 375, "0", nullptr, "设置范围为(-10.00~+10.00)", 14.25, false, Colour::None, true},
    {"Command36", Kind::Button, "Frame2", 2175, 2610, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command35", Kind::Button, "Frame2", 135, 3060, 855, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"just7", Kind::Text, "Frame2", 1140, 3015, 855, 375, "0", nullptr, "设置范围为(-10.00~+10.00)", 14.25, false, Colour::None, true},
    {"Command34", Kind::Button, "Frame2", 2175, 3060, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command33", Kind::Button, "Frame2", 135, 3510, 855, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"just8", Kind::Text, "Frame2", 1140, 3465, 855, 375, "0", nullptr, "设置范围为(-10.00~+10.00)", 14.25, false, Colour::None, true},
    {"Command32", Kind::Button, "Frame2", 2175, 3510, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command24", Kind::Button, "Frame2", 2340, 0, 780, 330, "Reset", nullptr, nullptr, 9, false, Colour::None, true},
    {"Command19", Kind::Button, "Frame2", 135, 3960, 1350, 375, "设置所有", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Command22", Kind::Button, "Frame2", 1620, 3960, 1395, 375, "读取所有", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Command26", Kind::Button, "Frame4", 135, 360, 735, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Array_type_CH1", Kind::Text, "Frame4", 1170, 360, 855, 375, "0", nullptr, "设置范围为(-12.8~12.7)", 14.25, false, Colour::None, true},
    {"Command27", Kind::Button, "Frame4", 2295, 360, 1230, 375, "读取CH1", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command41", Kind::Button, "Frame4", 135, 855, 735, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Array_type_CH2", Kind::Text, "Frame4", 1185, 810, 855, 375, "0", nullptr, "设置范围为(-12.8~12.7)", 14.25, false, Colour::None, true},
    {"Command40", Kind::Button, "Frame4", 2295, 855, 1230, 375, "读取CH2", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command43", Kind::Button, "Frame4", 135, 1305, 735, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Array_type_CH3", Kind::Text, "Frame4", 1185, 1260, 855, 375, "0", nullptr, "设置范围为(-12.8~12.7)", 14.25, false, Colour::None, true},
    {"Command42", Kind::Button, "Frame4", 2295, 1305, 1230, 375, "读取CH3", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command45", Kind::Button, "Frame4", 135, 1755, 735, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Array_type_CH4", Kind::Text, "Frame4", 1185, 1710, 855, 375, "0", nullptr, "设置范围为(-12.8~12.7)", 14.25, false, Colour::None, true},
    {"Command44", Kind::Button, "Frame4", 2295, 1755, 1230, 375, "读取CH4", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command47", Kind::Button, "Frame4", 135, 2205, 735, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Array_type_CH5", Kind::Text, "Frame4", 1170, 2160, 855, 375, "0", nullptr, "设置范围为(-12.8~12.7)", 14.25, false, Colour::None, true},
    {"Command46", Kind::Button, "Frame4", 2295, 2205, 1230, 375, "读取CH5", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command49", Kind::Button, "Frame4", 135, 2655, 735, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Array_type_CH6", Kind::Text, "Frame4", 1185, 2610, 855, 375, "0", nullptr, "设置范围为(-12.8~12.7)", 14.25, false, Colour::None, true},
    {"Command48", Kind::Button, "Frame4", 2295, 2655, 1230, 375, "读取CH6", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command51", Kind::Button, "Frame4", 135, 3105, 735, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Array_type_CH7", Kind::Text, "Frame4", 1185, 3060, 855, 375, "0", nullptr, "设置范围为(-12.8~12.7)", 14.25, false, Colour::None, true},
    {"Command50", Kind::Button, "Frame4", 2295, 3105, 1230, 375, "读取CH7", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command53", Kind::Button, "Frame4", 135, 3555, 735, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Array_type_CH8", Kind::Text, "Frame4", 1185, 3510, 855, 375, "0", nullptr, "设置范围为(-12.8~12.7)", 14.25, false, Colour::None, true},
    {"Command52", Kind::Button, "Frame4", 2295, 3555, 1230, 375, "读取CH8", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command56", Kind::Button, "Frame4", 2835, 0, 780, 330, "Reset", nullptr, nullptr, 9, false, Colour::None, true},
    {"Command55", Kind::Button, "Frame4", 360, 4050, 1350, 375, "设置所有", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Command54", Kind::Button, "Frame4", 1845, 4050, 1395, 375, "读取所有", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"RES0", Kind::Text, "Frame8", 120, 315, 1095, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command70", Kind::Button, "Frame8", 1335, 315, 1335, 375, "读取CH1", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"RES1", Kind::Text, "Frame8", 105, 765, 1095, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command69", Kind::Button, "Frame8", 1335, 765, 1335, 375, "读取CH2", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"RES2", Kind::Text, "Frame8", 105, 1215, 1095, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command68", Kind::Button, "Frame8", 1335, 1215, 1335, 375, "读取CH3", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"RES3", Kind::Text, "Frame8", 105, 1665, 1095, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command67", Kind::Button, "Frame8", 1335, 1680, 1335, 375, "读取CH4", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"RES4", Kind::Text, "Frame8", 105, 2115, 1095, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command63", Kind::Button, "Frame8", 1320, 2115, 1335, 375, "读取CH5", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"RES5", Kind::Text, "Frame8", 90, 2565, 1095, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command62", Kind::Button, "Frame8", 1320, 2565, 1335, 375, "读取CH6", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"RES6", Kind::Text, "Frame8", 90, 3015, 1095, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command61", Kind::Button, "Frame8", 1320, 3015, 1335, 375, "读取CH7", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"RES7", Kind::Text, "Frame8", 90, 3465, 1095, 375, "", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command59", Kind::Button, "Frame8", 1320, 3480, 1335, 375, "读取CH8", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"H_RES", Kind::Check, "Frame8", 1800, 0, 975, 285, "高阻值", nullptr, "65K以上", 9, true, Colour::Red, true},
    {"Command66", Kind::Button, "Frame8", 405, 3960, 1665, 375, "读取所有", nullptr, nullptr, 10.5, false, Colour::None, true},
    {"Command21", Kind::Button, "Frame5", 75, 360, 855, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"fhGPRSaddr", Kind::Text, "Frame5", 1035, 360, 855, 375, "1", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command20", Kind::Button, "Frame5", 1935, 360, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command6", Kind::Button, "Frame7", 90, 315, 735, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"bt", Kind::List, "Frame7", 945, 360, 1215, 330, nullptr, "不支持|600|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200", "不支持43000", 10.5, false, Colour::None, true},
    {"Command7", Kind::Button, "Frame7", 2280, 315, 735, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"NtcTemp", Kind::Text, "Frame6", 240, 360, 1695, 375, "1", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command25", Kind::Button, "Frame6", 2160, 360, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command64", Kind::Button, "Frame24", 120, 360, 735, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"usart_stop", Kind::List, "Frame24", 960, 360, 975, 330, nullptr, "1.0|1.5|2.0", "PC端不支持1.5\uff0c可使用2.0停止位测试", 10.5, false, Colour::None, true},
    {"Command65", Kind::Button, "Frame24", 2040, 360, 735, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"Command60", Kind::Button, "Frame23", 120, 360, 735, 375, "设置", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"usart_PS", Kind::List, "Frame23", 960, 360, 1095, 330, nullptr, "NONE|ODD|EVEN", "可设置为物理量或AD值显示", 10.5, false, Colour::None, true},
    {"Command57", Kind::Button, "Frame23", 2160, 360, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
    {"random_ID", Kind::Text, "Frame11", 240, 240, 1695, 375, "", nullptr, "硬件随机编号", 14.25, false, Colour::None, true},
    {"Command58", Kind::Button, "Frame11", 2025, 315, 855, 375, "读取", nullptr, nullptr, 14.25, false, Colour::None, true},
};
// clang-format on

// The lists whose selection the window's load sets; on the bare form they start unselected too.
const QSet<QString> kLoadSelects = {QStringLiteral("ComboPort"), QStringLiteral("Combt"),
                                    QStringLiteral("StopBit"), QStringLiteral("Parity")};

// Decodes UTF-8, as the captions hold Chinese text. Null gives a null QString, which Qt compares
// equal to an empty one, so rows may use nullptr for "no text".
QString U(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

// Label5 as an example: 225, 120, 12840 and 615 twips become a rectangle at 15, 8 of 856 by 41
// pixels. Integer division would drop a remainder without notice, so ExpectLayout checks that
// there is none.
QRect Pixels(const Control& c) {
    return QRect(c.left / kTwipsPerPixel, c.top / kTwipsPerPixel, c.width / kTwipsPerPixel,
                 c.height / kTwipsPerPixel);
}

void ExpectColour(const QWidget* w, Colour colour) {
    // Asks whether the control's palette sets the brush instead of comparing colours, since the
    // default text colour depends on the style and platform.
    if (colour == Colour::None) {
        EXPECT_FALSE(w->palette().isBrushSet(QPalette::Active, QPalette::WindowText));
        return;
    }
    const QColor want = colour == Colour::Red ? QColor(255, 0, 0) : QColor(0, 0, 255);
    EXPECT_EQ(w->palette().color(QPalette::Active, QPalette::WindowText), want);
    // The inactive group is separate in a palette. Without it the text would change colour when
    // the window loses the focus.
    EXPECT_EQ(w->palette().color(QPalette::Inactive, QPalette::WindowText), want);
}

// Checks what is particular to each kind. The ASSERTs stop a null pointer from being used after a
// failed cast; they leave this function alone, so ExpectLayout goes on with the next control.
void ExpectKind(QWidget* w, const Control& c, bool loaded) {
    const QString text = U(c.text);
    switch (c.kind) {
        case Kind::Label: {
            auto* label = qobject_cast<QLabel*>(w);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), text);
            // Masked to the horizontal part, so the vertical alignment is left open.
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            break;
        }
        case Kind::Text: {
            auto* edit = qobject_cast<QLineEdit*>(w);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->text(), text);
            EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            EXPECT_FALSE(edit->isReadOnly());
            break;
        }
        case Kind::List: {
            auto* list = qobject_cast<QComboBox*>(w);
            ASSERT_NE(list, nullptr);
            EXPECT_FALSE(list->isEditable());
            // An unselected list has index -1. This needs care in the form, because a QComboBox
            // selects its first entry by itself when entries are added to an empty list. After the
            // load the four lists in kLoadSelects may have a selection, while the others, such as
            // usart_stop, must still have none.
            if (!loaded || !kLoadSelects.contains(U(c.name))) {
                EXPECT_EQ(list->currentIndex(), -1);
            }
            // Its entries then depend on the ports that are found, so they cannot stand in the
            // table. The other lists are still compared entry by entry.
            if (loaded && U(c.name) == QLatin1String("ComboPort")) break;  // the load fills it
            QStringList entries;
            for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
            const QString want = U(c.entries);
            // The empty case is separate because splitting an empty string gives a list with one
            // empty entry, not an empty list. "1|2" gives two entries.
            EXPECT_EQ(entries, want.isEmpty() ? QStringList() : want.split(QLatin1Char('|')));
            break;
        }
        case Kind::Check: {
            auto* check = qobject_cast<QCheckBox*>(w);
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(check->text(), text);
            // Both boxes, temp_High and H_RES, start unticked, on the bare form and after the
            // load.
            EXPECT_FALSE(check->isChecked());
            break;
        }
        case Kind::Button: {
            auto* button = qobject_cast<QPushButton*>(w);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), text);
            EXPECT_FALSE(button->isCheckable());
            break;
        }
        case Kind::Panel: {
            auto* panel = qobject_cast<QGroupBox*>(w);
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->title(), text);
            EXPECT_FALSE(panel->isCheckable());
            break;
        }
        case Kind::Monitor: {
            auto* monitor = qobject_cast<QPlainTextEdit*>(w);
            ASSERT_NE(monitor, nullptr);
            // The text is compared whole, including its last line break. As the same row serves
            // the loaded window, the load must not have added a line to the monitor.
            EXPECT_EQ(monitor->toPlainText(), text);
            EXPECT_EQ(monitor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            EXPECT_EQ(monitor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            // Goes with the missing horizontal scroll bar: lines wrap at the widget's width, as
            // there would be no bar to reach the rest of a long one.
            EXPECT_EQ(monitor->lineWrapMode(), QPlainTextEdit::WidgetWidth);
            EXPECT_FALSE(monitor->isReadOnly());
            break;
        }
    }
}

// The whole table against a form; `loaded` when the window's load has run on it.
void ExpectLayout(QWidget& form, bool loaded) {
    // The trace adds the control's name to each failure, including those inside the helpers, whose
    // own lines are the same for all controls.
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        // The search goes down through the panels, so finding a control says nothing about where
        // it stands. The check of the parent below does that.
        QWidget* w = form.findChild<QWidget*>(QLatin1String(c.name));
        // A missing control ends the run through the table here, since everything after this line
        // uses the pointer.
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->parentWidget(), nullptr);
        // A row without a panel expects the form itself as parent. Wrong parents matter beyond the
        // name, as geometry is counted from the parent's corner.
        EXPECT_EQ(w->parentWidget()->objectName(), c.panel ? U(c.panel) : form.objectName());
        // Keeps Pixels exact: a size of 100 twips would become 6 pixels with 10 twips lost, and
        // fails here instead.
        for (int twips : {c.left, c.top, c.width, c.height}) EXPECT_EQ(twips % kTwipsPerPixel, 0);
        EXPECT_EQ(w->geometry(), Pixels(c));
        EXPECT_EQ(w->toolTip(), U(c.tip));
        // QFont::family() gives the family asked for, not the one the system found in its place,
        // so the check also holds on a machine without this font.
        EXPECT_EQ(w->font().family(), QStringLiteral("宋体"));
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), c.points);
        EXPECT_EQ(w->font().bold(), c.bold);
        ExpectColour(w, c.colour);
        // isVisible() would be false for all controls here, as the tests do not show the form
        // before this check. isVisibleTo tells whether the control would appear if the form did.
        EXPECT_EQ(w->isVisibleTo(&form), c.visible);
        ExpectKind(w, c, loaded);
    }
}

// The bare form has no caption: the window sets it (MainWindowCaption), its one place.
void ExpectWindow(QWidget& form, const QString& caption) {
    EXPECT_EQ(form.objectName(), QStringLiteral("frmMain"));
    // 13245 / 15 = 883 and 10245 / 15 = 683 pixels.
    EXPECT_EQ(form.size(), QSize(13245 / kTwipsPerPixel, 10245 / kTwipsPerPixel));
    // Minimum and maximum both equal to the size keep the window from being resized, which the
    // fixed positions of the controls rely on.
    EXPECT_EQ(form.minimumSize(), form.size());
    EXPECT_EQ(form.maximumSize(), form.size());
    EXPECT_EQ(form.font().family(), QStringLiteral("宋体"));
    // The form's own font size, which child controls take over unless they set another; the table
    // gives a size for each control, so a lost setting shows up there.
    EXPECT_DOUBLE_EQ(form.font().pointSizeF(), 14.25);
    EXPECT_EQ(form.windowTitle(), caption);
}

class BareForm : public ::testing::Test {
  protected:
    // setupUi has to come first, because it creates the controls whose fonts are then applied.
    // GoogleTest makes a new fixture for each test, so a change to the form does not reach the
    // next one.
    BareForm() {
        ui.setupUi(&form);
        ApplyMainFormFonts(&form);
    }
    // Owns the controls as their parent; ui just holds pointers to them, valid as long as the form
    // lives.
    QWidget form;
    Ui::frmMain ui;
};

TEST_F(BareForm, EveryControlAsTheTableSays) {
    // A null caption matches the empty title the form has before a window sets one.
    ExpectWindow(form, QString());
    // With loaded false, all lists must be unselected and ComboPort must have no entries.
    ExpectLayout(form, false);
}

// The opposite direction of the table check: ExpectLayout looks up what the table names, and this
// test looks for what the form has beyond it.
TEST_F(BareForm, HoldsNoControlBeyondTheTable) {
    QSet<QString> table;
    for (const Control& c : kControls) table.insert(U(c.name));
    QSet<QString> named;
    for (const QWidget* w : form.findChildren<QWidget*>()) {
        const QString name = w->objectName();
        // Leaves out unnamed widgets and those whose names begin with "qt_", which Qt gives to
        // inner parts such as the viewport of a scroll area.
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_"))) named.insert(name);
    }
    // Comparing the sets fails for a name on either side alone. A new control in the form
    // therefore needs its row in the table.
    EXPECT_EQ(named, table);

    int buttons = 0;
    // startsWith gives a bool, which adds 1 for each match. The count also catches a row entered
    // twice, which the set above would merge into one: 70 numbers less 2 make 68.
    for (const Control& c : kControls) buttons += QByteArray(c.name).startsWith("Command");
    EXPECT_EQ(buttons, 68);  // Command1 to Command70 but for 4 and 5
    EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("Command4")), nullptr);
}

TEST_F(BareForm, ClrStaysAboveTheMonitorAndTakesTheClick) {
    // childAt passes over hidden widgets, and the children of a form not yet shown count as such.
    form.show();
    // Without an overlap the order of the two would not matter and the checks below would prove
    // nothing.
    ASSERT_TRUE(ui.Command23->geometry().intersects(ui.txtMonitor->geometry()));
    // The button covers x 800 to 854 and y 568 to 589, and the monitor x 12 to 872 and y 568 to
    // 674. The overlap is thus the whole button, with its centre at 827, 578.
    const QRect overlap = ui.Command23->geometry() & ui.txtMonitor->geometry();
    EXPECT_EQ(form.childAt(overlap.center()), ui.Command23);
    // Qt keeps sibling widgets in stacking order in this list, the later ones on top. Creating the
    // button before the monitor, or raising the monitor, would hide it.
    const QObjectList& z = form.children();
    EXPECT_GT(z.indexOf(ui.Command23), z.indexOf(ui.txtMonitor));
}

TEST_F(BareForm, ControlsOfAPanelStayInsideIt) {
    for (const Control& c : kControls) {
        if (!c.panel) continue;
        SCOPED_TRACE(c.name);
        const QWidget* w = form.findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(w, nullptr);
        // geometry() is in the parent's coordinates, so it compares with the parent's rect(),
        // which starts at 0, 0. Some rows are tight: Command24 ends at pixel 207 of Frame2, whose
        // last column is 208. A control that reached further would be clipped by the panel.
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()));
    }
}

// The same table as for the bare form, now on a window that has run its load: fonts, places and
// initial texts must come through unchanged, and the load may touch just the four port lists.
TEST(LoadedWindow, KeepsTheLayoutAfterItsLoad) {
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    // Declared last and so destroyed first, while the folders and the message capture set up for
    // it still exist.
    frmMain window;
    ExpectWindow(window, QStringLiteral("KTR5160 热敏电阻变送器 调试软件 WWW.LUMIRA.EXAMPLE V1.2"));
    ExpectLayout(window, true);
}

// The "连续测量" panel is built in code beside the form: it must take only the free corner.
TEST(LoadedWindow, TheLivePanelTakesTheFreeCornerAndOverlapsNothing) {
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    frmMain window;
    // This panel has no row in kControls. The table check does not notice it, as it looks up the
    // names it knows and does not count the others.
    const auto* panel = window.findChild<QGroupBox*>(QStringLiteral("LivePanel"));
    ASSERT_NE(panel, nullptr);
    // A direct child of the window, so its geometry shares the coordinates of the controls it is
    // compared with below.
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_EQ(panel->title(), QStringLiteral("连续测量"));
    // The same size as most panels in the table, so that it looks like one of them.
    EXPECT_EQ(panel->font().pointSizeF(), 10.5);
    EXPECT_EQ(panel->font().family(), window.font().family());

    const QRect area = panel->geometry();
    EXPECT_TRUE(window.rect().contains(area));
    // The names used with it are all controls that stand on the window itself, so the rectangles
    // share one coordinate system.
    auto edge = [&](const char* name) { return window.findChild<QWidget*>(QLatin1String(name))->geometry(); };
    // The corner in pixels: Frame6 and Frame11 both end at x 640, Frame8 ends at y 435 and the
    // monitor begins at y 568. The panel therefore has to lie within x 641 to 882 and y 436 to
    // 567.
    EXPECT_GT(area.left(), edge("Frame6").right());
    EXPECT_GT(area.left(), edge("Frame11").right());
    EXPECT_GT(area.top(), edge("Frame8").bottom());
    EXPECT_LT(area.bottom(), edge("txtMonitor").top());
    // The four edges do not cover everything. Frame4 reaches to x 673 and y 436, so a panel
    // starting at 641, 436 would pass the checks above and still touch it.
    for (const QObject* o : window.children()) {
        const auto* w = qobject_cast<const QWidget*>(o);
        // Skips children that are not widgets, the panel itself and separate windows owned by this
        // one, whose geometry is in screen coordinates.
        if (!w || w == panel || w->isWindow()) continue;
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_FALSE(w->geometry().intersects(area));
    }

    QList<const QWidget*> controls;
    // Direct children that are not windows of their own; parts inside a control, such as a list's
    // inner widgets, are not collected.
    for (const QObject* o : panel->children())
        if (const auto* w = qobject_cast<const QWidget*>(o); w && !w->isWindow()) controls << w;
    // Pins the number, so that the loops below cannot pass on an empty list and a new control
    // makes this test speak up.
    ASSERT_EQ(controls.size(), 13);
    // Built by hand because QGroupBox keeps its own initStyleOption protected. The style works out
    // the caption's place from the text, the font metrics and the parts asked for, so all of these
    // have to be set.
    QStyleOptionGroupBox option;
    option.initFrom(panel);
    option.text = panel->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect caption =
        panel->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, panel);
    // An empty rectangle intersects nothing, which would make the caption check below pass without
    // testing anything.
    ASSERT_FALSE(caption.isEmpty());
    for (const QWidget* w : controls) {
        SCOPED_TRACE(w->objectName().toStdString());
        // The controls, the caption and rect() are all in the panel's coordinates here.
        EXPECT_TRUE(panel->rect().contains(w->geometry()));
        EXPECT_FALSE(w->geometry().intersects(caption)) << "clear of the caption";
        // Differs from the panel's 10.5, so the controls need a size of their own: a child without
        // one would inherit the panel's.
        EXPECT_EQ(w->font().pointSizeF(), 9);
        EXPECT_EQ(w->font().family(), window.font().family());
        for (const QWidget* other : controls) {
            // A rectangle intersects itself, so the control is exempt from the comparison with
            // itself. The 13 controls give 13 × 12 = 156 comparisons, each pair seen from both
            // sides.
            const bool apart = other == w || !w->geometry().intersects(other->geometry());
            EXPECT_TRUE(apart) << other->objectName().toStdString();
        }
    }
}

}  // namespace
