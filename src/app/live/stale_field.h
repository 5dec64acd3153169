// A text field whose value a live run could not renew reads greyed until a new value is written to
// it; then the colour it had before (the fine read's band colour, or the plain one) comes back, so
// that the colour rule of the reply that renews it has the last word.
#pragma once

#include <QColor>

class QLineEdit;

namespace live {

inline const QColor kStaleText(128, 128, 128);

// Greys the field, keeping its own colours to come back to; a field already grey stays as it is.
void ShowStale(QLineEdit& field);
// The field's own colours back; nothing for a field that is not grey.
void ShowFresh(QLineEdit& field);
bool IsStale(const QLineEdit& field);

}  // namespace live
