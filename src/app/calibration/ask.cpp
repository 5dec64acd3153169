#include "calibration/ask.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>

namespace calwin {

namespace {
AskHook& Hook() {
    static AskHook hook;
    return hook;
}
}  // namespace

void SetAskHook(AskHook hook) {
    Hook() = std::move(hook);
}

bool AskYes(QWidget* parent, const QString& text) {
    if (Hook()) return Hook()(text);
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("Ask", "标定"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("Ask", "是"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("Ask", "否"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace calwin
