// The calibration windows' words for each procedure, in the order their lists show them; one table for
// the calibration window and the unattended run, translated in the calibration window's context.
#pragma once

#include <QCoreApplication>
#include <QString>

#include "calibration/calibration.h"

namespace calwin {

struct ProcedureEntry {
    cal::Procedure procedure;
    const char* text;
};
inline constexpr ProcedureEntry kProcedures[] = {
    {cal::Procedure::CheckOnly, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "仅检查(不写入)")},
    {cal::Procedure::Offset, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "单点: 偏移值")},
    {cal::Procedure::TwoPoint, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "两点: B值和偏移值")},
    {cal::Procedure::Multi, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "多点: B值和偏移值(最小二乘)")},
};

inline QString ProcedureText(const ProcedureEntry& entry) {
    return QCoreApplication::translate("calwin::CalibrationWindow", entry.text);
}

}  // namespace calwin
