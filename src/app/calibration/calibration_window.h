// The "标定" window: the setup of a session (channels, procedure, tolerance, reference and its
// uncertainty, technician), the unit's identity and as-found registers, each point's readings while
// they settle (reading, drift, scatter, a stable mark and a small trend per channel), and the steps
// after. A window of its own beside the main form, not modal: the main form's monitor shows every
// frame it sends. Its logic is CalibrationRun's; this class turns it into controls and back.
#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration_run.h"
#include "calibration/runner.h"
#include "records/store.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;
class QTableWidget;

namespace calwin {

class SignDialog;
class RackWindow;
class TrendCell;

// The window is the driver's journal: each step goes to the calibration records.
class CalibrationWindow : public QWidget, public cal::Journal {
    Q_OBJECT
  public:
    CalibrationWindow(Link link, QWidget* parent = nullptr);

    CalibrationRun& Run() { return m_run; }
    // The setup as the controls show it; nullopt (with the reason, told at its field) for a value that
    // holds no number.
    std::optional<cal::Setup> SetupOf(QString* why);

    // The buttons' handlers, also for tests.
    void StartClicked();
    void BeginPointClicked();
    void OverrideClicked();
    // The point chosen in 已取的点 measured again (at the reference entered) or deleted, each with the
    // reason asked for.
    void RetakeClicked();
    void DeletePointClicked();
    void SolveClicked();
    void ApplyClicked();
    void RestoreClicked();

    // 签发…: the dialog that asks who signs the finished session off (nullptr when told why it cannot
    // be signed); its 签发 signs through the records.
    SignDialog* SignClicked();
    // Signs the session shown off in the records, once; false when told why. The window then shows the
    // session as the records hold it, signed, and no step changes it any more.
    bool Sign(const QString& name, const QString& role);

    // The lab profile (a JSON file, as cal report --lab takes) the certificates name their lab by, kept
    // in the window's settings; a file that cannot be read is told and the choice stays as it was.
    // An empty path chooses none.
    bool ChooseLabProfile(const QString& path);
    QString LabProfilePath() const;

    // The session as a file the command line can take up, and back; false when told why.
    bool SaveSessionFile(const QString& path);
    bool OpenSessionFile(const QString& path);
    // At 开始: an interrupted session in the records, offered to be taken up where it stopped; true
    // when the technician took it (or was told why it could not be).
    bool OfferInterrupted();
    // The certificate (PDF) and its raw readings (CSV, the same name with .csv) of the session, made from
    // its record (as cal report makes them): a session the records do not hold as the window shows it
    // gives none, one not finished gives a draft.
    bool ExportCertificate(const QString& pdfPath);
    // The unit's sessions and its as-found error at each, oldest first; nullptr when told why.
    QWidget* ShowHistory();
    // Where the records are kept, as shown ("SQLite /home/…/calibration.sqlite").
    QString DatabaseText() const;
    // The unattended run of every unit on the line (无人值守…), opened once and raised after.
    RackWindow* OpenRack();

    // The journal: the records keep every step; the window writes its file on 保存… alone.
    bool Commit(const cal::Session& session, std::string* why) override;
    bool Copy(const cal::Session& session, std::string* why) override;

  protected:
    // A closed window polls no more: a step under way is dropped and the session kept as interrupted,
    // to be resumed by its next step when the window is opened again.
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void UpdateControls();
    void ShowIdentity();
    void ShowSample();
    void ShowPoints();
    void ShowResults();
    int ChosenPoint(double* referenceC);
    void SaveRecord();
    bool OpenStore();
    bool TakeUp(const cal::Session& session);
    void ShowStatus(const QString& text, bool alarm);
    // A value that holds no number: told beside its field, which is marked until it changes.
    void TellAtField(QLineEdit* field, const QString& why);
    // The lab's register of references: loaded into the reference field's list, and what the field
    // names looked up in it.
    void LoadReferences();
    void ReferenceChanged();
    // The register's rule for the reference of a new session (records::TakeRegisteredReference);
    // false when told why it is refused.
    bool TakeReference(cal::Setup& setup);
    void ShowSignature();
    // Why the session shown cannot be signed (signed already, not finished); empty when it can.
    QString SignRefusal();

    Link m_link;  // for the unattended run's window
    CalibrationRun m_run;
    QPointer<RackWindow> m_rack;

    std::array<QCheckBox*, cal::kChannels> m_channels{};
    QComboBox* m_procedure = nullptr;
    QLineEdit* m_tolerance = nullptr;
    QLineEdit* m_referenceId = nullptr;
    QPushButton* m_pickReference = nullptr;
    QCheckBox* m_allowOverdue = nullptr;
    QStringListModel* m_referenceIds = nullptr;
    std::vector<records::RegisteredReference> m_registered;
    bool m_uncertaintyTyped = false;   // the technician entered it: it stands over the register's
    bool m_uncertaintyFilled = false;  // the register filled it in, over m_uncertaintyBefore
    QString m_uncertaintyBefore;
    QLineEdit* m_uncertainty = nullptr;
    QLineEdit* m_technician = nullptr;
    QLineEdit* m_samples = nullptr;
    QLineEdit* m_window = nullptr;
    QLineEdit* m_interval = nullptr;  // days to the next calibration
    QComboBox* m_asLeft = nullptr;
    QLineEdit* m_adjustLimit = nullptr;
    QPushButton* m_start = nullptr;
    QLabel* m_identity = nullptr;

    QLineEdit* m_reference = nullptr;
    QPushButton* m_beginPoint = nullptr;
    QPushButton* m_cancelPoint = nullptr;
    QLabel* m_progress = nullptr;
    QPushButton* m_override = nullptr;
    QComboBox* m_points = nullptr;
    QPushButton* m_retake = nullptr;
    QPushButton* m_deletePoint = nullptr;
    QPushButton* m_solve = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_restore = nullptr;
    QTableWidget* m_results = nullptr;
    QLabel* m_signature = nullptr;
    QTableWidget* m_readings = nullptr;
    std::array<TrendCell*, cal::kChannels> m_trends{};

    QLabel* m_status = nullptr;
    QLabel* m_database = nullptr;
    QPushButton* m_saveFile = nullptr;
    QPushButton* m_openFile = nullptr;
    QPushButton* m_certificate = nullptr;
    QPushButton* m_history = nullptr;
    QPushButton* m_sign = nullptr;
    QPushButton* m_lab = nullptr;
    QPushButton* m_rackButton = nullptr;
    std::shared_ptr<records::Store> m_store;
    std::string m_versionOf;     // the session whose version the records hold as m_version
    std::int64_t m_version = 0;  // records::SessionVersion, as this window last saved or read it
    QString m_storeProblem;
    // Interrupted sessions not to be offered again from this window: let go here, or declined once.
    QSet<QString> m_notOffered;
};

}  // namespace calwin
