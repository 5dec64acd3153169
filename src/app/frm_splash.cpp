#include "frm_splash.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <cmath>

#include "calibration/device_model.h"
#include "frm_main.h"
#include "ui_frm_splash.h"

bool StartingUp = false;

namespace {

// A function, not a constant: the translation is installed after static initialisation.
QString Title() {
    return QCoreApplication::translate("frmSplash", "KTR5160 温度变送模块调试软件 LUMIRA");
}
const QString kVersion = QStringLiteral("V1.0");

UrlOpener& CurrentOpener() {
    static UrlOpener opener;
    return opener;
}

void OpenUrl(const QUrl& url) {
    if (CurrentOpener())
        CurrentOpener()(url);
    else
        QDesktopServices::openUrl(url);
}

}  // namespace

void SetSplashUrlOpener(UrlOpener opener) {
    CurrentOpener() = std::move(opener);
}

frmSplash::frmSplash(std::function<void()> showMain, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      ui(std::make_unique<Ui::frmSplash>()),
      m_showMain(std::move(showMain)) {
    ui->setupUi(this);
    // A splash screen is not counted as a last window by default; closed before the main window
    // exists, it is the last one, and the program must end.
    setAttribute(Qt::WA_QuitOnClose, true);

    m_Timer1.setInterval(kTickMs);
    connect(&m_Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

    ui->Label1->setText(Title() + QStringLiteral(" ") + kVersion);
    ui->labURL->setText(QString::fromLatin1(kMakerWebAddress));
    // Sized to its text, keeping its right edge where the form puts it.
    const QRect url = ui->labURL->geometry();
    const QSize fit = ui->labURL->sizeHint();
    ui->labURL->setGeometry(url.right() + 1 - fit.width(), url.top(), fit.width(), fit.height());

    ui->Frame1->installEventFilter(this);
    ui->labURL->installEventFilter(this);

    m_picture = DrawSplashPicture(size());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

frmSplash::~frmSplash() = default;

void frmSplash::Form_Activate() {
    if (!StartingUp)
        m_Timer1.stop();
    else if (!m_Timer1.isActive())
        m_Timer1.start();
}

void frmSplash::Timer1_Timer() {
    ++m_SplashTicks;
    if (m_SplashTicks == kShowMainTick) {
        StartingUp = false;
        // The main window's load may run a modal box, in which the splash can be clicked away.
        QPointer<frmSplash> self(this);
        if (m_showMain) m_showMain();
        // No raise() here: on some platforms raising activates, and an activation after this
        // tick stops the countdown, leaving the splash open.
        if (!self) return;
    } else if (m_SplashTicks == kCloseTick) {
        m_Timer1.stop();
        m_SplashTicks = 0;
        close();
    }
}

bool frmSplash::event(QEvent* e) {
    // Without a window manager a splash may never be activated; the first show counts as one.
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) Form_Activate();
    return QWidget::event(e);
}

void frmSplash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, m_picture);
}

void frmSplash::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    m_Timer1.stop();
    close();
}

void frmSplash::SetUrlColour(const QColor& c) {
    QPalette pal = ui->labURL->palette();
    pal.setColor(QPalette::WindowText, c);
    ui->labURL->setPalette(pal);
}

bool frmSplash::eventFilter(QObject* watched, QEvent* e) {
    const auto type = e->type();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                       type == QEvent::MouseButtonDblClick;
    if (watched == ui->labURL) {
        if (type == QEvent::MouseMove) {
            SetUrlColour(QColor(0, 0, 255));
        } else if (type == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            OpenUrl(QUrl(QStringLiteral("http://") + ui->labURL->text()));
        }
        if (press) e->accept();
        return press;
    }
    if (watched == ui->Frame1) {
        if (type == QEvent::MouseMove &&
            !ui->Frame1->childAt(static_cast<QMouseEvent*>(e)->position().toPoint()))
            SetUrlColour(Qt::black);
        // The strip and its title label have no click of their own: a click there must not
        // reach the picture underneath.
        if (press) e->accept();
        return press;
    }
    return QWidget::eventFilter(watched, e);
}

// ---------------------------------------------------------------------------------------------
// The picture

namespace {

const QColor kInk(226, 236, 245);
const QColor kAccent(64, 196, 230);
const QColor kMuted(140, 165, 190);

QFont PictureFont(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

void DrawBackground(QPainter& p, const QRect& r) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(10, 32, 58));
    g.setColorAt(1, QColor(16, 62, 92));
    p.fillRect(r, g);
    p.setPen(QPen(QColor(255, 255, 255, 14), 1));
    for (int x = r.left(); x < r.right(); x += 20) p.drawLine(x, r.top(), x, r.bottom());
    for (int y = r.top(); y < r.bottom(); y += 20) p.drawLine(r.left(), y, r.right(), y);
}

void DrawTitle(QPainter& p) {
    p.setPen(Qt::white);
    p.setFont(PictureFont(58, true));
    p.drawText(QPoint(44, 96), QStringLiteral("KTR5160"));
    p.setPen(kAccent);
    p.setFont(PictureFont(24));
    p.drawText(QPoint(48, 136), QCoreApplication::translate("frmSplash", "八路 NTC 热敏电阻温度变送器"));
    p.setPen(kMuted);
    p.setFont(PictureFont(15));
    p.drawText(QPoint(50, 166),
               QCoreApplication::translate("frmSplash", "Modbus RTU  ·  8 × NTC  ·  调试软件"));
    p.setPen(QPen(kAccent, 2));
    p.drawLine(48, 184, 752, 184);
}

// A DIN-rail module with eight screw terminals along its top.
// One screw terminal: a slotted head of the given radius, its label in white below it.
void DrawScrew(QPainter& p, const QPointF& centre, double radius, const QRectF& labelBox,
               const QString& label) {
    p.setBrush(QColor(200, 205, 210));
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.drawEllipse(centre, radius, radius);
    p.drawLine(centre + QPointF(-(radius - 3), 0), centre + QPointF(radius - 3, 0));
    p.setPen(Qt::white);
    p.drawText(labelBox, Qt::AlignCenter, label);
}

void DrawModule(QPainter& p, const QRect& body) {
    p.setRenderHint(QPainter::Antialiasing);
    // Rail behind the module.
    const QRect rail(body.left() - 24, body.center().y() - 18, body.width() + 48, 36);
    p.setPen(QPen(QColor(120, 130, 140), 1));
    p.setBrush(QColor(170, 178, 186));
    p.drawRect(rail);
    p.setBrush(QColor(120, 128, 136));
    for (int x = rail.left() + 10; x < rail.right() - 20; x += 34)
        p.drawRoundedRect(QRect(x, rail.center().y() - 5, 22, 10), 4, 4);

    // Housing.
    QLinearGradient g(body.topLeft(), body.topRight());
    g.setColorAt(0, QColor(214, 220, 226));
    g.setColorAt(1, QColor(190, 198, 206));
    p.setPen(QPen(QColor(90, 100, 110), 1.5));
    p.setBrush(g);
    p.drawRoundedRect(body, 10, 10);

    // Terminal block.
    const int n = 8;
    const QRect block(body.left() + 14, body.top() + 14, body.width() - 28, 54);
    p.setBrush(QColor(34, 139, 84));
    p.setPen(QPen(QColor(20, 90, 55), 1));
    p.drawRoundedRect(block, 4, 4);
    const double pitch = block.width() / double(n);
    p.setFont(PictureFont(11, true));
    for (int i = 0; i < n; ++i)
        DrawScrew(p, QPointF(block.left() + pitch * (i + 0.5), block.top() + 20), 9,
                  QRectF(block.left() + pitch * i, block.top() + 32, pitch, 18),
                  QStringLiteral("CH%1").arg(i + 1));

    // Name plate.
    const QRect plate(body.left() + 30, body.top() + 96, body.width() - 60, 70);
    p.setBrush(QColor(28, 44, 64));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(plate, 6, 6);
    p.setPen(kAccent);
    p.setFont(PictureFont(26, true));
    p.drawText(plate.adjusted(0, 4, 0, -22), Qt::AlignCenter, QStringLiteral("KTR5160"));
    p.setPen(kMuted);
    p.setFont(PictureFont(12));
    p.drawText(plate.adjusted(0, 40, 0, -4), Qt::AlignCenter, QStringLiteral("8 CH NTC  →  RS-485"));

    // Status lights.
    const struct {
        QColor colour;
        const char* label;
    } leds[] = {{QColor(60, 220, 90), "PWR"}, {QColor(250, 180, 40), "COM"}};
    p.setFont(PictureFont(11, true));
    for (int i = 0; i < 2; ++i) {
        const QPointF c(body.left() + 50 + i * 70, body.bottom() - 90);
        p.setPen(Qt::NoPen);
        p.setBrush(leds[i].colour);
        p.drawEllipse(c, 6, 6);
        p.setPen(QColor(60, 70, 80));
        p.drawText(QPointF(c.x() + 12, c.y() + 4), QString::fromLatin1(leds[i].label));
    }

    // Bus terminals at the bottom.
    const QRect bus(body.left() + 14, body.bottom() - 62, body.width() - 28, 48);
    p.setBrush(QColor(40, 70, 140));
    p.setPen(QPen(QColor(25, 45, 95), 1));
    p.drawRoundedRect(bus, 4, 4);
    const char* busNames[] = {"V+", "GND", "A", "B"};
    const double busPitch = bus.width() / 4.0;
    for (int i = 0; i < 4; ++i)
        DrawScrew(p, QPointF(bus.left() + busPitch * (i + 0.5), bus.top() + 16), 8,
                  QRectF(bus.left() + busPitch * i, bus.top() + 28, busPitch, 16),
                  QString::fromLatin1(busNames[i]));
}

// Thermistor resistance against temperature for three B values, R25 = 10 kΩ.
void DrawCurves(QPainter& p, const QRect& area) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 18));
    p.drawRoundedRect(area, 8, 8);

    const QRect plot = area.adjusted(58, 44, -18, -46);
    const double tMin = -10, tMax = 100, rMax = 100;  // °C, kΩ
    auto at = [&](double t, double r) {
        return QPointF(plot.left() + (t - tMin) / (tMax - tMin) * plot.width(),
                       plot.bottom() - std::min(r, rMax) / rMax * plot.height());
    };

    p.setFont(PictureFont(11));
    for (int t = 0; t <= 100; t += 20) {
        p.setPen(QPen(QColor(255, 255, 255, 30), 1));
        p.drawLine(at(t, 0), at(t, rMax));
        p.setPen(kMuted);
        p.drawText(QRectF(at(t, 0).x() - 20, plot.bottom() + 4, 40, 16), Qt::AlignCenter, QString::number(t));
    }
    for (int r = 0; r <= 100; r += 20) {
        p.setPen(QPen(QColor(255, 255, 255, 30), 1));
        p.drawLine(at(tMin, r), at(tMax, r));
        p.setPen(kMuted);
        p.drawText(QRectF(plot.left() - 44, at(tMin, r).y() - 8, 38, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(r));
    }
    p.setPen(QPen(kInk, 1.5));
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    p.setPen(kInk);
    p.setFont(PictureFont(13, true));
    p.drawText(QRect(area.left(), area.top() + 10, area.width(), 22), Qt::AlignCenter,
               QStringLiteral("NTC  R(T) = R25 · e^B(1/T − 1/T25)"));
    p.setFont(PictureFont(12));
    p.drawText(QRect(plot.left(), plot.bottom() + 22, plot.width(), 18), Qt::AlignCenter,
               QCoreApplication::translate("frmSplash", "温度 (℃)"));
    p.save();
    p.translate(area.left() + 14, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-60, -8, 120, 18), Qt::AlignCenter,
               QCoreApplication::translate("frmSplash", "阻值 (kΩ)"));
    p.restore();

    // The 25 °C reference.
    p.setPen(QPen(QColor(255, 255, 255, 120), 1, Qt::DashLine));
    p.drawLine(at(25, 0), at(25, rMax));
    p.drawLine(at(tMin, 10), at(tMax, 10));

    const struct {
        double b;
        QColor colour;
    } curves[] = {{3380, QColor(250, 170, 60)}, {3950, QColor(64, 196, 230)}, {4250, QColor(235, 90, 140)}};
    p.save();
    p.setClipRect(plot.adjusted(0, -2, 2, 0));
    for (const auto& c : curves) {
        QPainterPath path;
        for (double t = tMin; t <= tMax + 1e-9; t += 1) {
            const double r = cal::ThermistorOhm(t, 10.0, c.b);  // kΩ in, kΩ out
            if (path.elementCount() == 0)
                path.moveTo(at(t, r));
            else
                path.lineTo(at(t, r));
        }
        p.setPen(QPen(c.colour, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.restore();
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(at(25, 10), 4, 4);

    p.setFont(PictureFont(11, true));
    for (int i = 0; i < 3; ++i) {
        const QPointF l(plot.right() - 92, plot.top() + 10 + i * 18);
        p.setPen(QPen(curves[i].colour, 3));
        p.drawLine(l, l + QPointF(18, 0));
        p.setPen(kInk);
        p.drawText(l + QPointF(24, 4), QStringLiteral("B = %1").arg(curves[i].b));
    }
}

// Eight channel readouts, as the tool shows them.
void DrawReadouts(QPainter& p, const QRect& strip) {
    const double readings[] = {25.03, 24.98, 25.01, 24.96, 25.04, 25.00, 24.99, 25.02};
    const int n = 8, gap = 8;
    const double w = (strip.width() - gap * (n - 1)) / double(n);
    for (int i = 0; i < n; ++i) {
        const QRectF tile(strip.left() + i * (w + gap), strip.top(), w, strip.height());
        p.setPen(QPen(QColor(64, 196, 230, 120), 1));
        p.setBrush(QColor(8, 24, 44, 200));
        p.drawRoundedRect(tile, 5, 5);
        p.setPen(kMuted);
        p.setFont(PictureFont(11, true));
        p.drawText(tile.adjusted(0, 4, 0, -tile.height() / 2), Qt::AlignCenter,
                   QStringLiteral("CH%1").arg(i + 1));
        p.setPen(QColor(120, 240, 160));
        p.setFont(PictureFont(15, true));
        p.drawText(tile.adjusted(0, tile.height() / 2 - 6, 0, -2), Qt::AlignCenter,
                   QStringLiteral("%1℃").arg(readings[i], 0, 'f', 2));
    }
}

}  // namespace

QPixmap DrawSplashPicture(const QSize& size) {
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    DrawBackground(p, pm.rect());
    DrawTitle(p);
    DrawModule(p, QRect(60, 214, 300, 320));
    DrawCurves(p, QRect(404, 204, 356, 338));
    DrawReadouts(p, QRect(44, 562, 716, 58));
    return pm;
}
