// What a calibration lab stands behind, in the "标定" window against the simulator: the reference taken
// from the lab's register (an overdue one only when allowed), each channel's U and TUR, the certificate
// made from the records with the lab's profile from the window's settings, and the signature (asked in
// a dialog, the name typed twice) after which the session changes no more.
#include <QCheckBox>
#include <QCompleter>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QTableWidget>

#include "calibration/ask.h"
#include "calibration/calibration_window.h"
#include "calibration/sign_dialog.h"
#include "calibration/uncertainty.h"
#include "records/connection.h"
#include "records/store.h"
#include "sim_window.h"
#include "step_clock.h"

namespace {

using Stage = calwin::CalibrationRun::Stage;

// Types the text into the field as key presses would (QTest's own key clicks know only ASCII).
void Type(QWidget* field, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
        QCoreApplication::sendEvent(field, &release);
    }
}

// The results table's columns of U and TUR.
constexpr int kUColumn = 9;
constexpr int kTurColumn = 10;

class CalibrationLab : public SimWindow {
  protected:
    void SetUp() override {
        qputenv("KTR5160_DATABASE", recordsDir.filePath(QStringLiteral("calibration.sqlite")).toUtf8());
        SimWindow::SetUp();
        for (int k = 0; k < 8; ++k) {
            ASSERT_TRUE(sim->Control(QStringLiteral("set %1 0").arg(0x01F4 + k)));
            ASSERT_TRUE(sim->Control(QStringLiteral("set %1 3950").arg(0x0258 + k)));
            ASSERT_TRUE(sim->Control(QStringLiteral("temp %1 %2").arg(k + 1).arg(25.0 + 0.02 * (k - 4))));
        }
        Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
        cal = window->OpenCalibration();
        ASSERT_NE(cal, nullptr);
        cal->Run().SetClock(&clock);
        Field("CalSamples")->setText(QStringLiteral("4"));
        Field("CalWindow")->setText(QStringLiteral("1.5"));
        Field("CalReferenceId")->setText(QStringLiteral("PT100-7"));
        Field("CalTechnician")->setText(QStringLiteral("李伟"));
        calwin::SetAskHook([this](const QString& question) {
            questions << question;
            return true;
        });
    }
    void TearDown() override {
        calwin::SetAskHook({});
        if (cal) cal->Run().SetClock(nullptr);
        SimWindow::TearDown();
    }

    template <typename T>
    T* Child(const char* name) {
        return cal->findChild<T*>(QLatin1String(name));
    }
    QLineEdit* Field(const char* name) { return Child<QLineEdit>(name); }
    QString Status() { return Child<QLabel>("CalStatus")->text(); }
    void Press(const char* name) { Child<QPushButton>(name)->click(); }
    calwin::SignDialog* SignDialogShown() {
        QCoreApplication::processEvents();
        for (calwin::SignDialog* d : cal->findChildren<calwin::SignDialog*>())
            if (d->isVisible()) return d;
        return nullptr;
    }
    bool ReadyAgain() {
        return WaitFor([&] { return cal->Run().CurrentStage() == Stage::Ready; }, 10000);
    }
    bool TakePointAt(const QString& reference) {
        const std::size_t before = cal->Run().Session().points.size();
        Field("CalReference")->setText(reference);
        Press("CalBeginPoint");
        if (cal->Run().CurrentStage() != Stage::Settling) return false;
        return WaitFor([&] { return cal->Run().Session().points.size() > before; }, 15000) &&
               cal->Run().CurrentStage() == Stage::Ready;
    }
    void SetProcedure(cal::Procedure procedure) {
        auto* list = Child<QComboBox>("CalProcedure");
        list->setCurrentIndex(list->findData(static_cast<int>(procedure)));
    }
    // An offset calibration at 25 degC to its end: as found, solved, written, as left.
    bool Finished() {
        if (cal->Run().Going()) Press("CalStart");  // the session under way left, as interrupted
        SetProcedure(cal::Procedure::Offset);
        Press("CalStart");
        if (!ReadyAgain() || !TakePointAt(QStringLiteral("25.00"))) return false;
        Press("CalSolve");
        Press("CalApply");
        return ReadyAgain() && TakePointAt(QStringLiteral("25.00")) &&
               cal->Run().Session().state == cal::SessionState::Finished;
    }
    static int WritesSeen() {
        int writes = 0;
        for (const QString& line : SimLog())
            writes +=
                line.startsWith(QStringLiteral("RX 01 06")) || line.startsWith(QStringLiteral("RX 01 10"));
        return writes;
    }

    // The records the window keeps, opened beside it.
    std::unique_ptr<records::Store> Records() {
        records::Connection connection;
        auto store = std::make_unique<records::Store>();
        if (!records::DefaultConnection(connection) || !store->Open(connection)) return nullptr;
        return store;
    }
    cal::Session Stored() {
        cal::Session s;
        if (auto store = Records()) store->Load(QString::fromStdString(cal->Run().Session().id), s);
        return s;
    }
    static QString PdfText(const QString& pdf) {
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        if (!text.waitForFinished(20000)) return QString();
        return QString::fromUtf8(text.readAllStandardOutput());
    }
    QString WriteFile(const char* name, const QByteArray& bytes) {
        const QString path = recordsDir.filePath(QLatin1String(name));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        return path;
    }

    QTemporaryDir recordsDir;
    StepClock clock;
    calwin::CalibrationWindow* cal = nullptr;
    QStringList questions;
};

// The signer is asked in a dialog and types the name again, which must match; the record then holds the
// signature, the window and the certificate show it, and nothing changes the session any more: a second
// signature and a restore are refused with the reason, before anything is asked or written.
TEST_F(CalibrationLab, AFinishedSessionIsSignedOnceThroughTheDialogAndThenChangesNoMore) {
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    Press("CalSign");
    EXPECT_EQ(SignDialogShown(), nullptr) << "a session not finished is not signed";
    EXPECT_TRUE(Status().contains(QStringLiteral("只有完成的标定才能签发"))) << Status().toStdString();
    EXPECT_FALSE(cal->Sign(QStringLiteral("张敏"), QStringLiteral("技术负责人")));
    EXPECT_FALSE(Stored().signature.has_value());

    ASSERT_TRUE(Finished()) << Status().toStdString();
    Press("CalSign");
    QPointer<calwin::SignDialog> dialog = SignDialogShown();
    ASSERT_NE(dialog, nullptr) << Status().toStdString();
    auto type = [&dialog](const char* field, const QString& text) {
        auto* edit = dialog->findChild<QLineEdit*>(QLatin1String(field));
        edit->clear();
        Type(edit, text);
    };
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("CalSignOk"));
    type("CalSignName", QStringLiteral("张敏"));
    type("CalSignRole", QStringLiteral("技术负责人"));
    type("CalSignAgain", QStringLiteral("张三"));
    ok->click();
    QCoreApplication::processEvents();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible()) << "a name typed again otherwise signs nothing";
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("CalSignProblem"))->text(),
              QStringLiteral("再次输入的姓名与姓名不同，未签发"));
    EXPECT_FALSE(Stored().signature.has_value());
    type("CalSignAgain", QStringLiteral("张敏"));
    ok->click();
    ASSERT_TRUE(WaitFor([&] { return dialog.isNull() || !dialog->isVisible(); }, 2000));

    const cal::Session kept = Stored();
    ASSERT_TRUE(kept.signature.has_value()) << Status().toStdString();
    EXPECT_EQ(kept.signature->name, "张敏");
    EXPECT_EQ(kept.signature->role, "技术负责人");
    EXPECT_EQ(cal->Run().Session().signature, kept.signature) << "the window shows the record";
    EXPECT_TRUE(Child<QLabel>("CalSignature")->text().startsWith(QStringLiteral("已签发: 张敏(技术负责人) ")))
        << Child<QLabel>("CalSignature")->text().toStdString();

    // Signed once.
    Press("CalSign");
    EXPECT_EQ(SignDialogShown(), nullptr);
    EXPECT_TRUE(Status().contains(QStringLiteral("一次标定只签发一次"))) << Status().toStdString();
    EXPECT_FALSE(cal->Sign(QStringLiteral("王工"), QStringLiteral("质量负责人")));
    // No restore: refused with the reason before the technician is asked, and nothing written.
    questions.clear();
    const int writes = WritesSeen();
    Press("CalRestore");
    Idle(300);
    EXPECT_TRUE(questions.isEmpty()) << questions.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Status(), calwin::CalibrationRun::RefusalText(cal::Refusal::Signed));
    EXPECT_EQ(WritesSeen(), writes);
    EXPECT_EQ(Stored().state, cal::SessionState::Finished);
    EXPECT_EQ(Stored().signature, kept.signature);

    const QString pdf = recordsDir.filePath(QStringLiteral("signed.pdf"));
    ASSERT_TRUE(cal->ExportCertificate(pdf)) << Status().toStdString();
    const QString text = PdfText(pdf);
    for (const QString& expected : {QStringLiteral("张敏"), QStringLiteral("技术负责人")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString();
}

// The certificate comes from the records, as cal report makes it: a session file edited after it was
// recorded gives none and says where it differs; a session not finished gives a draft.
TEST_F(CalibrationLab, TheCertificateComesFromTheRecordsAndAnUnfinishedOneIsADraft) {
    SetProcedure(cal::Procedure::Offset);
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    Press("CalSolve");
    const QString draft = recordsDir.filePath(QStringLiteral("draft.pdf"));
    ASSERT_TRUE(cal->ExportCertificate(draft)) << Status().toStdString();
    EXPECT_TRUE(Status().contains(QStringLiteral("证书草稿"))) << Status().toStdString();
    EXPECT_TRUE(PdfText(draft).contains(QStringLiteral("草稿")));

    Press("CalApply");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    const QString file = recordsDir.filePath(QStringLiteral("session.json"));
    ASSERT_TRUE(cal->SaveSessionFile(file));
    // Another technician's name and an as-left mean of 25.3 put in the file afterwards.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    QJsonObject setup = o[QStringLiteral("setup")].toObject();
    setup[QStringLiteral("technician")] = QStringLiteral("王芳");
    o[QStringLiteral("setup")] = setup;
    const QString edited = WriteFile("edited.json", QJsonDocument(o).toJson());
    ASSERT_TRUE(cal->OpenSessionFile(edited)) << Status().toStdString();
    const QString pdf = recordsDir.filePath(QStringLiteral("certificate.pdf"));
    EXPECT_FALSE(cal->ExportCertificate(pdf));
    EXPECT_TRUE(Status().startsWith(QStringLiteral("证书未生成: 窗口中的标定与记录不同(setup.technician)")))
        << Status().toStdString();
    EXPECT_FALSE(QFileInfo::exists(pdf));
    EXPECT_EQ(Stored().setup.technician, "李伟") << "the record is kept as it was";

    ASSERT_TRUE(cal->OpenSessionFile(file)) << Status().toStdString();
    ASSERT_TRUE(cal->ExportCertificate(pdf)) << Status().toStdString();
    EXPECT_TRUE(Status().startsWith(QStringLiteral("已生成证书"))) << Status().toStdString();
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("李伟")));
    EXPECT_FALSE(text.contains(QStringLiteral("草稿")));
}

// The lab profile is chosen in the window's settings and names the lab on its certificates; a file that
// cannot be read is told, and nothing is lost: the choice stays, and no certificate is half made.
TEST_F(CalibrationLab, TheLabProfileChosenInTheSettingsNamesTheLabOnTheCertificate) {
    EXPECT_EQ(cal->LabProfilePath(), QString());
    const QString corrupt = WriteFile("corrupt.json", R"({"name": "热工实验室", "address": )");
    EXPECT_FALSE(cal->ChooseLabProfile(corrupt));
    EXPECT_TRUE(Status().contains(corrupt) && Status().contains(QStringLiteral("仍用原来的选择")))
        << Status().toStdString();
    EXPECT_EQ(cal->LabProfilePath(), QString());
    const QString lab = WriteFile("lab.json", R"({"name": "华东热工计量实验室", "address": "上海市"})");
    ASSERT_TRUE(cal->ChooseLabProfile(lab)) << Status().toStdString();
    EXPECT_FALSE(cal->ChooseLabProfile(recordsDir.filePath(QStringLiteral("gone.json"))));
    EXPECT_EQ(cal->LabProfilePath(), lab) << "kept in the settings";

    ASSERT_TRUE(Finished()) << Status().toStdString();
    const QString pdf = recordsDir.filePath(QStringLiteral("certificate.pdf"));
    ASSERT_TRUE(cal->ExportCertificate(pdf)) << Status().toStdString();
    EXPECT_TRUE(PdfText(pdf).contains(QStringLiteral("华东热工计量实验室")));

    // The file spoilt after it was chosen: told at the export, which writes nothing.
    const QByteArray before = [&pdf] {
        QFile f(pdf);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    WriteFile("lab.json", R"({"name": "华东热工计量实验室", "city": "上海"})");
    EXPECT_FALSE(cal->ExportCertificate(pdf));
    EXPECT_TRUE(Status().contains(QStringLiteral("实验室资料无法读取")) &&
                Status().contains(QStringLiteral("city")))
        << Status().toStdString();
    QFile after(pdf);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    EXPECT_EQ(cal->LabProfilePath(), lab);
}

// The reference field offers the register's references; a registered one brings its uncertainty unless
// one was typed; one past its due date is refused with the reason and no session, unless 允许过期 is
// ticked, which the record keeps and the certificate prints; one not registered is taken as entered.
TEST_F(CalibrationLab, TheReferenceComesFromTheRegisterAndAnOverdueOneOnlyWhenAllowed) {
    {
        auto store = Records();
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->AddReference({QStringLiteral("SPRT-7"), 0.012, 2.0, QStringLiteral("2099-12-31"),
                                         QStringLiteral("NIM 2026-118"), 0}));
        ASSERT_TRUE(store->AddReference({QStringLiteral("SPRT-9"), 0.015, 2.0, QStringLiteral("2020-01-31"),
                                         QStringLiteral("NIM 2019-007"), 0}));
    }
    QLineEdit* reference = Field("CalReferenceId");
    QLineEdit* uncertainty = Field("CalUncertainty");
    uncertainty->setText(QStringLiteral("0.03"));
    reference->clear();
    Type(reference, QStringLiteral("SPRT"));
    QCompleter* offered = reference->completer();
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->completionCount(), 2) << "both registered references";
    Type(reference, QStringLiteral("-7"));
    EXPECT_EQ(uncertainty->text(), QStringLiteral("0.012")) << "the register's";
    EXPECT_TRUE(Status().contains(QStringLiteral("2099-12-31"))) << Status().toStdString();
    // Another reference, not registered: the field holds again what it held before the register's.
    reference->setText(QStringLiteral("PT100-9"));
    EXPECT_EQ(uncertainty->text(), QStringLiteral("0.03"));
    reference->setText(QStringLiteral("SPRT-7"));
    EXPECT_EQ(uncertainty->text(), QStringLiteral("0.012"));
    SetProcedure(cal::Procedure::CheckOnly);
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    {
        const cal::Setup& s = cal->Run().Session().setup;
        EXPECT_EQ(s.uncertaintyC, 0.012);
        EXPECT_TRUE(s.referenceRegistered);
        EXPECT_EQ(s.referenceDue, "2099-12-31");
        EXPECT_EQ(s.referenceCertificate, "NIM 2026-118");
        EXPECT_FALSE(s.referenceOverdue);
    }
    Press("CalStart");  // asked, and the session left as interrupted: the setup is free again
    ASSERT_TRUE(Child<QCheckBox>("CalAllowOverdue")->isEnabled());

    // Typed, the uncertainty stands over the register's.
    uncertainty->clear();
    Type(uncertainty, QStringLiteral("0.02"));
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    EXPECT_EQ(cal->Run().Session().setup.uncertaintyC, 0.02);
    EXPECT_TRUE(cal->Run().Session().setup.referenceRegistered);
    Press("CalStart");

    // Overdue: refused with the reason, nothing sent, no session.
    reference->clear();
    Type(reference, QStringLiteral("SPRT-9"));
    EXPECT_TRUE(Status().contains(QStringLiteral("已过期"))) << Status().toStdString();
    const std::string before = cal->Run().Session().id;
    const int sent = SentFrames(*window).size();
    Press("CalStart");
    Idle(200);
    EXPECT_TRUE(Status().contains(QStringLiteral("2020-01-31")) &&
                Status().contains(QStringLiteral("允许过期")))
        << Status().toStdString();
    EXPECT_EQ(cal->Run().Session().id, before);
    EXPECT_EQ(SentFrames(*window).size(), sent);
    // Allowed: kept in the record and printed on the certificate.
    Child<QCheckBox>("CalAllowOverdue")->setChecked(true);
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    EXPECT_TRUE(cal->Run().Session().setup.referenceOverdue);
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    Press("CalSolve");
    EXPECT_TRUE(Stored().setup.referenceOverdue);
    const QString pdf = recordsDir.filePath(QStringLiteral("overdue.pdf"));
    ASSERT_TRUE(cal->ExportCertificate(pdf)) << Status().toStdString();
    EXPECT_TRUE(PdfText(pdf).contains(QStringLiteral("已过期"))) << PdfText(pdf).toStdString();
    ASSERT_FALSE(cal->Run().Going()) << "decided: the setup is free";
    Child<QCheckBox>("CalAllowOverdue")->setChecked(false);

    // Not registered: taken as entered, and the register's value gives way to what was typed before.
    reference->clear();
    Type(reference, QStringLiteral("PT100-3"));
    EXPECT_EQ(uncertainty->text(), QStringLiteral("0.02"));
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    EXPECT_FALSE(cal->Run().Session().setup.referenceRegistered);
    EXPECT_EQ(cal->Run().Session().setup.uncertaintyC, 0.02);
}

// Each chosen channel shows its expanded uncertainty U (k = 2) and the TUR it leaves (tolerance / U), from
// the uncertainty budget at its points; the largest U, with each point's in the cell's tip.
TEST_F(CalibrationLab, TheResultsShowEachChannelsUAndTur) {
    Child<QCheckBox>("CalChannel8")->setChecked(false);
    Field("CalUncertainty")->setText(QStringLiteral("0.02"));
    SetProcedure(cal::Procedure::CheckOnly);
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("30.00"))) << Status().toStdString();
    auto* results = Child<QTableWidget>("CalResults");
    EXPECT_EQ(results->horizontalHeaderItem(kUColumn)->text(), QStringLiteral("U(k=2)(℃)"));
    EXPECT_EQ(results->horizontalHeaderItem(kTurColumn)->text(), QStringLiteral("TUR"));
    const cal::Session& s = cal->Run().Session();
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(k + 1);
        const double u = std::max(cal::PointBudget(s.setup, s.points[0], k).expandedC,
                                  cal::PointBudget(s.setup, s.points[1], k).expandedC);
        // The reference alone gives 0.02 (k = 2); the unit's resolution and scatter add to it.
        EXPECT_GT(u, 0.02);
        EXPECT_LT(u, 0.05);
        EXPECT_EQ(results->item(k, kUColumn)->text(), QString::number(u, 'f', 3));
        EXPECT_EQ(results->item(k, kTurColumn)->text(), QString::number(0.05 / u, 'f', 1));
        const QString tip = results->item(k, kUColumn)->toolTip();
        EXPECT_TRUE(tip.contains(QStringLiteral("25.00 ℃ 调整前: U = ")) &&
                    tip.contains(QStringLiteral("30.00 ℃")))
            << tip.toStdString();
    }
    EXPECT_EQ(results->item(7, kUColumn)->text(), QString()) << "not chosen";
    EXPECT_EQ(results->item(7, kTurColumn)->text(), QString());
}

}  // namespace
