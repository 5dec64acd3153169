// The window as a screen reader and the keyboard meet it: a name of its own for every control, its tip
// as description, and a Tab path that walks the panels in reading order.
#include "accessible_names.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <functional>

#include "bus/bus_view.h"
#include "calibration/calibration_window.h"
#include "calibration/rack_window.h"
#include "sim_process.h"
#include "window_harness.h"

namespace {

std::vector<QWidget*> ValueAndActionControls(QWidget& window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->window() != &window) continue;
        const QWidget* owner = w->parentWidget();
        // A list's or spin box's own line, a table's corner button: parts of another control.
        if (owner && (qobject_cast<const QComboBox*>(owner) || qobject_cast<const QAbstractSpinBox*>(owner) ||
                      qobject_cast<const QAbstractItemView*>(owner)))
            continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w);
        if (control) out.push_back(w);
    }
    return out;
}

QString PanelOf(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (const auto* box = qobject_cast<const QGroupBox*>(p)) return box->title();
    }
    return QStringLiteral("-");
}

TEST(AccessibleNames, EveryControlHasANameOfItsOwn) {
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    frmMain window;
    QSet<QString> seen;
    const auto controls = ValueAndActionControls(window);
    ASSERT_GT(controls.size(), 120u);
    for (QWidget* w : controls) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QString name = w->accessibleName();
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(seen.contains(name)) << name.toStdString() << " is given twice";
        seen.insert(name);
        EXPECT_EQ(w->accessibleDescription(), w->toolTip());
    }
}

// The calibration, bus and unattended windows name their controls the same way: none unnamed, none
// twice.
TEST(AccessibleNames, TheCalibrationAndBusWindowsNameEveryControlOnce) {
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    frmMain window;
    const std::function<QWidget*()> windows[] = {
        [&] { return static_cast<QWidget*>(window.OpenCalibration()); },
        [&] { return static_cast<QWidget*>(window.ShowBusView()); },
        [&] { return static_cast<QWidget*>(window.OpenCalibration()->OpenRack()); },
    };
    for (const auto& open : windows) {
        QWidget* other = open();
        ASSERT_NE(other, nullptr);
        SCOPED_TRACE(other->objectName().toStdString());
        QSet<QString> seen;
        const auto controls = ValueAndActionControls(*other);
        EXPECT_GT(controls.size(), 10u);
        for (QWidget* w : controls) {
            const QString name = w->accessibleName();
            EXPECT_FALSE(name.isEmpty())
                << w->objectName().toStdString() << " " << w->metaObject()->className();
            EXPECT_FALSE(seen.contains(name)) << name.toStdString() << " is given twice";
            seen.insert(name);
        }
    }
}

TEST(AccessibleNames, NamesSayPanelChannelAndCaption) {
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    frmMain window;
    struct Case {
        const char* control;
        const char* name;
    };
    const Case cases[] = {
        {"Command14", "偏移值设置 CH2 读取"},  // the eight "读取" of a panel told apart by channel
        {"Command13", "偏移值设置 CH2 设置"},
        {"just3", "偏移值设置 CH3"},  // a box by its panel and channel
        {"Command22", "偏移值设置 读取所有"},
        {"Command24", "偏移值设置 Reset"},
        {"Command8", "实时温度(℃) 读取CH1"},  // the caption already names its channel
        {"CH5", "实时温度(℃) CH5"},
        {"Array_type_CH8", "传感器B值设置 CH8"},
        {"RES0", "NTC阻值(Ω) CH1"},
        {"H_RES", "NTC阻值(Ω) 高阻值"},
        {"Combt", "通迅口 波特率"},  // a list with no caption of its own
        {"cmdOpenPort", "通迅口 打开"},
        {"Slaveaddr", "地址"},
        {"random_ID", "ID"},
        {"Command20", "站地址设置 读取"},
        {"txtMonitor", "监视"},
        {"Command23", "CLR"},
        {"LiveStart", "连续测量 开始"},
        {"LivePeriod", "连续测量 测量周期"},
    };
    for (const auto& c : cases) {
        const auto* w = window.findChild<QWidget*>(QString::fromUtf8(c.control));
        ASSERT_NE(w, nullptr) << c.control;
        EXPECT_EQ(w->accessibleName(), QString::fromUtf8(c.name)) << c.control;
    }
}

TEST(AccessibleNames, TabWalksThePanelsInReadingOrderAndReachesEveryControl) {
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    frmMain window;
    QStringList panels;
    QSet<QWidget*> reached;
    QWidget* first = window.findChild<QWidget*>(QStringLiteral("ComboPort"));
    ASSERT_NE(first, nullptr);
    QWidget* w = first;
    do {
        if (w->focusPolicy() & Qt::TabFocus && w->window() == &window) {
            reached.insert(w);
            const QString panel = PanelOf(w);
            if (panels.isEmpty() || panels.last() != panel) panels << panel;
        }
        w = w->nextInFocusChain();
    } while (w != first && reached.size() < 1000);
    const QStringList expected = {
        QStringLiteral("通迅口"),      QStringLiteral("地址"),
        QStringLiteral("-"),  // "标定…" and "总线…" beside the address, in no panel
        QStringLiteral("实时温度(℃)"), QStringLiteral("偏移值设置"), QStringLiteral("传感器B值设置"),
        QStringLiteral("NTC阻值(Ω)"),  QStringLiteral("站地址设置"), QStringLiteral("波特率"),
        QStringLiteral("模块温度"),    QStringLiteral("连续测量"),   QStringLiteral("停止位"),
        QStringLiteral("校验"),        QStringLiteral("ID"),         QStringLiteral("-"),
    };
    // The chain may pass the window itself on its way round; it holds no control.
    panels.removeAll(QString());
    EXPECT_EQ(panels, expected);
    for (QWidget* c : ValueAndActionControls(window)) {
        if (c->focusPolicy() & Qt::TabFocus)
            EXPECT_TRUE(reached.contains(c)) << c->objectName().toStdString();
        else
            ADD_FAILURE() << c->objectName().toStdString() << " cannot take the focus";
    }
    // Within a panel, row by row: a channel's "设置", its box, its "读取".
    auto next = [&](const char* name) {
        QWidget* from = window.findChild<QWidget*>(QLatin1String(name));
        QWidget* n = from->nextInFocusChain();
        while (!(n->focusPolicy() & Qt::TabFocus)) n = n->nextInFocusChain();
        return n->objectName();
    };
    EXPECT_EQ(next("Command13"), QStringLiteral("just2"));
    EXPECT_EQ(next("just2"), QStringLiteral("Command14"));
    EXPECT_EQ(next("Command14"), QStringLiteral("Command15"));
    EXPECT_EQ(next("CH1"), QStringLiteral("Command8"));
}

}  // namespace
