// The texts the layers below the window make, in the window's language. Those layers have no Qt: they
// mark their texts with KTR_TR_NOOP, and they are translated here under the same context.
#pragma once

#include <QString>
#include <cstdint>

#include "field_view.h"
#include "transmitter/field_error.h"

namespace ktr {

// A field's text: the error marker in the window's language, numbers as they are.
QString FieldText(const FieldUpdate& update);
// "偏移值设置 CH3不是有效数字!", remade from its parts in the window's language.
QString FieldErrorText(const FieldError& error);
// The standard name of a Modbus exception code ("非法数据地址").
QString ExceptionText(std::uint8_t code);
// The box of a write whose list has nothing chosen.
QString AskSelectionText();

}  // namespace ktr
