// A unit that echoes every write but keeps its registers as they were (the simulator's ignore-writes):
// every write button of the window is told as not kept, with what the unit holds, and never as kept.
#include <QRegularExpression>

#include "controls.h"
#include "sim_window.h"
#include "transmitter/write_commands.h"

namespace {

// A value each write's fields take that the simulator's bank does not hold (offsets 0, B values 3950,
// station 1, 9600 bit/s, no parity, one stop bit).
QString OtherValue(const ktr::WriteCommand& row, const std::string& field) {
    switch (row.kind) {
        case ktr::WriteKind::Offset:
        case ktr::WriteKind::OffsetAll:
            return QStringLiteral("1.5");
        case ktr::WriteKind::BValue:
        case ktr::WriteKind::BValueAll:
            return QStringLiteral("3000");
        case ktr::WriteKind::StationAddress:
            return QStringLiteral("7");
        case ktr::WriteKind::ListCode:
            return field == "bt"         ? QStringLiteral("19200")
                   : field == "usart_PS" ? QStringLiteral("EVEN")
                                         : QStringLiteral("2.0");
        case ktr::WriteKind::Reset:
            break;
    }
    return QString();
}

// What a not-kept line says the unit holds, where one register was written: its value as the
// write's own field shows it.
QString HeldOfOne(const ktr::WriteCommand& row) {
    switch (row.kind) {
        case ktr::WriteKind::Offset:
            return QStringLiteral("0");
        case ktr::WriteKind::BValue:
            return QStringLiteral("3950");
        case ktr::WriteKind::StationAddress:
            return QStringLiteral("1");
        default:
            return QString();
    }
}

using UnkeptWrites = SimWindow;

TEST_F(UnkeptWrites, EveryWriteButtonIsToldAsNotKept) {
    ASSERT_TRUE(sim->Control(QStringLiteral("fault ignore-writes")));
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
    int written = 0;
    for (const ktr::WriteCommand& row : ktr::WriteCommands()) {
        if (row.kind == ktr::WriteKind::Reset) continue;  // sets fields, sends nothing
        const std::string button = ktr::ButtonOf(row);
        SCOPED_TRACE(button);
        for (const std::string& field : ktr::FieldsOf(row.Fields())) {
            const QString value = OtherValue(row, field);
            if (row.kind == ktr::WriteKind::ListCode)
                ASSERT_TRUE(Select(List(*window, field.c_str()), value));
            else
                Edit(*window, field.c_str())->setText(value);
        }
        const auto from = MonitorLines(*window).size();
        Button(*window, button.c_str())->click();
        ASSERT_TRUE(WaitFor([&] { return window->Requests()->IsIdle(); }, 10000));
        const QStringList told =
            MonitorLines(*window).mid(from).filter(QRegularExpression(QStringLiteral("^写入")));
        ASSERT_EQ(told.size(), 1) << MonitorLines(*window).mid(from).join('|').toStdString();
        EXPECT_TRUE(told.front().startsWith(QStringLiteral("写入未保持: "))) << told.front().toStdString();
        const QString held = HeldOfOne(row);
        if (!held.isEmpty()) {
            EXPECT_TRUE(told.front().endsWith(QStringLiteral("，设备中为") + held))
                << told.front().toStdString();
        }
        ++written;
    }
    EXPECT_EQ(written, 22);  // 8 + 1 offsets, 8 + 1 B values, station, baud, parity, stop bits
    EXPECT_TRUE(boxes.messages.empty());
}

}  // namespace
