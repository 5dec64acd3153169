// The monitor log: hint lines, appends at the end, "CLR", the user's own text, the view following
// the end, and the box's capacity.
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>

#include "monitor_menu.h"
#include "sim_process.h"
#include "window_harness.h"

namespace {

class MonitorTest : public ::testing::Test {
  protected:
    PortDir ports;  // no ports: the window loads without touching a device
    SettingsFolder settings;
    MessageCapture boxes;
    frmMain window;
};

const QStringList kHints = {
    QStringLiteral("本软件不支持43000波特率"), QStringLiteral("自动查找功能只能接一个设备"),
    QStringLiteral("传感器B值可随便设置正负温测量，"), QStringLiteral("温度精确到一位小数点")};

TEST_F(MonitorTest, AppendsGoAfterTheHintsOneLinePerLineBreak) {
    EXPECT_EQ(MonitorLines(window), kHints);
    EXPECT_TRUE(window.AllowMonitor);

    window.AppendMonitor(QStringLiteral("发送: \r\n01 03 00 28 00 01 04 02"));
    window.AppendMonitor(QString());
    window.AppendMonitor(QStringLiteral("last"));
    const QStringList appended = {QStringLiteral("发送: "), QStringLiteral("01 03 00 28 00 01 04 02"),
                                  QString(), QStringLiteral("last")};
    EXPECT_EQ(MonitorLines(window), kHints + appended);
}

// Its context menu keeps Qt's own entries and saves the lines to a file, whole or not at all.
TEST_F(MonitorTest, ItsMenuSavesTheLinesToAFile) {
    std::unique_ptr<QMenu> menu(MonitorMenu(Monitor(window)));
    QAction* save = menu->findChild<QAction*>(QStringLiteral("MonitorSave"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), QStringLiteral("保存到文件…"));
    EXPECT_GT(menu->actions().size(), 2) << "copy and select all stay";

    window.AppendMonitor(QStringLiteral("接收: \r\n01 03 02 00 FA 38 07"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("monitor.txt"));
    EXPECT_EQ(SaveMonitor(Monitor(window), path), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected =
        kHints + QStringList{QStringLiteral("接收: "), QStringLiteral("01 03 02 00 FA 38 07")};
    EXPECT_EQ(lines, expected);

    // A folder is no file: told, and the folder is left as it was.
    const QString why = SaveMonitor(Monitor(window), dir.path());
    EXPECT_TRUE(why.startsWith(QStringLiteral("无法保存 "))) << why.toStdString();
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}

TEST_F(MonitorTest, ClrLeavesOneSpaceThatTheNextLineStartsWith) {
    Button(window, "Command23")->click();
    EXPECT_EQ(Monitor(window)->toPlainText(), QStringLiteral(" "));
    window.AppendMonitor(QStringLiteral("接收: "));
    EXPECT_EQ(MonitorLines(window), QStringList(QStringLiteral(" 接收: ")));
}

TEST_F(MonitorTest, TextTypedByTheUserStaysAndLaterAppendsFollowIt) {
    window.show();
    QPlainTextEdit* monitor = Monitor(window);
    monitor->setFocus();
    monitor->moveCursor(QTextCursor::End);
    QTest::keyClicks(monitor, QStringLiteral("note 1"));
    window.AppendMonitor(QStringLiteral("after"));
    EXPECT_EQ(MonitorLines(window), kHints + QStringList(QStringLiteral("note 1after")));
}

TEST_F(MonitorTest, TheViewFollowsTheEndWhateverTheUserScrolledTo) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QScrollBar* bar = Monitor(window)->verticalScrollBar();
    for (int i = 0; i < 200; ++i) window.AppendMonitor(QStringLiteral("line %1").arg(i));
    QCoreApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    window.AppendMonitor(QStringLiteral("newest"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(Monitor(window)->cursorRect().bottom() <= Monitor(window)->viewport()->height());
}

TEST_F(MonitorTest, PastItsCapacityTheOldestLinesGo) {
    const int capacity = frmMain::kMonitorMaxLines;
    for (int i = 0; i < capacity + 10; ++i) window.AppendMonitor(QString::number(i));
    const QStringList lines = MonitorLines(window);
    // The document keeps `capacity` blocks, the last of them the empty one after the final CR LF.
    ASSERT_EQ(lines.size(), capacity - 1);
    EXPECT_EQ(lines.first(), QString::number(10 + 1));
    EXPECT_EQ(lines.last(), QString::number(capacity + 9));
}

}  // namespace
