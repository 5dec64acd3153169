// The calibration window's yes-or-no questions (write the proposal?), through one place so that tests
// answer them instead of a blocking box.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace calwin {

// A modal question with 是 and 否; true for 是.
bool AskYes(QWidget* parent, const QString& text);

// While a hook is set, AskYes hands it the question and returns its answer. Empty hook: real boxes.
using AskHook = std::function<bool(const QString& text)>;
void SetAskHook(AskHook hook);

}  // namespace calwin
