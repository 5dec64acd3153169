// The calibration window's questions (write the proposal? why is this point retaken?), through one
// place so that tests answer them instead of a blocking box.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace calwin {

// A modal question with 是 and 否; true for 是.
bool AskYes(QWidget* parent, const QString& text);

// While a hook is set, AskYes hands it the question and returns its answer. Empty hook: real boxes.
using AskHook = std::function<bool(const QString& text)>;
void SetAskHook(AskHook hook);

// A modal question answered with a line of text; nullopt when the technician cancels.
std::optional<QString> AskText(QWidget* parent, const QString& text);

// While a hook is set, AskText hands it the question and returns its answer. Empty hook: real dialogs.
using AskTextHook = std::function<std::optional<QString>(const QString& text)>;
void SetAskTextHook(AskTextHook hook);

}  // namespace calwin
