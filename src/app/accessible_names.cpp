#include "accessible_names.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <vector>

#include "controls.h"

namespace ktr {

namespace {

// Controls that show no caption of their own: what a reader is told they are.
struct Caption {
    const char* control;
    const char* caption;
};
const Caption kCaptions[] = {
    {"ComboPort", QT_TRANSLATE_NOOP("AccessibleNames", "串口")},
    {"Combt", QT_TRANSLATE_NOOP("AccessibleNames", "波特率")},
    {"StopBit", QT_TRANSLATE_NOOP("AccessibleNames", "停止位")},
    {"Parity", QT_TRANSLATE_NOOP("AccessibleNames", "校验")},
    {"txtMonitor", QT_TRANSLATE_NOOP("AccessibleNames", "监视")},
    {"LivePeriod", QT_TRANSLATE_NOOP("AccessibleNames", "测量周期")},
    {"LiveWhat", QT_TRANSLATE_NOOP("AccessibleNames", "测量内容")},
};

QString CaptionTable(const QString& name) {
    for (const auto& row : kCaptions) {
        if (name == QLatin1String(row.control))
            return QCoreApplication::translate("AccessibleNames", row.caption);
    }
    return {};
}

bool Actionable(const QWidget& w) {
    return qobject_cast<const QAbstractButton*>(&w) || qobject_cast<const QComboBox*>(&w) ||
           qobject_cast<const QLineEdit*>(&w) || qobject_cast<const QPlainTextEdit*>(&w) ||
           qobject_cast<const QAbstractSpinBox*>(&w);
}

// A combo box's line edit and the like belong to their owner, not to the window.
bool PartOfAnother(const QWidget& w) {
    for (const QWidget* p = w.parentWidget(); p; p = p->parentWidget()) {
        if (Actionable(*p) || qobject_cast<const QAbstractItemView*>(p)) return true;
    }
    return false;
}

// The layout that holds w directly, searched from its parent's.
QLayout* HoldingLayout(QLayout* layout, const QWidget& w) {
    if (!layout) return nullptr;
    if (layout->indexOf(&w) >= 0) return layout;
    for (int i = 0; i < layout->count(); ++i) {
        if (QLayout* inner = HoldingLayout(layout->itemAt(i)->layout(), w)) return inner;
    }
    return nullptr;
}

QString LabelText(const QWidget* w) {
    const auto* label = qobject_cast<const QLabel*>(w);
    if (!label) return {};
    QString text = label->text().trimmed();
    while (text.endsWith(QLatin1Char(':')) || text.endsWith(QChar(0xFF1A))) text.chop(1);
    return text;
}

// A box or list laid out beside its label (a row of a grid, a row of a box layout, a form): the label's
// text, after the row's first label when that is another one ("扫描站地址 应答时限").
QString LabelBeside(const QWidget& w) {
    const QWidget* parent = w.parentWidget();
    if (!parent) return {};
    for (const QLabel* label : parent->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->buddy() == &w) return LabelText(label);
    }
    QLayout* layout = HoldingLayout(parent->layout(), w);
    if (!layout) return {};
    const int index = layout->indexOf(&w);
    if (auto* form = qobject_cast<QFormLayout*>(layout))
        return LabelText(form->labelForField(const_cast<QWidget*>(&w)));
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        if (column == 0) return {};
        QLayoutItem* before = grid->itemAtPosition(row, column - 1);
        return before ? LabelText(before->widget()) : QString();
    }
    if (index == 0) return {};
    const QString own = LabelText(layout->itemAt(index - 1)->widget());
    if (own.isEmpty()) return {};
    for (int i = 0; i < index - 1; ++i) {
        const QString first = LabelText(layout->itemAt(i)->widget());
        if (!first.isEmpty()) return first + QLatin1Char(' ') + own;
    }
    return own;
}

const QGroupBox* PanelOf(const QWidget& w) {
    for (const QWidget* p = w.parentWidget(); p; p = p->parentWidget()) {
        if (const auto* box = qobject_cast<const QGroupBox*>(p)) return box;
    }
    return nullptr;
}

// The channel a control reads, writes or shows; 0 for one of no channel.
int ChannelOf(const QWidget& w) {
    const std::string name = w.objectName().toStdString();
    if (const ReadCommand* row = ReadButton(name)) return row->channel;
    if (const WriteCommand* row = WriteButton(name)) return row->channel;
    if (const auto field = FieldNamed(name)) return field->channel;
    return 0;
}

QString CaptionOf(const QWidget& w) {
    const QString fromTable = CaptionTable(w.objectName());
    if (!fromTable.isEmpty()) return fromTable;
    if (const auto* button = qobject_cast<const QAbstractButton*>(&w))
        return button->text().remove(QLatin1Char('&'));
    // A text box or list of the main form's panels is named by its panel (and channel) alone; one laid
    // out beside a label, by that label.
    return LabelBeside(w);
}

QRect InRoot(const QWidget& w, const QWidget& root) {
    return QRect(w.mapTo(&root, QPoint(0, 0)), w.size());
}

// Sorts items into rows (an item starts a new row when its top lies below the middle of the row's
// first item) and each row left to right.
template <typename T>
void ReadingOrder(std::vector<T>& items, const std::function<QRect(const T&)>& rect) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return rect(a).top() < rect(b).top(); });
    std::size_t i = 0;
    while (i < items.size()) {
        const QRect first = rect(items[i]);
        const int rowLimit = first.top() + first.height() / 2;
        std::size_t j = i;
        while (j < items.size() && rect(items[j]).top() <= rowLimit) ++j;
        std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(i),
                         items.begin() + static_cast<std::ptrdiff_t>(j),
                         [&](const T& a, const T& b) { return rect(a).left() < rect(b).left(); });
        i = j;
    }
}

// A list: its name is the one it was given, its value the entry it shows; pressing it opens it.
class NamedList : public QAccessibleWidget {
  public:
    explicit NamedList(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        const auto* list = static_cast<const QComboBox*>(widget());
        if (t == QAccessible::Name && !list->accessibleName().isEmpty()) return list->accessibleName();
        if (t == QAccessible::Name || t == QAccessible::Value) return list->currentText();
        return QAccessibleWidget::text(t);
    }
    // Its entries, as Qt's own list gives them: the view of its popup.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        if (index != 0) return nullptr;
        return QAccessible::queryAccessibleInterface(static_cast<const QComboBox*>(widget())->view());
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == static_cast<const QComboBox*>(widget())->view() ? 0 : -1;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        auto* list = static_cast<QComboBox*>(widget());
        if (action == showMenuAction() || action == pressAction()) {
            list->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* ListFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("QComboBox")) {
        if (auto* list = qobject_cast<QComboBox*>(object)) return new NamedList(list);
    }
    return nullptr;
}

}  // namespace

void InstallAccessibleLists() {
    QAccessible::installFactory(ListFactory);
}

QString AccessibleNameOf(const QWidget& control) {
    if (!Actionable(control) || PartOfAnother(control)) return {};
    QStringList parts;
    if (const QGroupBox* panel = PanelOf(control)) parts << panel->title();
    const QString caption = CaptionOf(control);
    const int channel = ChannelOf(control);
    const QString ch = QStringLiteral("CH%1").arg(channel);
    if (channel > 0 && !caption.contains(ch)) parts << ch;
    if (!caption.isEmpty()) parts << caption;
    return parts.join(QLatin1Char(' '));
}

void NameControls(QWidget& root) {
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (!w->accessibleName().isEmpty()) continue;
        const QString name = AccessibleNameOf(*w);
        if (name.isEmpty()) continue;
        w->setAccessibleName(name);
        if (w->accessibleDescription().isEmpty() && !w->toolTip().isEmpty())
            w->setAccessibleDescription(w->toolTip());
    }
}

void OrderTabs(QWidget& root) {
    // The units of the order: each panel, and each control that lies in no panel.
    struct Unit {
        QWidget* widget;
        std::vector<QWidget*> controls;
    };
    std::vector<Unit> units;
    auto unitOf = [&](QWidget* key) -> Unit& {
        for (auto& u : units) {
            if (u.widget == key) return u;
        }
        units.push_back({key, {}});
        return units.back();
    };
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (!Actionable(*w) || PartOfAnother(*w) || w->focusPolicy() == Qt::NoFocus) continue;
        if (w->window() != &root) continue;
        const QGroupBox* panel = PanelOf(*w);
        unitOf(panel ? const_cast<QGroupBox*>(panel) : w).controls.push_back(w);
    }
    ReadingOrder<Unit>(units, [&](const Unit& u) { return InRoot(*u.widget, root); });
    QWidget* previous = nullptr;
    for (auto& unit : units) {
        ReadingOrder<QWidget*>(unit.controls, [&](QWidget* const& w) { return InRoot(*w, root); });
        for (QWidget* w : unit.controls) {
            if (previous) QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
}

}  // namespace ktr
