#include "core_texts.h"

#include <QCoreApplication>

#include "modbus/exception_names.h"
#include "transmitter/write_commands.h"

namespace ktr {

QString FieldText(const FieldUpdate& update) {
    if (update.text == kErrorText) return QCoreApplication::translate("FieldView", kErrorText);
    return QString::fromStdString(update.text);
}

QString FieldErrorText(const FieldError& error) {
    if (!error.pattern) return QString::fromStdString(error.message);
    // The caption and channel as the transmitter layer joins them: "偏移值设置 CH3", "CH3", "地址".
    QString caption = error.label ? QCoreApplication::translate("FieldMessages", error.label) : QString();
    if (error.field && !error.field->station && error.field->channel > 0)
        caption +=
            (caption.isEmpty() ? QStringLiteral("CH%1") : QStringLiteral(" CH%1")).arg(error.field->channel);
    QString text = QCoreApplication::translate("FieldMessages", error.pattern);
    // One pass, so that a caption holding "%2" is not filled again.
    return error.range ? text.arg(caption, QString::fromUtf8(error.range)) : text.arg(caption);
}

QString ExceptionText(std::uint8_t code) {
    return QCoreApplication::translate("ModbusExceptions", ExceptionName(code).c_str());
}

QString AskSelectionText() {
    return QCoreApplication::translate("WriteCommands", kAskSelectionText);
}

}  // namespace ktr
