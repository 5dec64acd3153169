// The start-up splash: a drawn picture with the title strip, and the countdown that shows the
// main window at the 15th tick of Timer1 and closes the splash at the 20th.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class frmSplash;
}

// True from Main until the splash shows the main window; never true again afterwards.
extern bool StartingUp;

// Opens the maker's web address; replaceable so that tests do not start a browser.
using UrlOpener = std::function<void(const QUrl&)>;
// An empty opener restores the default, QDesktopServices::openUrl.
void SetSplashUrlOpener(UrlOpener opener);

class frmSplash : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kTickMs = 100;
    static constexpr int kShowMainTick = 15;
    static constexpr int kCloseTick = 20;

    // showMain creates and shows the main window; it runs inside the 15th tick.
    explicit frmSplash(std::function<void()> showMain, QWidget* parent = nullptr);
    ~frmSplash() override;

    int SplashTicks() const { return m_SplashTicks; }
    QTimer& Timer1() { return m_Timer1; }

    // One countdown step; Timer1's tick calls it.
    void Timer1_Timer();

    Ui::frmSplash& form() { return *ui; }

  protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void Form_Activate();
    void SetUrlColour(const QColor& c);

    std::unique_ptr<Ui::frmSplash> ui;
    std::function<void()> m_showMain;
    QTimer m_Timer1;
    int m_SplashTicks = 0;
    QPixmap m_picture;
};

// The splash picture: the product, a stylised eight-channel module and thermistor curves.
QPixmap DrawSplashPicture(const QSize& size);
