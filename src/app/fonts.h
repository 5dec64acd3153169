// The forms ask for "宋体" (SimSun), which a Linux desktop rarely has; this maps it to an
// installed Song-style CJK font so that no Chinese text renders as empty boxes.
#pragma once

#include <QString>

// Call once after the QApplication exists and before any window is built.
void InstallFontSubstitutes();

// The family that "宋体" resolves to after InstallFontSubstitutes(); empty if none was found.
QString CjkSubstituteFamily();
