// The splash: its strip and texts, the countdown to the main window and to its own close, an early
// click on the picture, the web address's colours and its opening.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "frm_splash.h"
#include "ui_frm_splash.h"

namespace {

// Runs the application's own loop, as Main does, with `during` as its first event; true when the
// program ends by itself (its last window closed) within the time given.
bool ProgramEnds(const std::function<void()>& during, int timeoutMs) {
    // Qt then quits the loop when the last visible window closes. It is on only around exec(), so
    // a window closed outside this function does not ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(true);
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    // The guard keeps a window that stays open from blocking exec() for good. The result comes
    // from timedOut; the exit code 1 is not read.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QApplication::exit(1);
    });
    guard.start(timeoutMs);
    // A zero timer fires only once exec() is running, so a close made in during finds a loop to
    // end.
    QTimer::singleShot(0, during);
    QApplication::exec();
    QApplication::setQuitOnLastWindowClosed(false);
    return !timedOut;
}

class Splash : public ::testing::Test {
  protected:
    Splash() : lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed) {
        // Set before the splash is built and shown, since without this flag its timer stays off.
        StartingUp = true;
        SetSplashUrlOpener([this](const QUrl& url) { opened.push_back(url); });
        splash = std::make_unique<frmSplash>([this] {
            ++mainShown;
            main = std::make_unique<QWidget>();
            main->show();
        });
        splash->show();
    }
    ~Splash() override {
        // The opener holds this, so it is cleared before the fixture's members go. StartingUp is
        // shared and would otherwise stay true for the next test.
        SetSplashUrlOpener({});
        StartingUp = false;
    }

    // Runs the countdown up to and including tick n.
    void TickTo(int n) {
        while (splash->SplashTicks() < n) splash->Timer1_Timer();
    }
    // (400, 300) is on the picture: the window is 801 by 712 pixels and the strip begins at y =
    // 9630 / 15 = 642.
    void ClickPicture() { QTest::mouseClick(splash.get(), Qt::LeftButton, {}, QPoint(400, 300)); }
    void MoveOver(QWidget* w, const QPoint& pos) {
        QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QColor UrlColour() { return splash->form().labURL->palette().color(QPalette::WindowText); }

    QSignalSpy lastWindowClosed;
    std::vector<QUrl> opened;
    int mainShown = 0;
    // Declared before splash and so destroyed after it: the splash's callback writes main and
    // mainShown, which must outlive it.
    std::unique_ptr<QWidget> main;
    std::unique_ptr<frmSplash> splash;
};

TEST_F(Splash, IsAFramelessCentredWindowWithTheTitleStrip) {
    EXPECT_EQ(splash->size(), QSize(12015 / 15, 10680 / 15));
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash->windowType(), Qt::SplashScreen);  // kept off the taskbar
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((splash->frameGeometry().center() - screen.center()).manhattanLength(), 2);

    Ui::frmSplash& ui = splash->form();
    EXPECT_EQ(ui.Frame1->title(), QStringLiteral("版权信息"));
    EXPECT_EQ(ui.Frame1->geometry(), QRect(0, 9630 / 15, 12030 / 15, 1005 / 15));
    EXPECT_EQ(ui.Label1->text(), QStringLiteral("KTR5160 温度变送模块调试软件 LUMIRA V1.0"));
    EXPECT_EQ(ui.Label1->geometry(), QRect(135 / 15, 270 / 15, 7260 / 15, 285 / 15));
    EXPECT_EQ(ui.labURL->text(), QStringLiteral("www.lumira.example"));
    EXPECT_EQ(ui.labURL->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // Sized to its text, right edge where the strip puts it.
    EXPECT_EQ(ui.labURL->geometry().right() + 1, (5190 + 2160) / 15);
    EXPECT_EQ(ui.labURL->size(), ui.labURL->sizeHint());
    for (QLabel* label : {ui.Label1, ui.labURL}) {
        EXPECT_EQ(label->font().family(), QStringLiteral("宋体"));
        EXPECT_EQ(label->font().pointSizeF(), 9);
    }
}

// At 100 ms a tick, the main window comes after 1.5 s and the splash closes after 2 s. The ticks
// are called directly with no event loop running, so the real timer adds none.
TEST_F(Splash, ShowsTheMainWindowAtTick15AndClosesAt20) {
    EXPECT_TRUE(splash->Timer1().isActive());
    EXPECT_EQ(splash->Timer1().interval(), 100);

    TickTo(14);
    EXPECT_EQ(mainShown, 0);
    EXPECT_TRUE(StartingUp);
    TickTo(15);
    EXPECT_EQ(mainShown, 1);
    EXPECT_FALSE(StartingUp);
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(splash->isVisible());
    TickTo(19);
    EXPECT_TRUE(splash->isVisible());

    // Called directly because tick 20 puts the count back to 0: TickTo(20) would never see 20 and
    // would keep looping.
    splash->Timer1_Timer();  // 20
    EXPECT_FALSE(splash->isVisible());
    EXPECT_FALSE(splash->Timer1().isActive());
    EXPECT_EQ(splash->SplashTicks(), 0);
    EXPECT_EQ(mainShown, 1);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(lastWindowClosed.count(), 0);
}

TEST_F(Splash, TheRealTimerDrivesTheCountdown) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash->SplashTicks() >= 2; }, 2000));
    EXPECT_EQ(mainShown, 0);
}

TEST_F(Splash, AClickBeforeTick15EndsTheProgramWithoutTheMainWindow) {
    EXPECT_TRUE(ProgramEnds(
        [&] {
            // Tick 5 is short of 15, so no main window exists and the splash is the last window
            // when the click closes it.
            TickTo(5);
            ClickPicture();
        },
        3000));
    EXPECT_EQ(lastWindowClosed.count(), 1);
    EXPECT_FALSE(splash->isVisible());
    EXPECT_FALSE(splash->Timer1().isActive());
    // 250 ms would hold two more ticks if the timer still ran; the count stays at the 5 reached
    // before the click.
    QTest::qWait(250);  // no tick arrives any more
    EXPECT_EQ(splash->SplashTicks(), 5);
    EXPECT_EQ(mainShown, 0);
    EXPECT_TRUE(StartingUp);
}

TEST_F(Splash, AClickBetweenTick15And20ClosesOnlyTheSplash) {
    // False is the wanted result: the main window is still open, so only the guard ends the loop.
    // Its 400 ms also outlast the three ticks left, 18 to 20, at 300 ms.
    EXPECT_FALSE(ProgramEnds(
        [&] {
            TickTo(17);
            ClickPicture();
        },
        400));
    EXPECT_FALSE(splash->isVisible());
    EXPECT_FALSE(splash->Timer1().isActive());
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(mainShown, 1);
    EXPECT_EQ(lastWindowClosed.count(), 0);
}

TEST_F(Splash, MainWindowClosedEarlyLeavesTheSplashToEndTheProgramAtTick20) {
    // Noted inside the loop, because by the time ProgramEnds returns the splash has closed as
    // well.
    bool splashOpenWhenMainClosed = false;
    // The real timer runs ticks 17 to 20 after the first event.
    EXPECT_TRUE(ProgramEnds(
        [&] {
            TickTo(16);
            main->close();
            splashOpenWhenMainClosed = splash->isVisible();
        },
        3000));
    EXPECT_TRUE(splashOpenWhenMainClosed);
    EXPECT_EQ(lastWindowClosed.count(), 1);
    EXPECT_FALSE(splash->isVisible());
    EXPECT_EQ(splash->SplashTicks(), 0);  // closed by tick 20, not by the click
}

TEST_F(Splash, ActivatedAgainAfterTick15ItStopsCountingAndStaysOpen) {
    TickTo(16);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(splash.get(), &activate);
    EXPECT_FALSE(splash->Timer1().isActive());
    EXPECT_TRUE(splash->isVisible());
    ClickPicture();
    EXPECT_FALSE(splash->isVisible());
}

TEST_F(Splash, ClicksOnTheStripDoNotCloseIt) {
    Ui::frmSplash& ui = splash->form();
    QTest::mouseClick(ui.Frame1, Qt::LeftButton, {}, QPoint(700, 50));
    QTest::mouseClick(ui.Label1, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->Timer1().isActive());
    EXPECT_TRUE(opened.empty());
}

TEST_F(Splash, TheWebAddressTurnsBlueUnderThePointerAndBlackOverTheStrip) {
    Ui::frmSplash& ui = splash->form();
    // No colour of its own is set at first, so the blue and black below come from the move events.
    EXPECT_FALSE(ui.labURL->palette().isBrushSet(QPalette::Active, QPalette::WindowText));

    MoveOver(ui.labURL, QPoint(3, 3));
    EXPECT_EQ(UrlColour(), QColor(0, 0, 255));
    MoveOver(ui.Label1, QPoint(5, 5));  // over the other label: unchanged
    EXPECT_EQ(UrlColour(), QColor(0, 0, 255));
    MoveOver(ui.Frame1, QPoint(700, 50));
    EXPECT_EQ(UrlColour(), QColor(0, 0, 0));
    MoveOver(ui.labURL, QPoint(3, 3));
    EXPECT_EQ(UrlColour(), QColor(0, 0, 255));
}

TEST_F(Splash, AClickOnTheWebAddressOpensItAndKeepsTheCountdown) {
    QTest::mouseClick(splash->form().labURL, Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QUrl(QStringLiteral("http://www.lumira.example")));
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->Timer1().isActive());
}

// Outside the fixture, so the flag is set here rather than left to the tests that ran before.
TEST(SplashStart, WithoutTheStartUpFlagTheTimerStaysOff) {
    StartingUp = false;
    frmSplash splash([] {});
    splash.show();
    EXPECT_FALSE(splash.Timer1().isActive());
}

TEST(SplashPicture, FillsTheWindowWithSomethingDrawn) {
    const QImage image = DrawSplashPicture(QSize(801, 712)).toImage();
    EXPECT_EQ(image.size(), QSize(801, 712));
    // Not one flat colour: count distinct colours over a coarse grid.
    QSet<QRgb> colours;
    // Steps of 16 give 51 columns by 45 rows, 2295 samples; a single flat colour would leave just
    // one entry in the set.
    for (int y = 0; y < image.height(); y += 16)
        for (int x = 0; x < image.width(); x += 16) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 50);
}

}  // namespace
