#include "text_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QVariant>

#include "form_fonts.h"

namespace {

// QLineEdit keeps this many pixels free on each side of its text, inside its contents rect.
constexpr int kLineEditInnerMargin = 2;
// The combo box's label is drawn one pixel in from each side of its edit field.
constexpr int kComboLabelMargin = 1;
constexpr double kStepPoints = 0.25;

double FormPoints(const QWidget* w) {
    const QVariant exact = w->property(kPointSizeProperty);
    return exact.isValid() ? exact.toDouble() : w->font().pointSizeF();
}

double WidthAt(const QFont& face, double points, const QString& text) {
    QFont f = face;
    f.setPointSizeF(points);
    return QFontMetricsF(f).horizontalAdvance(text);
}

// The largest size from the form's own down that fits every text into room pixels.
double FittingPoints(const QWidget* w, const QStringList& texts, int room) {
    double points = FormPoints(w);
    const auto widest = [&](double size) {
        double most = 0;
        for (const QString& t : texts) most = std::max(most, WidthAt(w->font(), size, t));
        return most;
    };
    while (points > kSmallestFitPoints && widest(points) > room) points -= kStepPoints;
    return std::max(points, kSmallestFitPoints);
}

void SetPoints(QWidget* w, double points) {
    if (qFuzzyCompare(w->font().pointSizeF(), points)) return;
    QFont f = w->font();
    f.setPointSizeF(points);
    w->setFont(f);
}

int TextRoom(const QLineEdit* edit) {
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.rect = edit->rect();
    opt.lineWidth =
        edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
    return contents.marginsRemoved(edit->textMargins()).width() - 2 * kLineEditInnerMargin;
}

int LabelRoom(const QComboBox* list) {
    QStyleOptionComboBox opt;
    opt.initFrom(list);
    opt.editable = list->isEditable();
    opt.frame = list->hasFrame();
    const QRect field =
        list->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, list);
    return field.width() - 2 * kComboLabelMargin;
}

int CaptionRoom(const QAbstractButton* button) {
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    opt.icon = button->icon();
    if (qobject_cast<const QCheckBox*>(button))
        return button->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, button).width() - 2;
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, button);
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button).width() - margin;
}

void FitLineEdit(QLineEdit* edit) {
    SetPoints(edit, FittingPoints(edit, {edit->text()}, TextRoom(edit)));
}

// Set on a list once it follows its chosen entry.
constexpr char kFitsChosenEntry[] = "ktrFitsChosenEntry";

// The label shows the chosen entry in the list's own font: the size that entry needs.
void FitChosenEntry(QComboBox* list) {
    SetPoints(list, FittingPoints(list, {list->currentText()}, LabelRoom(list)));
}

}  // namespace

void KeepFitting(QLineEdit* edit) {
    if (!edit) return;
    FitLineEdit(edit);
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { FitLineEdit(edit); });
}

void FitListEntries(QComboBox* list) {
    if (!list) return;
    // Each entry at the size it needs itself, so that one long entry ("Unsupported") leaves the
    // others at the form's size: in the open list by its own font (every entry carries one, so the
    // list does not follow the label's size), in the label while it is chosen.
    const int room = LabelRoom(list);
    for (int i = 0; i < list->count(); ++i) {
        QFont font = list->font();
        font.setPointSizeF(FittingPoints(list, {list->itemText(i)}, room));
        list->setItemData(i, font, Qt::FontRole);
    }
    FitChosenEntry(list);
    if (!list->property(kFitsChosenEntry).toBool()) {
        list->setProperty(kFitsChosenEntry, true);
        QObject::connect(list, &QComboBox::currentIndexChanged, list, [list] { FitChosenEntry(list); });
    }
}

void FitCaption(QAbstractButton* button) {
    if (!button || button->text().isEmpty()) return;
    SetPoints(button, FittingPoints(button, {button->text()}, CaptionRoom(button)));
}
