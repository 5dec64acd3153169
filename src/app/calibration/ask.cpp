/*
 * Asks the technician in blocking modal dialogs, unless a hook is set: then the hook's answer is
 * returned and no widget is built. Each hook is one process-wide static, so it stays in force
 * until an empty one replaces it.
 */
#include "calibration/ask.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace calwin {

namespace {
AskHook& Hook() {
    static AskHook hook;
    return hook;
}
AskTextHook& TextHook() {
    static AskTextHook hook;
    return hook;
}
}  // namespace

void SetAskTextHook(AskTextHook hook) {
    TextHook() = std::move(hook);
}

std::optional<QString> AskText(QWidget* parent, const QString& text) {
    if (TextHook()) return TextHook()(text);
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QCoreApplication::translate("Ask", "标定"));
    dialog.setLabelText(text);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setOkButtonText(QCoreApplication::translate("Ask", "确定"));
    dialog.setCancelButtonText(QCoreApplication::translate("Ask", "取消"));
    // Cancelling gives nullopt, while an accepted blank line gives an empty string, so callers can
    // tell the two apart.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

void SetAskHook(AskHook hook) {
    Hook() = std::move(hook);
}

bool AskYes(QWidget* parent, const QString& text) {
    if (Hook()) return Hook()(text);
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("Ask", "标定"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("Ask", "是"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("Ask", "否"));
    // Pressing Enter at once answers 否; a step needs a deliberate 是.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace calwin
