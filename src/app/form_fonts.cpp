/*
 * Walks a form and its descendants and puts each stored fractional size into the widget's own
 * font, keeping family and weight.
 */
#include "form_fonts.h"

#include <QFont>
#include <QVariant>
#include <QWidget>

namespace {

void ApplyExactSize(QWidget* w) {
    const QVariant size = w->property(kPointSizeProperty);
    if (!size.isValid()) return;
    QFont f = w->font();
    f.setPointSizeF(size.toDouble());
    w->setFont(f);
}

}  // namespace

void ApplyMainFormFonts(QWidget* form) {
    if (!form) return;
    ApplyExactSize(form);
    for (QWidget* w : form->findChildren<QWidget*>()) ApplyExactSize(w);
}
