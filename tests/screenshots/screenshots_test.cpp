// The pictures in docs/screenshots, made from the windows as they are, and the check that they still
// show them.
//
// Each picture is a shot: how its window is built (the main window with the simulator on COM1, the
// calibration window beside it, …) and how it is driven to what the picture shows (every value read,
// a point being measured, …). Beside each picture docs/screenshots/layout/NAME.txt describes the
// window as built: every named control with its class, place and size, and the caption of each button
// and panel. The check builds every window again, without driving it, and compares: a control added,
// gone, renamed, re-captioned or moved by more than a few pixels, or a window of another size than its
// picture, means the picture no longer shows the window. It never compares pixels, so fonts that
// render a little differently elsewhere do not matter.
//
// scripts/screenshots makes the pictures on an X server of its own and writes the descriptions:
//   KTR5160_SCREENSHOTS=pictures KTR5160_SCREENSHOTS_DIR=docs/screenshots test_screenshots
//   KTR5160_SCREENSHOTS=layouts  KTR5160_SCREENSHOTS_DIR=docs/screenshots test_screenshots
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QTableWidget>
#include <functional>
#include <map>
#include <memory>

#include "bus/bus_view.h"
#include "calibration/ask.h"
#include "calibration/calibration_window.h"
#include "calibration/rack_window.h"
#include "calibration/sign_dialog.h"
#include "controls.h"
#include "frm_splash.h"
#include "language.h"
#include "live/live_panel.h"
#include "live/trend_chart.h"
#include "records/connection.h"
#include "records/store.h"
#include "sim_process.h"
#include "transmitter/read_commands.h"
#include "window_harness.h"

namespace {

using CalStage = calwin::CalibrationRun::Stage;

// Geometry may move this much (pixels) before a picture counts as out of date.
constexpr int kTolerancePx = 3;

QString SourceDir() {
    return QStringLiteral(KTR5160_SOURCE_DIR "/docs/screenshots");
}

// What is on the simulated line: one unit, a bus of 32, or a rack of three with its instruments.
enum class Line { One, Bus, Rack };

// What a shot's window is, and which part of it the picture shows.
struct Target {
    QWidget* root = nullptr;
    QRect rect;  // in root's coordinates; the whole of root when null
    QRect Area() const { return rect.isNull() && root ? root->rect() : rect; }
};

// The windows of one language: the simulator on COM1 opened at 9600 bit/s, the main window, and what
// the shots open beside it. Driving happens once per state (every value read, a live run, …).
class Stage {
  public:
    // Bus: 32 stations on the line at 115200 bit/s in place of one unit at 9600. Rack: three units at
    // 9600 in a fast dry block on COM7 with its reference on COM8.
    Stage(ktr::Language language, Line line) : m_language(language), m_line(line) {
        ktr::InstallTranslations(language);
        qputenv("KTR5160_DATABASE", m_records.filePath(QStringLiteral("calibration.sqlite")).toUtf8());
        const bool bus = line == Line::Bus;
        const QString rate = bus ? QStringLiteral("115200") : QStringLiteral("9600");
        QStringList args{QStringLiteral("--noise"), QStringLiteral("0")};
        if (bus)
            args << QStringLiteral("--stations") << QStringLiteral("1-32") << QStringLiteral("--baud")
                 << rate;
        if (line == Line::Rack)
            args << QStringList{"--stations",     "1-3",  "--lag",         "4",
                                "--bath",         "25",   "--spread-r",    "1%",
                                "--seed",         "5",    "--source",      m_ports.Link(7),
                                "--source-proto", "scpi", "--source-slew", "120",
                                "--source-tau",   "2",    "--reference",   m_ports.Link(8)};
        m_sim.Start(m_ports.Link(1), args);
        if (line == Line::Rack)
            WaitFor([&] { return QFile::exists(m_ports.Link(7)) && QFile::exists(m_ports.Link(8)); });
        for (int k = 0; k < 8; ++k) {
            m_sim.Control(QStringLiteral("set %1 0").arg(0x01F4 + k));
            m_sim.Control(QStringLiteral("set %1 3950").arg(0x0258 + k));
        }
        window = std::make_unique<frmMain>();
        window->show();
        QCoreApplication::processEvents();
        OpenPort(*window, QStringLiteral("COM1"), rate);
        Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
        calwin::SetAskHook([](const QString&) { return true; });
    }
    ~Stage() {
        calwin::SetAskHook({});
        if (splash) splash.reset();
        window.reset();
        ktr::InstallTranslations(ktr::Language::Chinese);
    }

    SimProcess& Sim() { return m_sim; }

    // Every read of the main window, with 0.01度 and 高阻值 ticked: the filled window.
    bool Fill() {
        if (m_filled) return true;
        m_filled = true;
        window->findChild<QCheckBox*>(QStringLiteral("temp_High"))->setChecked(true);
        window->findChild<QCheckBox*>(QStringLiteral("H_RES"))->setChecked(true);
        for (const ktr::ReadCommand& row : ktr::ReadCommands()) {
            QPushButton* button = Button(*window, ktr::ButtonOf(row).c_str());
            if (!button) continue;
            const auto before = ReceivedFrames(*window).size();
            button->click();
            if (!WaitFor([&] { return ReceivedFrames(*window).size() > before; }, 8000)) return false;
        }
        return true;
    }

    // A live run of the temperatures, once a second, a few cycles in.
    bool Live() {
        if (m_live) return true;
        m_live = true;
        Button(*window, "LiveStart")->click();
        Idle(4500);
        return true;
    }

    PortDir m_ports;
    QTemporaryDir m_records;
    SettingsFolder m_settings;
    MessageCapture m_boxes;
    SimProcess m_sim;
    ktr::Language m_language;
    Line m_line = Line::One;
    bool m_filled = false;
    bool m_live = false;
    std::unique_ptr<frmMain> window;
    std::unique_ptr<frmSplash> splash;
};

// The part of the main window that holds the named controls, with a small margin.
Target Around(frmMain& window, const QStringList& names) {
    QRect area;
    for (const QString& name : names)
        if (auto* w = window.findChild<QWidget*>(name))
            area |= QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
    return {&window, area.adjusted(-4, -4, 4, 4) & window.rect()};
}

calwin::CalibrationWindow* Calibration(Stage& s, QSize size) {
    calwin::CalibrationWindow* cal = s.window->OpenCalibration();
    if (size.isValid()) cal->resize(size);
    cal->show();
    QCoreApplication::processEvents();
    return cal;
}

template <typename T>
T* In(QWidget* root, const char* name) {
    return root->findChild<T*>(QLatin1String(name));
}

// Two earlier calibrations of the window's unit, a year apart, each adjusted to within a few
// thousandths: its history shows a trend and the drift between calibrations.
void KeepEarlierCalibrations(calwin::CalibrationWindow* cal) {
    const cal::Session& now = cal->Run().Session();
    if (now.points.empty()) return;
    records::Connection connection;
    records::Store store;
    if (!records::DefaultConnection(connection) || !store.Open(connection)) return;
    const std::int64_t day = 86400000;
    for (int back : {2, 1}) {
        cal::Session s;
        s.id = "earlier-" + std::to_string(back);
        s.identity = now.identity;
        s.setup = now.setup;
        s.asFound = now.asFound;
        s.startedMs = now.startedMs - back * 365 * day;
        for (cal::Phase phase : {cal::Phase::AsFound, cal::Phase::AsLeft}) {
            cal::Point p = now.points.front();
            p.phase = phase;
            p.samples.clear();
            p.takenMs = s.startedMs + (phase == cal::Phase::AsFound ? 60000 : 600000);
            for (int ch = 0; ch < cal::kChannels; ++ch) {
                cal::ChannelPoint& c = p.channels[std::size_t(ch)];
                if (c.fault != cal::ChannelFault::None) continue;
                const double today = c.meanC - p.referenceC;
                c.meanC = p.referenceC + (phase == cal::Phase::AsFound ? today * (1.0 - 0.35 * back)
                                                                       : 0.002 * ((ch % 3) - 1));
            }
            s.points.push_back(p);
        }
        s.state = cal::SessionState::Finished;
        s.finishedMs = s.startedMs + 900000;
        store.Save(s);
    }
}

bool CalReady(calwin::CalibrationWindow* cal, int ms = 15000) {
    return WaitFor([&] { return cal->Run().CurrentStage() == CalStage::Ready; }, ms);
}

// The setup of the guide's session: one point for the offsets, all eight channels.
bool CalStarted(Stage& s, calwin::CalibrationWindow* cal) {
    if (!cal->Run().Session().identity.hardwareId.empty()) return true;
    const double spread[8] = {24.93, 25.07, 24.98, 25.12, 24.88, 25.04, 25.00, 24.95};
    for (int k = 0; k < 8; ++k) s.Sim().Control(QStringLiteral("temp %1 %2").arg(k + 1).arg(spread[k]));
    auto* procedure = In<QComboBox>(cal, "CalProcedure");
    procedure->setCurrentIndex(procedure->findData(static_cast<int>(cal::Procedure::Offset)));
    const std::pair<const char*, const char*> fields[] = {
        {"CalReferenceId", "PT100-0421 (Fluke 1524)"},
        {"CalUncertainty", "0.01"},
        {"CalTechnician", "王工"},
        {"CalSamples", "5"},
        {"CalWindow", "3"},
    };
    for (const auto& [name, text] : fields)
        if (auto* edit = In<QLineEdit>(cal, name)) edit->setText(QString::fromUtf8(text));
    In<QPushButton>(cal, "CalStart")->click();
    return CalReady(cal);
}

bool CalMeasuring(Stage& s, calwin::CalibrationWindow* cal) {
    if (!CalStarted(s, cal)) return false;
    In<QLineEdit>(cal, "CalReference")->setText(QStringLiteral("25.00"));
    In<QPushButton>(cal, "CalBeginPoint")->click();
    return WaitFor([&] { return cal->Run().CurrentStage() == CalStage::Settling; }, 5000);
}

bool CalSolved(Stage& s, calwin::CalibrationWindow* cal) {
    if (cal->Run().Session().proposal) return true;
    if (cal->Run().CurrentStage() != CalStage::Settling && !CalMeasuring(s, cal)) return false;
    if (!CalReady(cal, 60000)) return false;
    In<QPushButton>(cal, "CalSolve")->click();
    return WaitFor([&] { return cal->Run().Session().proposal.has_value(); }, 5000);
}

// The bus window polling the 32 after a scan of 1 to 40, station 7 fallen silent meanwhile.
bool BusPolling(Stage& s, BusViewWindow* view) {
    if (view->CyclesDone() > 0) return true;
    view->SetScanRange(1, 40);
    if (!view->StartScan() || !WaitFor([&] { return !view->Scanning(); }, 60000)) return false;
    if (!view->Start()) return false;
    if (!WaitFor([&] { return view->CyclesDone() >= 5; }, 30000)) return false;
    s.Sim().Control(QStringLiteral("unit 7 off"));
    return WaitFor([&] { return view->CyclesDone() >= 12; }, 30000);
}

// The guide's rack: three units at 20 and 40 °C, the first point taken and the second settling.
bool RackRunning(calwin::RackWindow* rack) {
    const std::pair<const char*, const char*> fields[] = {
        {"RackStations", "1-3"},
        {"RackPoints", "20,40"},
        {"RackTolerance", "0.1"},
        {"RackUncertainty", "0.02"},
        {"RackReferenceId", "SIM-REF"},
        {"RackTechnician", "王工"},
        {"RackSamples", "5"},
        {"RackWindow", "5"},
        {"RackSource", "scpi:COM7"},
        {"RackReference", "scpi:COM8"},
        {"RackFolder", "/tmp/rack-0105"},
    };
    for (const auto& [name, text] : fields) In<QLineEdit>(rack, name)->setText(QString::fromUtf8(text));
    In<QCheckBox>(rack, "RackChannel8")->setChecked(false);
    QDir(QStringLiteral("/tmp/rack-0105")).removeRecursively();
    In<QPushButton>(rack, "RackStart")->click();
    const bool taken = WaitFor(
        [&] {
            const cal::RackRun* run = rack->Session().Run();
            return run && !run->Units().empty() && run->Units().back().session.Count().asFoundPoints >= 1;
        },
        120000);
    Idle(6000);
    return taken;
}

struct Shot {
    const char* name;  // docs/screenshots/NAME.png
    ktr::Language language;
    Line line;
    std::function<Target(Stage&)> build;
    std::function<bool(Stage&, Target&)> drive;  // to the state the picture shows; none: as built
};

std::vector<Shot> Shots() {
    using L = ktr::Language;
    auto main = [](Stage& s) { return Target{s.window.get(), {}}; };
    auto fill = [](Stage& s, Target&) { return s.Fill(); };
    auto panel = [](QStringList names) { return [names](Stage& s) { return Around(*s.window, names); }; };
    auto live = [](Stage& s, Target&) { return s.Live(); };
    auto cal = [](Stage& s) { return Target{Calibration(s, QSize(1000, 900)), {}}; };
    auto bus = [](Stage& s) {
        BusViewWindow* view = s.window->ShowBusView();
        view->resize(1180, 760);
        QCoreApplication::processEvents();
        return Target{view, {}};
    };
    auto busDrive = [](Stage& s, Target& t) { return BusPolling(s, static_cast<BusViewWindow*>(t.root)); };
    return {
        {"splash",
         L::Chinese,
         Line::One,
         [](Stage& s) {
             s.splash = std::make_unique<frmSplash>([] {});
             s.splash->show();
             QCoreApplication::processEvents();
             return Target{s.splash.get(), {}};
         },
         {}},
        {"main-window", L::Chinese, Line::One, main, {}},
        {"main-window-calibration-button", L::Chinese, Line::One, main, {}},
        {"main-window-filled", L::Chinese, Line::One, main, fill},
        {"panel-port", L::Chinese, Line::One, panel({"Frame1", "Frame15"}), fill},
        {"panel-temperatures", L::Chinese, Line::One, panel({"Frame3"}), fill},
        {"panel-offsets", L::Chinese, Line::One, panel({"Frame2"}), fill},
        {"panel-b-values", L::Chinese, Line::One, panel({"Frame4"}), fill},
        {"panel-resistances", L::Chinese, Line::One, panel({"Frame8"}), fill},
        {"panel-settings", L::Chinese, Line::One,
         panel({"Frame5", "Frame7", "Frame6", "Frame24", "Frame23", "Frame11"}), fill},
        {"panel-monitor", L::Chinese, Line::One, panel({"txtMonitor", "Command23"}), fill},
        {"main-window-live", L::Chinese, Line::One, main, live},
        {"panel-live", L::Chinese, Line::One, panel({"LivePanel"}), live},
        {"trend-chart", L::Chinese, Line::One,
         [](Stage& s) {
             TrendChartWindow* chart = s.window->findChild<LivePanel*>()->ShowChart();
             chart->resize(960, 540);
             QCoreApplication::processEvents();
             return Target{chart, {}};
         },
         [](Stage& s, Target& t) {
             // The whole run, some twenty readings of it.
             if (!s.Live()) return false;
             In<QComboBox>(t.root, "TrendSpan")->setCurrentIndex(2);
             Idle(15000);
             return true;
         }},
        {"calibration-setup", L::Chinese, Line::One, cal,
         [](Stage& s, Target& t) { return CalStarted(s, static_cast<calwin::CalibrationWindow*>(t.root)); }},
        {"calibration-point-settling", L::Chinese, Line::One, cal,
         [](Stage& s, Target& t) {
             auto* w = static_cast<calwin::CalibrationWindow*>(t.root);
             if (!CalMeasuring(s, w)) return false;
             Idle(1500);
             return true;
         }},
        {"calibration-point-stable", L::Chinese, Line::One, cal,
         [](Stage&, Target& t) {
             auto* w = static_cast<calwin::CalibrationWindow*>(t.root);
             return WaitFor(
                 [&] {
                     return w->Run().CurrentStage() != CalStage::Settling ||
                            In<QLabel>(w, "CalProgress")->text().contains(QLatin1Char('/'));
                 },
                 60000);
         }},
        {"calibration-solve", L::Chinese, Line::One, cal,
         [](Stage& s, Target& t) { return CalSolved(s, static_cast<calwin::CalibrationWindow*>(t.root)); }},
        {"calibration-as-left", L::Chinese, Line::One, cal,
         [](Stage& s, Target& t) {
             auto* w = static_cast<calwin::CalibrationWindow*>(t.root);
             if (!CalSolved(s, w)) return false;
             In<QPushButton>(w, "CalApply")->click();
             if (!CalReady(w, 30000)) return false;
             In<QPushButton>(w, "CalBeginPoint")->click();
             return WaitFor([&] { return w->Run().Session().state == cal::SessionState::Finished; }, 60000);
         }},
        // The 签发 dialog as a finished session's signer fills it in.
        {"calibration-sign", L::Chinese, Line::One,
         [](Stage& s) {
             auto* dialog = new calwin::SignDialog(QStringLiteral("设备ID 23100 的标定(2027-01-04 10:30)"),
                                                   Calibration(s, QSize(1000, 900)));
             dialog->setAttribute(Qt::WA_DeleteOnClose);
             dialog->show();
             QCoreApplication::processEvents();
             return Target{dialog, {}};
         },
         [](Stage&, Target& t) {
             const std::pair<const char*, const char*> fields[] = {
                 {"CalSignName", "张敏"}, {"CalSignRole", "技术负责人"}, {"CalSignAgain", "张敏"}};
             for (const auto& [name, text] : fields)
                 In<QLineEdit>(t.root, name)->setText(QString::fromUtf8(text));
             return true;
         }},
        {"calibration-history",
         L::Chinese,
         Line::One,
         [](Stage& s) {
             calwin::CalibrationWindow* cal = Calibration(s, QSize(1000, 900));
             KeepEarlierCalibrations(cal);
             QWidget* history = cal->ShowHistory();
             QCoreApplication::processEvents();
             return Target{history, {}};
         },
         {}},
        {"en-main-window", L::English, Line::One, main, live},
        {"en-panel-live", L::English, Line::One, panel({"LivePanel"}), live},
        {"en-calibration-window",
         L::English,
         Line::One,
         [](Stage& s) {
             return Target{Calibration(s, QSize()), {}};
         },
         {}},
        {"bus-view", L::Chinese, Line::Bus, bus, busDrive},
        {"en-bus-window", L::English, Line::Bus, bus, busDrive},
        {"rack-window", L::Chinese, Line::Rack,
         [](Stage& s) {
             calwin::RackWindow* rack = Calibration(s, QSize(1000, 900))->OpenRack();
             rack->resize(1000, 820);
             QCoreApplication::processEvents();
             return Target{rack, {}};
         },
         [](Stage&, Target& t) { return RackRunning(static_cast<calwin::RackWindow*>(t.root)); }},
    };
}

// "QPushButton CalibrationOpen 592 78 81 27 标定…": each named control shown in the area, in order.
QStringList Describe(const Target& t) {
    QStringList lines;
    const QRect area = t.Area();
    QList<QWidget*> widgets;
    if (t.rect.isNull()) widgets << t.root;  // a part of a window is described by its controls alone
    widgets += t.root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        if (w != t.root && (w->window() != t.root->window() || !w->isVisibleTo(t.root))) continue;
        const QRect at(w == t.root ? QPoint(0, 0) : w->mapTo(t.root, QPoint(0, 0)), w->size());
        if (!area.intersects(at)) continue;
        const QRect r = at.translated(-area.topLeft());
        QString caption;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) caption = g->title();
        lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                     .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                     .arg(r.x())
                     .arg(r.y())
                     .arg(r.width())
                     .arg(r.height())
                     .arg(caption.simplified())
                     .trimmed();
    }
    return lines;
}

QString LayoutPath(const QString& dir, const char* name) {
    return dir + QStringLiteral("/layout/") + QString::fromLatin1(name) + QStringLiteral(".txt");
}

QString PicturePath(const QString& dir, const char* name) {
    return dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
}

// What differs between a committed description and the window's; empty when they agree.
QStringList Differences(const QStringList& committed, const QStringList& now) {
    auto keyed = [](const QStringList& lines) {
        std::map<QString, QStringList> byKey;
        std::map<QString, int> seen;
        for (const QString& line : lines) {
            const QStringList f = line.split(QLatin1Char(' '));
            if (f.size() < 6) continue;
            const QString base = f[0] + QLatin1Char(' ') + f[1];
            byKey[base + QLatin1Char('#') + QString::number(seen[base]++)] = f;
        }
        return byKey;
    };
    const auto was = keyed(committed);
    const auto is = keyed(now);
    QStringList out;
    for (const auto& [key, f] : was)
        if (!is.count(key)) out << QStringLiteral("gone: ") + f.join(QLatin1Char(' '));
    for (const auto& [key, f] : is) {
        const auto it = was.find(key);
        if (it == was.end()) {
            out << QStringLiteral("new: ") + f.join(QLatin1Char(' '));
            continue;
        }
        const QStringList& g = it->second;
        bool moved = false;
        for (int i = 2; i < 6; ++i) moved = moved || std::abs(f[i].toInt() - g[i].toInt()) > kTolerancePx;
        if (moved || f.mid(6) != g.mid(6))
            out << QStringLiteral("changed: ") + g.join(QLatin1Char(' ')) + QStringLiteral(" -> ") +
                       f.join(QLatin1Char(' '));
    }
    return out;
}

// Lets every layout that is due take its place, however slow the machine: a window is described (and
// pictured) only once nothing about its geometry is pending.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        Idle(20);
    }
}

// Runs every shot in order, a stage per language, calling `each` after each build (and its drive).
void RunShots(bool drive, const std::function<void(const Shot&, Target&, bool driven)>& each) {
    std::unique_ptr<Stage> stage;
    for (const Shot& shot : Shots()) {
        if (!stage || stage->m_language != shot.language || stage->m_line != shot.line) {
            stage.reset();
            stage = std::make_unique<Stage>(shot.language, shot.line);
        }
        Target t = shot.build(*stage);
        if (!t.root) {
            ADD_FAILURE() << shot.name << ": its window did not open";
            continue;
        }
        bool driven = true;
        if (drive && shot.drive) driven = shot.drive(*stage, t);
        Settle();
        each(shot, t, driven);
    }
}

TEST(Screenshots, EachPictureStillShowsItsWindow) {
    const QString mode = qEnvironmentVariable("KTR5160_SCREENSHOTS");
    if (!mode.isEmpty()) GTEST_SKIP() << "making them";
    const QString dir = SourceDir();
    RunShots(false, [&](const Shot& shot, Target& t, bool) {
        SCOPED_TRACE(shot.name);
        QFile file(LayoutPath(dir, shot.name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly))
            << "no description of " << shot.name << ": run scripts/screenshots";
        const QStringList committed =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList differences = Differences(committed, Describe(t));
        EXPECT_TRUE(differences.isEmpty())
            << shot.name << ".png no longer shows the window (run scripts/screenshots):\n"
            << differences.join(QLatin1Char('\n')).toStdString();
        const QSize picture = QImageReader(PicturePath(dir, shot.name)).size();
        const QSize area = t.Area().size();
        EXPECT_LE(std::abs(picture.width() - area.width()), kTolerancePx)
            << shot.name << ".png is " << picture.width() << " wide, the window " << area.width();
        EXPECT_LE(std::abs(picture.height() - area.height()), kTolerancePx)
            << shot.name << ".png is " << picture.height() << " high, the window " << area.height();
    });
}

TEST(Screenshots, Make) {
    const QString mode = qEnvironmentVariable("KTR5160_SCREENSHOTS");
    const QString dir = qEnvironmentVariable("KTR5160_SCREENSHOTS_DIR");
    if (mode.isEmpty() || dir.isEmpty()) GTEST_SKIP() << "scripts/screenshots makes them";
    ASSERT_TRUE(mode == QLatin1String("pictures") || mode == QLatin1String("layouts")) << mode.toStdString();
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/layout")));
    const bool pictures = mode == QLatin1String("pictures");
    RunShots(pictures, [&](const Shot& shot, Target& t, bool driven) {
        SCOPED_TRACE(shot.name);
        EXPECT_TRUE(driven) << shot.name << ": the window did not reach the picture's state";
        if (pictures) {
            t.root->raise();
            QCoreApplication::processEvents();
            EXPECT_TRUE(t.root->grab(t.Area()).save(PicturePath(dir, shot.name), "PNG")) << shot.name;
            return;
        }
        QFile file(LayoutPath(dir, shot.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((Describe(t).join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    });
}

}  // namespace
