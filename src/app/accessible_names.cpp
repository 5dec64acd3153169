#include "accessible_names.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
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
           qobject_cast<const QLineEdit*>(&w) || qobject_cast<const QPlainTextEdit*>(&w);
}

// A combo box's line edit and the like belong to their owner, not to the window.
bool PartOfAnother(const QWidget& w) {
    for (const QWidget* p = w.parentWidget(); p; p = p->parentWidget()) {
        if (Actionable(*p)) return true;
    }
    return false;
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
    // A text box or list of a panel is named by its panel (and channel) alone.
    if (const auto* button = qobject_cast<const QAbstractButton*>(&w))
        return button->text().remove(QLatin1Char('&'));
    return {};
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
