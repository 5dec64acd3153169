#include "live/stale_field.h"

#include <QLineEdit>
#include <QPalette>
#include <QVariant>

namespace live {

namespace {

// The field's palette from before it went grey, kept on the field itself.
constexpr char kKeptPalette[] = "ktrStalePalette";

}  // namespace

bool IsStale(const QLineEdit& field) {
    return field.property(kKeptPalette).isValid();
}

void ShowStale(QLineEdit& field) {
    if (IsStale(field)) return;
    field.setProperty(kKeptPalette, QVariant::fromValue(field.palette()));
    QPalette grey = field.palette();
    grey.setColor(QPalette::Text, kStaleText);
    field.setPalette(grey);
}

void ShowFresh(QLineEdit& field) {
    if (!IsStale(field)) return;
    const QPalette kept = field.property(kKeptPalette).value<QPalette>();
    field.setProperty(kKeptPalette, QVariant());
    field.setPalette(kept);
}

}  // namespace live
