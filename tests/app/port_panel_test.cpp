// The port panel and the window's load and unload: the port list and its tips, "打开"/"关闭" with
// SetButtonState, the saved positions, the failed-open explanation, and ending cleanly.
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "serial/port_map.h"
#include "sim_process.h"
#include "window_harness.h"

namespace {

// Command1 is not checked here because closed states differ in it: it is enabled after a close or
// a refused press, but stays disabled after an open that failed.
void ExpectClosedState(frmMain& w) {
    EXPECT_TRUE(List(w, "ComboPort")->isEnabled());
    EXPECT_TRUE(Button(w, "cmdOpenPort")->isEnabled());
    EXPECT_FALSE(Button(w, "cmdClosePort")->isEnabled());
}

// The exact reverse of ExpectClosedState on the same three widgets, so a change to the set belongs
// in both.
void ExpectOpenState(frmMain& w) {
    EXPECT_FALSE(List(w, "ComboPort")->isEnabled());
    EXPECT_FALSE(Button(w, "cmdOpenPort")->isEnabled());
    EXPECT_TRUE(Button(w, "cmdClosePort")->isEnabled());
}

// Copies the item texts in list order, so one comparison covers the number of entries, their names
// and their order. An empty list gives an empty result.
QStringList Entries(QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
    return entries;
}

// ---- no port at all ------------------------------------------------------------------------

TEST(PortPanelNoPort, LoadTellsTheUserAndOpenDoesNothing) {
    // No link is added, so the window finds an empty port list. It is declared before the window
    // and so outlives it.
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    frmMain window;
    // The load's message arrives through the event loop, not within the constructor. The size is
    // then asserted, not expected, because messages[0] is read next.
    ASSERT_TRUE(WaitFor([&] { return !boxes.messages.empty(); }));
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("未发现串口!"));
    EXPECT_EQ(boxes.messages[0].title, QStringLiteral("警告"));
    EXPECT_EQ(boxes.messages[0].icon, MsgIcon::Information);

    EXPECT_EQ(List(window, "ComboPort")->count(), 0);
    EXPECT_EQ(List(window, "Combt")->currentText(), QStringLiteral("300"));
    EXPECT_EQ(List(window, "StopBit")->currentIndex(), 0);
    EXPECT_EQ(List(window, "Parity")->currentIndex(), 0);
    ExpectClosedState(window);

    // Taken before the press, so comparing the whole list afterwards proves that one line was
    // added and that the earlier ones are unchanged.
    const QStringList before = MonitorLines(window);
    Button(window, "cmdOpenPort")->click();
    EXPECT_FALSE(window.oComm->PortOpen());
    // Has tells a missing key from an empty value: a refused press must not create either key.
    EXPECT_FALSE(SettingsFolder::Has(QStringLiteral("ComPort")));
    EXPECT_FALSE(SettingsFolder::Has(QStringLiteral("Baudrate")));
    // Told why nothing happened, in one line.
    EXPECT_EQ(MonitorLines(window), before + QStringList{QStringLiteral("未发现串口，无法打开")});
    EXPECT_TRUE(Button(window, "Command1")->isEnabled());
}

// The window is destroyed while its own box is still up, and the box is answered afterwards. A
// crash fails the test, and so does a box or window that stays past the time limit.
TEST(PortPanelNoPort, ClosingTheWindowWhileTheLoadsBoxIsOpenEndsCleanly) {
    PortDir ports;
    SettingsFolder settings;
    // Allocated with new because WA_DeleteOnClose makes Qt delete it on closing; a stack object or
    // unique_ptr would delete it a second time.
    auto* window = new frmMain;  // real boxes: no hook
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    // QPointer turns null when the window is destroyed, which is how the timer and the wait below
    // learn that it is gone.
    QPointer<frmMain> alive(window);
    bool boxSeen = false;
    QTimer closer;
    closer.setInterval(20);
    // The timer repeats, so the work is spread over ticks: while the window lives a tick closes
    // it, and once it is gone a later tick accepts the box. Ticks before the box appears return
    // early.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        boxSeen = true;
        if (alive)
            alive->close();  // the window goes first, the box stays up
        else
            box->accept();
    });
    closer.start();
    // All three conditions are needed: the box did appear, the window was deleted, and no modal
    // widget is left behind.
    EXPECT_TRUE(WaitFor([&] { return boxSeen && !alive && !QApplication::activeModalWidget(); }, 20000));
    closer.stop();
    // Reached with a live window only if the wait failed; after a normal end the pointer is null
    // and nothing is deleted twice.
    if (alive) delete alive.data();
}

// ---- two ports: COM1 and COM3 ---------------------------------------------------------------

class PortPanel : public ::testing::Test {
  protected:
    // The directory comes first because both simulators are started on links inside it. All three
    // are shared by the tests of the suite, so a test that adds a port or holds a line has to undo
    // that itself.
    static void SetUpTestSuite() {
        ports = new PortDir;
        com1 = new SimProcess;
        com3 = new SimProcess;
        ASSERT_TRUE(com1->Start(ports->Link(1), {QStringLiteral("--noise"), QStringLiteral("0")}));
        ASSERT_TRUE(com3->Start(ports->Link(3), {QStringLiteral("--noise"), QStringLiteral("0")}));
    }
    // The simulators go before the directory that holds their links.
    static void TearDownTestSuite() {
        delete com1;
        delete com3;
        delete ports;
    }
    // Runs the events already queued during construction, so that a check such as "no boxes" looks
    // at a window that has had its chance to show one.
    std::unique_ptr<frmMain> NewWindow() {
        auto w = std::make_unique<frmMain>();
        QCoreApplication::processEvents();
        return w;
    }

    static PortDir* ports;
    static SimProcess* com1;
    static SimProcess* com3;
    // Not static, unlike the ports: googletest builds a new fixture for each test, so settings and
    // captured boxes start anew while the simulators keep running.
    SettingsFolder settings;
    MessageCapture boxes;
};
PortDir* PortPanel::ports = nullptr;
SimProcess* PortPanel::com1 = nullptr;
SimProcess* PortPanel::com3 = nullptr;

TEST_F(PortPanel, FirstRunListsThePortsWithTheirDevicesAndSelectsTheFirstOfEach) {
    auto w = NewWindow();
    QComboBox* list = List(*w, "ComboPort");
    EXPECT_EQ(Entries(list), (QStringList{QStringLiteral("COM1"), QStringLiteral("COM3")}));
    // Looks for the device path inside the tip, so other text around it does not matter.
    EXPECT_TRUE(list->itemData(0, Qt::ToolTipRole).toString().contains(ktr::PortDevicePath(1)));
    EXPECT_TRUE(list->itemData(1, Qt::ToolTipRole).toString().contains(ktr::PortDevicePath(3)));
    EXPECT_EQ(list->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(List(*w, "Combt")->currentText(), QStringLiteral("300"));
    ExpectClosedState(*w);
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(PortPanel, OpenAndCloseFollowTheLineAndThePositionsCarryToTheNextRun) {
    {
        auto w = NewWindow();
        ASSERT_TRUE(OpenPort(*w, QStringLiteral("COM3"), QStringLiteral("9600")));
        EXPECT_EQ(w->oComm->PortNumber(), 3);
        ExpectOpenState(*w);
        EXPECT_FALSE(Button(*w, "Command1")->isEnabled());
        // What is saved is the position in the list, not the port number or the rate: COM3 is the
        // second of two entries, hence "1", and 9600 is the sixth rate, hence "5".
        EXPECT_EQ(SettingsFolder::Read(QStringLiteral("ComPort")), QStringLiteral("1"));
        EXPECT_EQ(SettingsFolder::Read(QStringLiteral("Baudrate")), QStringLiteral("5"));

        Button(*w, "cmdClosePort")->click();
        EXPECT_FALSE(w->oComm->PortOpen());
        ExpectClosedState(*w);
        EXPECT_TRUE(Button(*w, "Command1")->isEnabled());

        // Reopened and left open: the unload closes it.
        ASSERT_TRUE(OpenPort(*w, QStringLiteral("COM3"), QStringLiteral("9600")));
        // close() runs the unload but the object lives until the end of the block, so oComm can
        // still be read and found null.
        w->close();
        EXPECT_EQ(w->oComm, nullptr);
    }
    auto next = NewWindow();
    EXPECT_EQ(List(*next, "ComboPort")->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(List(*next, "Combt")->currentText(), QStringLiteral("9600"));
    // The line was released: the next window opens it again.
    EXPECT_TRUE(OpenPort(*next, QStringLiteral("COM3"), QStringLiteral("9600")));
}

// The two values are judged separately and fall back differently: a bad port position selects
// nothing, a bad rate position selects the first rate, 300. One bad value does not spoil the
// other, as the second row shows.
TEST_F(PortPanel, SavedValuesThatAreNoPositionsSelectNothingAndTheFirstRate) {
    struct Case {
        const char* comPort;
        const char* baudrate;
        const char* port;  // selected port, "" for none
        const char* rate;
    };
    // Positions count from 0: with COM1 and COM3 listed, "1" is COM3 and "2" is one past the end;
    // for rates "11" is the last and "12" is past it. "0x5" is not read as 5, which would give
    // 9600, and 99999999999 does not fit a 32-bit int.
    const Case cases[] = {
        {"2", "11", "", "115200"},   // the port position beyond the two entries
        {"1", "12", "COM3", "300"},  // the rate position beyond the list
        {"abc", "x", "", "300"},     // not numbers
        {"-1", "-3", "", "300"},     // negative
        {"1.5", "5.0", "", "300"},   // not integers
        {"", " ", "", "300"},        // empty
        {"99999999999", "0x5", "", "300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("ComPort=%1 Baudrate=%2").arg(c.comPort, c.baudrate).toStdString());
        // Written before the window is built, because the load reads them.
        SettingsFolder::Write(QStringLiteral("ComPort"), QString::fromLatin1(c.comPort));
        SettingsFolder::Write(QStringLiteral("Baudrate"), QString::fromLatin1(c.baudrate));
        auto w = NewWindow();
        EXPECT_EQ(List(*w, "ComboPort")->currentText(), QString::fromLatin1(c.port));
        EXPECT_EQ(List(*w, "Combt")->currentText(), QString::fromLatin1(c.rate));
        EXPECT_TRUE(boxes.messages.empty());
        // True for the rows whose expected port is the empty string.
        if (!*c.port) {
            // Nothing selected: "打开" does nothing and saves nothing.
            Button(*w, "cmdOpenPort")->click();
            EXPECT_FALSE(w->oComm->PortOpen());
            // The unusable text itself is still there, for example "abc"; it is not replaced by a
            // cleaned-up position.
            EXPECT_EQ(SettingsFolder::Read(QStringLiteral("ComPort")), QString::fromLatin1(c.comPort));
        }
    }
}

// The port last opened (COM5) is gone and its position chooses nothing: the first port there is is
// chosen, and the monitor says so. "打开" with nothing chosen says why it does nothing.
TEST_F(PortPanel, APortLastOpenedThatIsGoneGivesWayToTheFirstThereIs) {
    // Position 4 is past the two entries. The table above writes no PortName and such a position
    // selects nothing; here the saved name is what brings in the fallback to COM1.
    SettingsFolder::Write(QStringLiteral("ComPort"), QStringLiteral("4"));
    SettingsFolder::Write(QStringLiteral("PortName"), QStringLiteral("COM5"));
    auto w = NewWindow();
    QComboBox* list = List(*w, "ComboPort");
    EXPECT_EQ(list->currentText(), QStringLiteral("COM1"));
    EXPECT_TRUE(MonitorLines(*w).contains(QStringLiteral("上次使用的COM5已不存在，已选择COM1")))
        << MonitorLines(*w).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(boxes.messages.empty());

    // Index -1 clears a combo box's selection, which the fallback would otherwise have filled.
    list->setCurrentIndex(-1);
    const QStringList before = MonitorLines(*w);
    Button(*w, "cmdOpenPort")->click();
    EXPECT_FALSE(w->oComm->PortOpen());
    EXPECT_EQ(MonitorLines(*w), before + QStringList{QStringLiteral("请先选择串口")});
    // Still the old position: neither the automatic choice of COM1 nor the refused press wrote a
    // new one.
    EXPECT_EQ(SettingsFolder::Read(QStringLiteral("ComPort")), QStringLiteral("4")) << "nothing saved";
    EXPECT_TRUE(Button(*w, "Command1")->isEnabled());
}

// Both rates are in the list but cannot be opened. The choice is saved although the open fails,
// and the reason goes to the monitor, not to a box.
TEST_F(PortPanel, AnUnsupportedRateLeavesThePortClosedSavesBothAndSaysWhy) {
    for (const QString& rate : {QStringLiteral("43000"), QStringLiteral("56000")}) {
        SCOPED_TRACE(rate.toStdString());
        auto w = NewWindow();
        EXPECT_FALSE(OpenPort(*w, QStringLiteral("COM1"), rate));
        ExpectClosedState(*w);
        EXPECT_FALSE(Button(*w, "Command1")->isEnabled());
        EXPECT_EQ(SettingsFolder::Read(QStringLiteral("ComPort")), QStringLiteral("0"));
        // The expected position is looked up by its text, so it follows the order of the rate
        // list.
        EXPECT_EQ(SettingsFolder::Read(QStringLiteral("Baudrate")),
                  QString::number(List(*w, "Combt")->findText(rate)));
        EXPECT_EQ(MonitorLines(*w).last(),
                  QStringLiteral("打开COM1失败(%1): 不支持%2波特率").arg(ktr::PortDevicePath(1), rate));
        EXPECT_TRUE(boxes.messages.empty());
    }
}

TEST_F(PortPanel, APortHeldByAnotherProgramIsExplained) {
    auto w = NewWindow();
    // Opened after the window was built, so COM1 is already listed and the conflict shows only at
    // the press.
    cComm other;  // takes the line after the window listed it
    ASSERT_EQ(other.OpenComm(1, 9600, 0, 0), 0);
    EXPECT_FALSE(OpenPort(*w, QStringLiteral("COM1")));
    ExpectClosedState(*w);
    EXPECT_EQ(MonitorLines(*w).last(),
              QStringLiteral("打开COM1失败(%1): 串口被其他程序占用").arg(ktr::PortDevicePath(1)));
    // Frees COM1 for the tests that follow, which use the same simulator.
    other.CloseComm();
}

TEST_F(PortPanel, TwoDigitPortsOpenByTheirWholeNumberAndAVanishedDeviceIsExplained) {
    SimProcess com12;
    ASSERT_TRUE(com12.Start(ports->Link(12), {QStringLiteral("--noise"), QStringLiteral("0")}));
    auto w = NewWindow();
    // COM12 comes after COM3: the order is by number, since by text it would stand before it.
    EXPECT_EQ(Entries(List(*w, "ComboPort")),
              (QStringList{QStringLiteral("COM1"), QStringLiteral("COM3"), QStringLiteral("COM12")}));
    ASSERT_TRUE(OpenPort(*w, QStringLiteral("COM12")));
    EXPECT_EQ(w->oComm->PortNumber(), 12);
    Button(*w, "cmdClosePort")->click();

    com12.Stop();
    // The window still lists COM12 from its load, but the link now leads nowhere, so this open
    // fails on the device and not on the selection.
    ports->AddDeadLink(12);
    EXPECT_FALSE(OpenPort(*w, QStringLiteral("COM12")));
    ExpectClosedState(*w);
    EXPECT_EQ(MonitorLines(*w).last(),
              QStringLiteral("打开COM12失败(%1): 设备不存在").arg(ktr::PortDevicePath(12)));
    // The directory is shared by the suite, so a leftover link could turn up in another test's
    // port list.
    QFile::remove(ports->Link(12));
}

TEST(MainWindow, IsFixedSizeWithACloseButtonOnlyAndTheMakersAddressInTheCaption) {
    PortDir ports;
    SettingsFolder settings;
    MessageCapture boxes;
    frmMain w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("KTR5160 热敏电阻变送器 调试软件 WWW.LUMIRA.EXAMPLE V1.2"));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(w.minimumSize(), QSize(frmMain::kClientWidth, frmMain::kClientHeight));
    EXPECT_EQ(w.maximumSize(), QSize(frmMain::kClientWidth, frmMain::kClientHeight));
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // The timer has its interval from the start but does not run in an idle window.
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_EQ(w.Timer1->interval(), 300);
    EXPECT_EQ(w.PendingCode, 0);
    ASSERT_NE(w.oComm, nullptr);
}

}  // namespace
