/*
 * Passes each message either to the one hook of the process or to a modal box that holds the
 * caller until it is closed.
 */
#include "message_box.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {
MessageHook& Hook() {
    static MessageHook hook;
    return hook;
}
}  // namespace

void SetMessageHook(MessageHook hook) {
    Hook() = std::move(hook);
}

void ShowMessage(QWidget* parent, const QString& text, const QString& title, MsgIcon icon) {
    // Settled before the hook is tried, so a hook too gets the application's name when the title
    // is empty.
    const QString caption = title.isEmpty() ? QCoreApplication::applicationName() : title;
    if (Hook()) {
        Hook()(text, caption, icon);
        return;
    }
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    switch (icon) {
        case MsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
    }
    box.exec();
}
