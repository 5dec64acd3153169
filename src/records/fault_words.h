// Why a channel could not be measured, solved or written, in the words the calibration window's notes
// and the certificate both show. The certificate prints them as written here; the window translates
// them under the context "FaultWords".
#pragma once

#include "calibration/calibration.h"

namespace records {

inline constexpr const char* kFaultWordsContext = "FaultWords";

// "读数为错误", "测量点数不足", …; empty for ChannelFault::None.
const char* FaultWords(cal::ChannelFault fault);

}  // namespace records
