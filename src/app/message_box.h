// Every modal message of the window goes through here, so that tests can capture the text
// instead of blocking on a box.
#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class MsgIcon { None, Information, Warning };

// A modal box with an OK button; an empty title uses the application's name.
void ShowMessage(QWidget* parent, const QString& text, const QString& title = QString(),
                 MsgIcon icon = MsgIcon::None);

// While a hook is set, ShowMessage hands it the message and returns at once. Empty hook: real boxes.
using MessageHook = std::function<void(const QString& text, const QString& title, MsgIcon icon)>;
void SetMessageHook(MessageHook hook);
