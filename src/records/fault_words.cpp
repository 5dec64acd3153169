/*
 * Finds the Chinese wording of a channel fault by searching a constant table. QT_TRANSLATE_NOOP
 * only marks the texts for translation, so the function returns them untranslated and a caller
 * that wants another language translates them itself.
 */
#include "records/fault_words.h"

#include <QtGlobal>

namespace records {

namespace {

struct FaultWordsRow {
    cal::ChannelFault fault;
    const char* text;
};

// Rows are matched by enumerator, so their order is free. A new ChannelFault needs a row here, or
// it reads as empty, just like None.
constexpr FaultWordsRow kFaultWords[] = {
    {cal::ChannelFault::None, ""},
    {cal::ChannelFault::NotChosen, QT_TRANSLATE_NOOP("FaultWords", "未选择")},
    {cal::ChannelFault::ErrorMarker, QT_TRANSLATE_NOOP("FaultWords", "读数为错误")},
    {cal::ChannelFault::OpenChannel, QT_TRANSLATE_NOOP("FaultWords", "通道开路(无热敏电阻)")},
    {cal::ChannelFault::NoReading, QT_TRANSLATE_NOOP("FaultWords", "无有效读数")},
    {cal::ChannelFault::TooFewPoints, QT_TRANSLATE_NOOP("FaultWords", "测量点数不足")},
    {cal::ChannelFault::NoSolution, QT_TRANSLATE_NOOP("FaultWords", "无解(B值不可能存在)")},
    {cal::ChannelFault::BOutOfRange, QT_TRANSLATE_NOOP("FaultWords", "B值超出寄存器范围")},
    {cal::ChannelFault::OffsetOutOfRange, QT_TRANSLATE_NOOP("FaultWords", "偏移值超出-10.00~+10.00")},
    {cal::ChannelFault::NotWritten, QT_TRANSLATE_NOOP("FaultWords", "写入未确认")},
    {cal::ChannelFault::WithinAdjustLimit, QT_TRANSLATE_NOOP("FaultWords", "在调整限内，未调整")},
};

}  // namespace

const char* FaultWords(cal::ChannelFault fault) {
    for (const FaultWordsRow& row : kFaultWords)
        if (row.fault == fault) return row.text;
    return "";
}

}  // namespace records
