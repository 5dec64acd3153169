// "逐台调试": new units that all come with one factory address, connected one at a time, each given its
// place in a plan file, then the whole bus checked against the plan. The steps are the commissioning
// core's (ktr::bus::Commissioning, src/bus); this window carries them out through the main window's
// request channel, so the monitor shows every frame:
//   Connect      the technician connects the next unit alone and presses "下一步";
//   Find/ReadId  a read of the hardware ID at the factory address (the scan's answer allowance), and
//                when no unit answers there, the short scan of the other addresses (the core's find);
//   WriteAddress the station address written at the factory address, then read back at the new one;
//   ConnectAll   every unit connected, "下一步";
//   CheckBus     a scan of the plan's check addresses.
// A unit that does not keep its address, or is gone mid-write, stops the run there and nothing further
// is written. Line settings and a profile need the port reopened at the new settings, which this
// window does not do: a plan that asks for them is refused here and left to ktr5160-cli commission.
// A run that ends (done, or stopped by a failure) is kept in the records the calibration window uses,
// and "保存…" writes its plan and result beside each other as the command line's --save does.
#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bus/bus_view.h"
#include "bus/commissioning.h"
#include "bus/station_scan.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class CommissionWindow : public QWidget {
    Q_OBJECT
  public:
    // link: the bus view's own (requests, port, send, monitor); the answer allowances of its polls (for
    // the write and its read-back) and of its scan (for the probes).
    CommissionWindow(QWidget* parent, BusViewWindow::Link link, int answerMs, int scanAnswerMs);

    // Takes a plan file's text (its name for the messages); false with the problems shown.
    bool LoadPlan(const QString& text, const QString& name);
    bool LoadPlanFile(const QString& path);
    // "模板…": a plan file to edit, each row explained in a comment, which LoadPlan takes as it is.
    static QString PlanTemplate();
    bool SavePlanTemplate(const QString& path);
    // "下一步": the technician has connected what the prompt asked for.
    void Next();
    void Cancel();  // "停止": nothing further is written

    bool Running() const { return m_run && m_run->Current().action != ktr::bus::Action::Done; }
    const ktr::bus::Commissioning* Run() const { return m_run.get(); }
    QString Prompt() const;
    // Where the last finished run was kept ("" when it was not); its result as saved.
    QString RecordLocation() const { return m_recordLocation; }
    // PREFIX-plan.csv, PREFIX.csv and PREFIX.json of the last finished run; false with the reason told.
    bool SaveFiles(const QString& prefix);

  private:
    void Step();
    void Send(const ktr::Bytes& frame, const QString& name, int answerMs);
    void OnExchangeEnded(const Request& request, const ExchangeEnd& end);
    void Ended(const ExchangeEnd& end);
    void SendNextProbe();
    void StartFind(bool shortScan);
    void Say(const QString& line);
    void SayWarnings(std::size_t from);
    void Finish();
    void Record();
    QStringList CheckProblems() const;

    BusViewWindow::Link m_link;
    int m_answerMs;
    int m_scanAnswerMs;
    std::unique_ptr<ktr::bus::Commissioning> m_run;
    enum class Waiting { Nothing, Operator, Find, Write, ReadBack, Scan };
    Waiting m_waiting = Waiting::Nothing;
    std::uint64_t m_awaited = 0;
    ktr::Bytes m_write;                           // the address write on the line, for its read-back
    ktr::Bytes m_readBack;                        // its read-back at the new address
    std::optional<ktr::bus::StationScan> m_scan;  // of the find or of the final check
    bool m_shortScan = false;                     // the find's scan is the short scan
    QString m_failure;                            // why the failed unit failed, in the window's words
    QString m_planPath;                           // the plan file, or its name when given as text
    std::int64_t m_startedMs = 0;
    QJsonObject m_result;  // of the finished run, as its JSON file holds it
    QString m_recordLocation;

    QLabel* m_plan = nullptr;
    QLabel* m_prompt = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_template = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    QPlainTextEdit* m_log = nullptr;
};
