#!/usr/bin/env python3
"""Writes src/app/frm_main.ui, the main window form, from the control table below.

Geometry is in twips (15 per pixel at 96 dpi), relative to the enclosing panel or to the
window's client area. Fonts are all "宋体"; a size of None means the window's font.
.ui point sizes are integers, so every widget also carries its exact size in the dynamic
property "pointSizeF", which ApplyMainFormFonts() applies after setupUi().

Usage: scripts/gen-main-form.py [output]   (default: src/app/frm_main.ui next to this script)
"""
import os
import sys
from xml.sax.saxutils import escape

TWIPS_PER_PIXEL = 15
FONT_FAMILY = "宋体"
WINDOW_FONT = 14.25
CAPTION_FONT = 10.5
RED = (255, 0, 0)
BLUE = (0, 0, 255)

# The caption is set by the window itself (MainWindowCaption() in src/app/frm_main.cpp), its one place.
WINDOW = dict(name="frmMain", width=13245, height=10245)

MONITOR_TEXT = "".join(line + "\n" for line in (
    "本软件不支持43000波特率",
    "自动查找功能只能接一个设备",
    "传感器B值可随便设置正负温测量，",
    "温度精确到一位小数点",
))

# Panels drawn as frames whose line runs through the middle of the caption, so that controls placed
# just under the caption stand inside the frame, not on its line.
PANEL_STYLE = ("QGroupBox { border: 1px solid palette(mid); margin-top: 0.5em; }\n"
               "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px;"
               " padding: 0px 1px; background-color: palette(window); }")

BAUD_RATES = ["600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600", "115200"]


def ctl(kind, name, parent, x, y, w, h, text=None, entries=None, tip=None, size=None, bold=False,
        color=None, visible=True, align=None):
    return dict(kind=kind, name=name, parent=parent, x=x, y=y, w=w, h=h, text=text, entries=entries,
                tip=tip, size=size, bold=bold, color=color, visible=visible, align=align)


def panel(name, caption, x, y, w, h, size=CAPTION_FONT, tip=None):
    return ctl("panel", name, None, x, y, w, h, text=caption, size=size, tip=tip)


def controls():
    c = []
    # Creation order is z-order: the panels first, the monitor, then "CLR" above the monitor.
    c.append(ctl("label", "Label5", None, 225, 120, 12840, 615, text="KTR5160 调试软件", color=BLUE,
                 size=27.75, bold=True, align="center"))

    c.append(panel("Frame1", "通迅口", 240, 840, 5250, 1095, size=9))
    c += [
        ctl("list", "ComboPort", "Frame1", 120, 240, 975, 300, entries=[], size=9),
        ctl("list", "Combt", "Frame1", 1200, 240, 1215, 330, entries=["300"] + BAUD_RATES, size=10.5,
            tip="不支持43000"),
        ctl("list", "StopBit", "Frame1", 2520, 240, 1215, 330, entries=["1", "2"], size=10.5, tip="不支持1.5位"),
        ctl("list", "Parity", "Frame1", 2520, 600, 1215, 330, entries=["None", "Odd", "Even"], size=10.5,
            tip="不支持43000"),
        ctl("button", "cmdClosePort", "Frame1", 480, 600, 555, 345, text="关闭", size=9),
        ctl("button", "cmdOpenPort", "Frame1", 1440, 585, 585, 345, text="打开", size=9),
        ctl("button", "Command1", "Frame1", 3840, 240, 1335, 735, text="自动查找", tip="请先关闭串口",
            visible=False),
    ]

    c.append(panel("Frame15", "地址", 7680, 960, 975, 810))
    c.append(ctl("text", "Slaveaddr", "Frame15", 105, 315, 735, 375, text="0", tip="需要配置的设备的站地址"))

    # Channel temperatures: text box, read button.
    c.append(panel("Frame3", "实时温度(℃)", 225, 2025, 2895, 4500))
    rows = [(1, 120, 315, "Command8", 1455, 315), (2, 105, 765, "Command9", 1455, 765),
            (3, 105, 1215, "Command10", 1455, 1215), (4, 105, 1665, "Command11", 1455, 1680),
            (5, 105, 2115, "Command31", 1440, 2115), (6, 90, 2565, "Command30", 1440, 2565),
            (7, 90, 3015, "Command29", 1440, 3015), (8, 90, 3465, "Command28", 1440, 3480)]
    for n, tx, ty, btn, bx, by in rows:
        c.append(ctl("text", f"CH{n}", "Frame3", tx, ty, 1215, 375, text=""))
        c.append(ctl("button", btn, "Frame3", bx, by, 1335, 375, text=f"读取CH{n}"))
    c.append(ctl("check", "temp_High", "Frame3", 1680, 0, 975, 285, text="0.01度", color=RED, size=9, bold=True))
    c.append(ctl("button", "Command12", "Frame3", 405, 3960, 1665, 375, text="读取所有", size=10.5))

    # Offsets: write button, text box, read button.
    c.append(panel("Frame2", "偏移值设置", 3240, 2025, 3135, 4500, tip="(-12.8-12.7)"))
    rows = [(1, "Command3", 120, 360, 1125, 315, "Command2", 2160, 360),
            (2, "Command13", 135, 810, 1140, 765, "Command14", 2175, 810),
            (3, "Command15", 135, 1260, 1140, 1215, "Command16", 2175, 1260),
            (4, "Command17", 135, 1710, 1140, 1665, "Command18", 2175, 1710),
            (5, "Command38", 120, 2160, 1125, 2115, "Command39", 2160, 2160),
            (6, "Command37", 135, 2610, 1140, 2565, "Command36", 2175, 2610),
            (7, "Command35", 135, 3060, 1140, 3015, "Command34", 2175, 3060),
            (8, "Command33", 135, 3510, 1140, 3465, "Command32", 2175, 3510)]
    for n, wb, wx, wy, tx, ty, rb, rx, ry in rows:
        c.append(ctl("button", wb, "Frame2", wx, wy, 855, 375, text="设置"))
        c.append(ctl("text", f"just{n}", "Frame2", tx, ty, 855, 375, text="0", tip="设置范围为(-10.00~+10.00)"))
        c.append(ctl("button", rb, "Frame2", rx, ry, 855, 375, text="读取"))
    c.append(ctl("button", "Command24", "Frame2", 2340, 0, 780, 330, text="Reset", size=9))
    c.append(ctl("button", "Command19", "Frame2", 135, 3960, 1350, 375, text="设置所有", size=10.5))
    c.append(ctl("button", "Command22", "Frame2", 1620, 3960, 1395, 375, text="读取所有", size=10.5))

    # B values: write button, text box, read button.
    c.append(panel("Frame4", "传感器B值设置", 6480, 2040, 3630, 4515))
    rows = [(1, "Command26", 135, 360, 1170, 360, "Command27", 2295, 360),
            (2, "Command41", 135, 855, 1185, 810, "Command40", 2295, 855),
            (3, "Command43", 135, 1305, 1185, 1260, "Command42", 2295, 1305),
            (4, "Command45", 135, 1755, 1185, 1710, "Command44", 2295, 1755),
            (5, "Command47", 135, 2205, 1170, 2160, "Command46", 2295, 2205),
            (6, "Command49", 135, 2655, 1185, 2610, "Command48", 2295, 2655),
            (7, "Command51", 135, 3105, 1185, 3060, "Command50", 2295, 3105),
            (8, "Command53", 135, 3555, 1185, 3510, "Command52", 2295, 3555)]
    for n, wb, wx, wy, tx, ty, rb, rx, ry in rows:
        c.append(ctl("button", wb, "Frame4", wx, wy, 735, 375, text="设置"))
        c.append(ctl("text", f"Array_type_CH{n}", "Frame4", tx, ty, 855, 375, text="0",
                     tip="设置范围为(-12.8~12.7)"))
        c.append(ctl("button", rb, "Frame4", rx, ry, 1230, 375, text=f"读取CH{n}"))
    c.append(ctl("button", "Command56", "Frame4", 2835, 0, 780, 330, text="Reset", size=9))
    c.append(ctl("button", "Command55", "Frame4", 360, 4050, 1350, 375, text="设置所有", size=10.5))
    c.append(ctl("button", "Command54", "Frame4", 1845, 4050, 1395, 375, text="读取所有", size=10.5))

    # Resistances: text box, read button.
    c.append(panel("Frame8", "NTC阻值(Ω)", 10200, 2040, 2895, 4500))
    rows = [(0, 120, 315, "Command70", 1335, 315), (1, 105, 765, "Command69", 1335, 765),
            (2, 105, 1215, "Command68", 1335, 1215), (3, 105, 1665, "Command67", 1335, 1680),
            (4, 105, 2115, "Command63", 1320, 2115), (5, 90, 2565, "Command62", 1320, 2565),
            (6, 90, 3015, "Command61", 1320, 3015), (7, 90, 3465, "Command59", 1320, 3480)]
    for n, tx, ty, btn, bx, by in rows:
        c.append(ctl("text", f"RES{n}", "Frame8", tx, ty, 1095, 375, text=""))
        c.append(ctl("button", btn, "Frame8", bx, by, 1335, 375, text=f"读取CH{n + 1}"))
    c.append(ctl("check", "H_RES", "Frame8", 1800, 0, 975, 285, text="高阻值", color=RED, size=9, bold=True,
                 tip="65K以上"))
    c.append(ctl("button", "Command66", "Frame8", 405, 3960, 1665, 375, text="读取所有", size=10.5))

    # The six small panels.
    c.append(panel("Frame5", "站地址设置", 225, 6615, 2910, 855))
    c += [ctl("button", "Command21", "Frame5", 75, 360, 855, 375, text="设置"),
          ctl("text", "fhGPRSaddr", "Frame5", 1035, 360, 855, 375, text="1"),
          ctl("button", "Command20", "Frame5", 1935, 360, 855, 375, text="读取")]
    c.append(panel("Frame7", "波特率", 3240, 6615, 3105, 855))
    c += [ctl("button", "Command6", "Frame7", 90, 315, 735, 375, text="设置"),
          ctl("list", "bt", "Frame7", 945, 360, 1215, 330, entries=["不支持"] + BAUD_RATES, size=10.5,
              tip="不支持43000"),
          ctl("button", "Command7", "Frame7", 2280, 315, 735, 375, text="读取")]
    c.append(panel("Frame6", "模块温度", 6480, 6615, 3135, 855))
    c += [ctl("text", "NtcTemp", "Frame6", 240, 360, 1695, 375, text="1"),
          ctl("button", "Command25", "Frame6", 2160, 360, 855, 375, text="读取")]
    c.append(panel("Frame24", "停止位", 240, 7560, 2895, 855))
    c += [ctl("button", "Command64", "Frame24", 120, 360, 735, 375, text="设置"),
          ctl("list", "usart_stop", "Frame24", 960, 360, 975, 330, entries=["1.0", "1.5", "2.0"], size=10.5,
              tip="PC端不支持1.5\uff0c可使用2.0停止位测试"),
          ctl("button", "Command65", "Frame24", 2040, 360, 735, 375, text="读取")]
    c.append(panel("Frame23", "校验", 3240, 7560, 3135, 885))
    c += [ctl("button", "Command60", "Frame23", 120, 360, 735, 375, text="设置"),
          ctl("list", "usart_PS", "Frame23", 960, 360, 1095, 330, entries=["NONE", "ODD", "EVEN"], size=10.5,
              tip="可设置为物理量或AD值显示"),
          ctl("button", "Command57", "Frame23", 2160, 360, 855, 375, text="读取")]
    c.append(panel("Frame11", "ID", 6480, 7560, 3135, 810))
    c += [ctl("text", "random_ID", "Frame11", 240, 240, 1695, 375, text="", tip="硬件随机编号"),
          ctl("button", "Command58", "Frame11", 2025, 315, 855, 375, text="读取")]

    c.append(ctl("monitor", "txtMonitor", None, 180, 8520, 12915, 1605, text=MONITOR_TEXT, size=9))
    c.append(ctl("button", "Command23", None, 12000, 8520, 825, 330, text="CLR"))
    return c


CLASSES = {"panel": "QGroupBox", "label": "QLabel", "text": "QLineEdit", "list": "QComboBox",
           "check": "QCheckBox", "button": "QPushButton", "monitor": "QPlainTextEdit"}


def px(twips):
    if twips % TWIPS_PER_PIXEL:
        sys.exit(f"{twips} twips is not a whole pixel")
    return twips // TWIPS_PER_PIXEL


def prop(name, body, stdset=True):
    attr = "" if stdset else ' stdset="0"'
    return f'<property name="{name}"{attr}>{body}</property>'


def string(text):
    return f"<string>{escape(text)}</string>"


def font_xml(size, bold):
    bold_xml = "<bold>true</bold>" if bold else ""
    return (f"<font><family>{FONT_FAMILY}</family><pointsize>{round(size)}</pointsize>"
            f"{bold_xml}</font>")


def palette_xml(rgb):
    r, g, b = rgb
    role = (f'<colorrole role="WindowText"><brush brushstyle="SolidPattern"><color alpha="255">'
            f"<red>{r}</red><green>{g}</green><blue>{b}</blue></color></brush></colorrole>")
    return f"<palette><active>{role}</active><inactive>{role}</inactive><disabled/></palette>"


def widget_xml(c, children, indent):
    pad = " " * indent
    kind = c["kind"]
    props = [prop("geometry", f"<rect><x>{px(c['x'])}</x><y>{px(c['y'])}</y>"
                              f"<width>{px(c['w'])}</width><height>{px(c['h'])}</height></rect>")]
    size = c["size"] if c["size"] is not None else WINDOW_FONT
    props.append(prop("font", font_xml(size, c["bold"])))
    if c["color"]:
        props.append(prop("palette", palette_xml(c["color"])))
    if c["tip"]:
        props.append(prop("toolTip", string(c["tip"])))
    if not c["visible"]:
        props.append(prop("visible", "<bool>false</bool>"))
    if kind == "panel":
        props.append(prop("title", string(c["text"])))
    elif kind in ("label", "button", "check"):
        props.append(prop("text", string(c["text"])))
        if kind == "check":
            # It sits on the panel's top edge; an opaque background hides the frame line under it.
            props.append(prop("autoFillBackground", "<bool>true</bool>"))
        if c["align"] == "center":
            props.append(prop("alignment", "<set>Qt::AlignCenter</set>"))
    elif kind == "text":
        props.append(prop("text", string(c["text"])))
        props.append(prop("alignment", "<set>Qt::AlignCenter</set>"))
    elif kind == "list":
        props.append(prop("editable", "<bool>false</bool>"))
        # uic drops a standard currentIndex of -1, and adding the items has already selected the
        # first one; written as a dynamic property it is kept and set after the items.
        props.append(prop("currentIndex", "<number>-1</number>", stdset=False))
    elif kind == "monitor":
        props.append(prop("verticalScrollBarPolicy", "<enum>Qt::ScrollBarAlwaysOn</enum>"))
        props.append(prop("horizontalScrollBarPolicy", "<enum>Qt::ScrollBarAlwaysOff</enum>"))
        props.append(prop("lineWrapMode", "<enum>QPlainTextEdit::WidgetWidth</enum>"))
        props.append(prop("plainText", string(c["text"])))
    props.append(prop("pointSizeF", f"<double>{size}</double>", stdset=False))

    out = [f'{pad}<widget class="{CLASSES[kind]}" name="{c["name"]}">']
    out += [f"{pad} {p}" for p in props]
    for entry in c["entries"] or []:
        out.append(f"{pad} <item>{prop('text', string(entry))}</item>")
    for child in children.get(c["name"], []):
        out += widget_xml(child, children, indent + 1)
    out.append(f"{pad}</widget>")
    return out


def form_xml(cs):
    children = {}
    for c in cs:
        children.setdefault(c["parent"], []).append(c)
    w, h = px(WINDOW["width"]), px(WINDOW["height"])
    size = f"<size><width>{w}</width><height>{h}</height></size>"
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<!-- Generated by scripts/gen-main-form.py; edit the table there, not this file. -->",
             '<ui version="4.0">',
             f" <class>{WINDOW['name']}</class>",
             f' <widget class="QWidget" name="{WINDOW["name"]}">',
             "  " + prop("geometry", f"<rect><x>0</x><y>0</y><width>{w}</width><height>{h}</height></rect>"),
             "  " + prop("minimumSize", size),
             "  " + prop("maximumSize", size),
             "  " + prop("font", font_xml(WINDOW_FONT, False)),
             "  " + prop("styleSheet", string(PANEL_STYLE)),
             "  " + prop("pointSizeF", f"<double>{WINDOW_FONT}</double>", stdset=False)]
    for c in children[None]:
        lines += widget_xml(c, children, 2)
    lines += [" </widget>", " <resources/>", " <connections/>", "</ui>", ""]
    return "\n".join(lines)


def main():
    cs = controls()
    names = [c["name"] for c in cs]
    dupes = {n for n in names if names.count(n) > 1}
    if dupes:
        sys.exit(f"duplicate names: {sorted(dupes)}")
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src", "app", "frm_main.ui")
    with open(out, "w", encoding="utf-8") as f:
        f.write(form_xml(cs))
    buttons = sorted(int(n[7:]) for n in names if n.startswith("Command"))
    print(f"{out}: {len(cs)} controls, {len(buttons)} Command buttons "
          f"(absent: {sorted(set(range(1, 71)) - set(buttons))})")


if __name__ == "__main__":
    main()
