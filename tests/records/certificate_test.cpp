// The certificate and its raw readings: what a reader of the PDF finds in it, and files written whole.
#include "records/certificate.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <functional>

#include "modbus/version.h"
#include "records/local_time.h"
#include "session_samples.h"

namespace {

using records::Problem;

// Compatibility forms folded on both sides (the full-width colon, ℃), so that a test's words match
// however the face sets them; TheTextLayerHoldsTheCharactersPrinted reads the text unfolded.
QString Folded(const QString& text) {
    return text.normalized(QString::NormalizationForm_KC);
}

// The PDF's text as poppler's pdftotext lays it out (a table's row on one line), folded.
QString PdfText(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "pdftotext cannot be run (scripts/setup installs poppler-utils): "
                      << p.errorString().toStdString();
        return {};
    }
    p.waitForFinished(30000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return Folded(QString::fromUtf8(p.readAllStandardOutput()));
}

QString PdfFonts(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdffonts"), {pdf});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The line of the text that starts (after blanks) with `first` and holds every word of `rest` in order.
bool HasRow(const QString& text, const QString& first, const QStringList& rest) {
    QString pattern = QStringLiteral("(^|\\n)[ \\t]*") + QRegularExpression::escape(Folded(first));
    for (const QString& word : rest)
        pattern += QStringLiteral("[^\\n]*") + QRegularExpression::escape(Folded(word));
    return QRegularExpression(pattern).match(text).hasMatch();
}

QStringList FilesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class FullDisk {
  public:
    explicit FullDisk(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &m_saved); }

  private:
    rlimit m_saved{};
};

TEST(Certificate, ThePdfHoldsTheUnitTheReferenceAndTheTables) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("certificate.pdf"));
    const records::Status status = records::WriteCertificatePdf(pdf, recordstest::FinishedTwoPoint());
    ASSERT_TRUE(status.ok()) << status.message.toStdString();
    const QString text = PdfText(pdf);

    for (const char* expected : {"校准证书", "S-2026-12-31-001", "305419896", "19200 bit/s", "偶校验",
                                 "SPRT 5628, 证书 2026-118", "0.010 ℃", "±0.050 ℃", "两点校准（B值和偏移值）",
                                 "张伟", "CH1、CH2、CH3、CH4", "已完成", "判定规则", "CH4: readings"}) {
        EXPECT_TRUE(text.contains(Folded(QString::fromUtf8(expected)))) << expected;
    }
    const struct {
        const char* what;
        const char* first;
        QStringList rest;
    } rows[] = {
        {"the points", "3", {"校准后", "25.003", "人工确认"}},
        // As found: the reading and error at 0.012 and 49.987 degC, the decision.
        {"as-found CH1", "CH1", {"0.135", "+0.123", "50.198", "+0.211", "不合格"}},
        {"as-found CH2", "CH2", {"-0.075", "-0.087", "49.941", "-0.046", "不确定"}},
        {"as-found CH3, error marker at the first point", "CH3", {"错误", "50.051", "+0.064", "未判定"}},
        {"as-found CH4", "CH4", {"0.043", "+0.031", "50.005", "+0.018", "合格"}},
        {"as-left CH1", "CH1", {"25.007", "+0.004", "合格"}},
        {"as-left CH2", "CH2", {"24.945", "-0.058", "不确定"}},
        // Settings: offset and B before, after, the nominal resistance.
        {"settings CH1", "CH1", {"-0.20", "3950", "-0.32", "3987", "10012.5"}},
        {"settings CH3, not solved", "CH3", {"+0.00", "3952", "+0.00", "3952", "错误"}},
        {"settings CH4, offset only", "CH4", {"+0.10", "3953", "+0.01", "3984", "读数不符合B值"}},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(HasRow(text, QString::fromUtf8(row.first), row.rest)) << row.what;
    }
    EXPECT_FALSE(HasRow(text, QStringLiteral("CH5"), {})) << "a channel not chosen has no row";
    EXPECT_TRUE(PdfFonts(pdf).contains(QString(records::CertificateFontFamily()).remove(QLatin1Char(' '))))
        << "the Chinese texts have a face of their own: " << PdfFonts(pdf).toStdString();
    EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("certificate.pdf")});
    // The program that made it, at the page's foot.
    EXPECT_TRUE(text.contains(Folded(QStringLiteral("ktr5160 ") + QLatin1String(ktr::kToolVersion))))
        << text.toStdString();
}

// A point whose reference a readout gave shows the readout's scatter over it, and its uncertainty takes
// that scatter for the medium's; a point typed in shows none.
TEST(Certificate, AReadoutsScatterShowsWithItsPoint) {
    QTemporaryDir dir;
    const QString typed = dir.filePath(QStringLiteral("typed.pdf"));
    const QString read = dir.filePath(QStringLiteral("read.pdf"));
    ASSERT_TRUE(records::WriteCertificatePdf(typed, recordstest::FinishedTwoPoint()).ok());
    cal::Session rack = recordstest::RackTwoPoint("S-2026-12-31-001");
    rack.points[0].referenceStddevC = 0.05;  // large, so that U at the first point shows it
    ASSERT_TRUE(records::WriteCertificatePdf(read, rack).ok());
    const QString typedText = PdfText(typed);
    const QString readText = PdfText(read);
    EXPECT_FALSE(typedText.contains(Folded(QStringLiteral("标准偏差")))) << typedText.toStdString();
    EXPECT_TRUE(readText.contains(Folded(QStringLiteral("标准偏差 0.0500")))) << readText.toStdString();
    EXPECT_TRUE(readText.contains(Folded(QStringLiteral("标准偏差 0.0007")))) << readText.toStdString();
    // CH1 at 0.012 degC: U with the readout's 0.05 for the medium (2 * 0.05 and a little more), and not
    // with the channel's own scatter.
    EXPECT_TRUE(HasRow(readText, QStringLiteral("CH1"), {"0.135", "+0.123", "0.101", "50.198"}))
        << readText.toStdString();
    EXPECT_FALSE(HasRow(typedText, QStringLiteral("CH1"), {"0.135", "+0.123", "0.101"}));
    records::CertificateOptions english;
    english.language = records::CertificateLanguage::English;
    ASSERT_TRUE(records::WriteCertificatePdf(read, rack, english).ok());
    EXPECT_TRUE(PdfText(read).contains(Folded(QStringLiteral("s = 0.0500"))));
}

// The PDF's text as it stands, unfolded, one page or all.
QString RawPdfText(const QString& pdf, int page = 0) {
    QProcess p;
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
             << QString::number(page);
    p.start(QStringLiteral("pdftotext"), args << pdf << QStringLiteral("-"));
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int PageCount(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    p.waitForFinished(30000);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                          .match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// The first character of `text` in a range of `ranges`, or 0.
char32_t FirstIn(const QString& text, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
    for (char32_t c : text.toUcs4())
        for (const auto& r : ranges)
            if (c >= r.first && c <= r.second) return c;
    return 0;
}

records::LabProfile Lab() {
    records::LabProfile lab;
    lab.name = QStringLiteral("华东热工计量实验室");
    lab.nameEn = QStringLiteral("East China Thermal Metrology Laboratory");
    lab.address = QStringLiteral("上海市徐汇区漕宝路 100 号");
    lab.addressEn = QStringLiteral("100 Caobao Road, Shanghai");
    lab.accreditation = QStringLiteral("CNAS L0001");
    return lab;
}

// Copied or searched text gives the characters printed: 一 and 人, never the Kangxi radicals or CJK
// strokes that some CJK faces draw with the same glyphs (the PDF's text maps each glyph back to the
// lowest character that has it).
TEST(Certificate, TheTextLayerHoldsTheCharactersPrinted) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
    ASSERT_TRUE(records::WriteCertificatePdf(pdf, recordstest::FinishedTwoPoint()).ok());
    const QString text = RawPdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("一、被校设备"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("人工确认"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("批准人"))) << text.toStdString();
    const char32_t radical = FirstIn(text, {{0x2E80, 0x2EFF}, {0x2F00, 0x2FDF}, {0x31C0, 0x31EF}});
    EXPECT_EQ(radical, char32_t(0)) << "U+" << std::hex << unsigned(radical) << " in the text layer";
}

// Every page carries the lab, the certificate's number and "page i of n", in the certificate's own
// language; the English certificate holds no Chinese, and ends with its mark.
TEST(Certificate, EveryPageIsNumberedInTheCertificatesLanguage) {
    cal::Session s = recordstest::FinishedTwoPoint("S-2027-0042");
    s.setup.referenceId = "SPRT 5628";
    s.setup.technician = "Li Wei";
    s.setup.customer = "Acme Instruments";
    s.setup.ambientC = 21.5;
    s.setup.humidityPercent = 45;
    s.setup.intervalDays = 180;
    s.notes = {
        "override: point 3 (25.00 degC) averaged on the technician's word before CH2 were stable",
        "model: CH4 does not follow the B equation (R25 from its points: 10002, 10004 ohm); its offset "
        "alone is corrected"};
    for (int p = 0; p < 6; ++p)
        recordstest::AddAsFoundPoint(s, 60.0 + 10 * p, {0.01, 0.02, 0.0, 0.01, 0, 0, 0, 0});
    const struct {
        records::CertificateLanguage language;
        const char* number;
        const char* page;  // %1 of %2
        QStringList words;
    } cases[] = {
        {records::CertificateLanguage::Chinese,
         "证书编号：S-2027-0042",
         "第%1页共%2页",
         {"华东热工计量实验室", "校准证书", "委托方", "Acme Instruments", "21.5", "45 %RH", "签发日期",
          "保护带规则", "扩展不确定度", "人工确认：第 3 点（25.00 ℃）在 CH2 稳定前", "证书结束", "批准人",
          "校准间隔", "180 天", "下次校准日期"}},
        {records::CertificateLanguage::English,
         "Certificate No.: S-2027-0042",
         "Page %1 of %2",
         {"East China Thermal Metrology Laboratory", "Calibration Certificate", "Customer",
          "Acme Instruments", "21.5 °C", "Date of issue", "Guard band", "U (k=2)",
          "override: point 3 (25.00 °C)", "End of certificate", "Authorised by", "not registered", "Interval",
          "180 days", "Next due"}},
    };
    // Due again the sample's 180 days after the day it finished.
    const QString due = QDateTime::fromMSecsSinceEpoch(s.finishedMs)
                            .date()
                            .addDays(180)
                            .toString(QStringLiteral("yyyy-MM-dd"));
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
        records::CertificateOptions options;
        options.language = c.language;
        options.lab = Lab();
        ASSERT_TRUE(records::WriteCertificatePdf(pdf, s, options).ok());
        const QString all = RawPdfText(pdf);
        for (const QString& word : c.words) EXPECT_TRUE(all.contains(word)) << word.toStdString();
        EXPECT_TRUE(all.contains(due)) << "the next due date " << due.toStdString();
        const int pages = PageCount(pdf);
        ASSERT_GE(pages, 2);
        for (int page = 1; page <= pages; ++page) {
            QString text = RawPdfText(pdf, page);
            const QString lab =
                c.language == records::CertificateLanguage::English ? options.lab.nameEn : options.lab.name;
            EXPECT_TRUE(text.contains(lab)) << "page " << page;
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.number))) << "page " << page;
            if (c.language == records::CertificateLanguage::Chinese) text.remove(QLatin1Char(' '));
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.page).arg(page).arg(pages)))
                << "page " << page << text.toStdString();
        }
        if (c.language == records::CertificateLanguage::English) {
            const char32_t cjk = FirstIn(all, {{0x2E80, 0x9FFF}, {0xF900, 0xFAFF}, {0xFF00, 0xFFEF}});
            EXPECT_EQ(cjk, char32_t(0)) << "U+" << std::hex << unsigned(cjk) << " in the English certificate";
        } else {
            for (const char* english : {"override", "degC", "does not follow"})
                EXPECT_FALSE(all.contains(QLatin1String(english))) << english;
        }
    }
}

// The procedure's notes in Chinese, each kind by its pattern; what the technician typed stays as typed,
// and a note of no known kind is given as it stands.
TEST(Certificate, TheProceduresNotesAreGivenInChinese) {
    const struct {
        const char* note;
        const char* zh;
    } cases[] = {
        {"override: point 2 (50.00 degC) averaged on the technician's word before CH1, CH8 were stable",
         "人工确认：第 2 点（50.00 ℃）在 CH1、CH8 稳定前按校准员确认开始平均"},
        {"override: point 1 (0.00 degC) averaged on the technician's word before the channels were stable",
         "人工确认：第 1 点（0.00 ℃）在各通道稳定前按校准员确认开始平均"},
        {"retake: point 2 (150.00 degC) measured again: 参考输错",
         "重测：第 2 点（150.00 ℃）已重新测量，原因：参考输错"},
        {"delete: point 1 (25.00 degC) deleted: bath not stirred",
         "删除：第 1 点（25.00 ℃）已删除，原因：bath not stirred"},
        {"plausibility: point 3 (80.00 degC) kept on the technician's word: the chosen channels' mean was "
         "25.01 degC",
         "合理性：第 3 点（80.00 ℃）与所选通道平均值 25.01 ℃ 相差较大，按校准员确认保留"},
        {"model: CH4 does not follow the B equation (R25 from its points: 10002, 10304 ohm); its offset "
         "alone is "
         "corrected",
         "模型：CH4 的读数不符合B值方程（各点推得 R25：10002, 10304 Ω），仅校正偏移值"},
        {"restore: CH2, CH3 did not read back as found", "恢复：CH2、CH3 回读值与校准前不符"},
        {"restore: the as-found offsets and B values are back", "恢复：已写回校准前的偏移值和B值"},
        {"interrupted: the unit stopped answering, point 2 (50.00 degC) dropped",
         "中断：设备停止应答，第 2 点（50.00 ℃）作废"},
        {"interrupted: by the technician", "中断：校准员中断"},
        {"resumed", "继续"},
        {"something else", "something else"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(records::CertificateNote(c.note, records::CertificateLanguage::Chinese),
                  QString::fromUtf8(c.zh))
            << c.note;
}

// A session that is not finished gives a draft, said so on every page; a restored one does not give
// its as-left results as the unit's state.
TEST(Certificate, AnUnfinishedSessionIsADraftAndARestoredOneListsNoAsLeftState) {
    cal::Session solved = recordstest::FinishedTwoPoint("S-D");
    solved.state = cal::SessionState::Solved;
    solved.finishedMs = 0;
    EXPECT_TRUE(records::CertificateIsDraft(solved));
    cal::Session restored = recordstest::FinishedTwoPoint("S-R");
    restored.state = cal::SessionState::Restored;
    EXPECT_FALSE(records::CertificateIsDraft(restored));
    EXPECT_FALSE(records::CertificateIsDraft(recordstest::FinishedTwoPoint()));

    QTemporaryDir dir;
    const QString draft = dir.filePath(QStringLiteral("draft.pdf"));
    ASSERT_TRUE(records::WriteCertificatePdf(draft, solved).ok());
    for (int page = 1; page <= PageCount(draft); ++page)
        EXPECT_TRUE(RawPdfText(draft, page).contains(QStringLiteral("证书编号：S-D（草稿）")))
            << "page " << page;
    EXPECT_TRUE(RawPdfText(draft).contains(QStringLiteral("已计算，未写入")));
    EXPECT_TRUE(RawPdfText(draft).contains(QStringLiteral("完成后确定"))) << "a draft has no due date yet";

    const QString undone = dir.filePath(QStringLiteral("restored.pdf"));
    ASSERT_TRUE(records::WriteCertificatePdf(undone, restored).ok());
    const QString text = PdfText(undone);
    EXPECT_FALSE(text.contains(QStringLiteral("草稿")));
    EXPECT_TRUE(text.contains(Folded(QStringLiteral("不列出校准后结果")))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("25.007"))) << "the as-left reading of CH1";
    // Its settings as left are the as-found ones it holds again.
    EXPECT_TRUE(HasRow(
        text, QStringLiteral("CH1"),
        {QStringLiteral("-0.20"), QStringLiteral("3950"), QStringLiteral("-0.20"), QStringLiteral("3950")}));
    EXPECT_FALSE(HasRow(text, QStringLiteral("CH1"), {QStringLiteral("3987")}));
}

// The lab's profile is a small JSON file: a name and an address are needed, each value a text, no
// other field.
TEST(Certificate, TheLabProfileIsReadStrictly) {
    records::LabProfile lab;
    EXPECT_TRUE(records::LabProfileFromJson(R"({"name": "实验室", "address": "上海", "name_en": "Lab",
        "accreditation": "CNAS L0001", "traceability": "溯源至国家基准"})",
                                            lab)
                    .ok());
    EXPECT_EQ(lab.nameEn, QStringLiteral("Lab"));
    EXPECT_EQ(lab.traceability, QStringLiteral("溯源至国家基准"));
    const struct {
        const char* json;
        const char* told;
    } bad[] = {
        {R"({"address": "上海"})", "\"name\" is missing"},
        {R"({"name": " ", "address": "上海"})", "name: is empty"},
        {R"({"name": "Lab", "address": 7})", "address: expected a text"},
        {R"({"name": "Lab", "address": "x", "fax": "1"})", "unknown field \"fax\""},
        {R"({"name": "Lab", "name": "Lab2", "address": "x"})", "name"},
        {R"([1])", "a lab profile is a JSON object"},
    };
    for (const auto& b : bad) {
        const records::Status st = records::LabProfileFromJson(b.json, lab);
        EXPECT_EQ(st.problem, records::Problem::BadFile) << b.json;
        EXPECT_TRUE(st.message.contains(QString::fromUtf8(b.told))) << st.message.toStdString();
    }
}

TEST(Certificate, ASessionWithoutPointsOrWritesStillPrints) {
    QTemporaryDir dir;
    cal::Session s = recordstest::Started("S-0", "42", 1798736400000);
    s.setup.procedure = cal::Procedure::CheckOnly;
    const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
    ASSERT_TRUE(records::WriteCertificatePdf(pdf, s).ok());
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(Folded(QStringLiteral("仅核查（不写入）"))));
    EXPECT_TRUE(text.contains(Folded(QStringLiteral("（无测量点）"))));
    EXPECT_TRUE(HasRow(text, QStringLiteral("CH1"),
                       {QStringLiteral("-0.20"), QStringLiteral("3950"), QStringLiteral("未写入")}));
}

// With more points than two the table gives the error at each point (the readings are in the CSV), so
// that eight channels at five points still fit the page's width.
TEST(Certificate, AManyPointSessionGivesTheErrorAtEachPoint) {
    QTemporaryDir dir;
    cal::Session s = recordstest::Started("M-5", "42", 1798736400000);
    s.setup.channels.fill(true);
    s.setup.procedure = cal::Procedure::Multi;
    for (int p = 0; p < 5; ++p) {
        recordstest::AddAsFoundPoint(s, -10.0 + p * 20.0, {0.1, -0.2, 0.3, -0.04, 0.05, 0.06, -0.07, 0.08},
                                     2);
    }
    s.points[2].channels[6].fault = cal::ChannelFault::OpenChannel;
    const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
    ASSERT_TRUE(records::WriteCertificatePdf(pdf, s).ok());
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(Folded(QStringLiteral("六、校准前结果（示值 − 参考，单位 ℃）"))));
    EXPECT_TRUE(
        HasRow(text, QStringLiteral("通道"),
               {QStringLiteral("参考 -10.000"), QStringLiteral("参考 10.000"), QStringLiteral("参考 30.000"),
                QStringLiteral("参考 50.000"), QStringLiteral("参考 70.000"), QStringLiteral("判定")}));
    EXPECT_TRUE(HasRow(text, QStringLiteral("CH7"),
                       {QStringLiteral("-0.070"), QStringLiteral("-0.070"), QStringLiteral("开路"),
                        QStringLiteral("-0.070"), QStringLiteral("-0.070"), QStringLiteral("未判定")}));
    EXPECT_TRUE(HasRow(text, QStringLiteral("CH8"), QStringList(5, QStringLiteral("+0.080"))));
}

// As left at every point: the method says so and gives the adjustment limit, the as-left results list
// each as-left point, and the channel the limit kept is named with its decision as found; in both
// languages.
TEST(Certificate, AsLeftAtEachPointAndTheChannelsTheAdjustmentLimitKeptAreStated) {
    cal::Session s = recordstest::FinishedTwoPoint("S-7");
    s.setup.asLeft = cal::AsLeftAt::All;
    s.setup.adjustLimitC = 0.02;
    (*s.proposal)[3].fault = cal::ChannelFault::WithinAdjustLimit;
    (*s.proposal)[3].proposed = (*s.proposal)[3].asFound;
    cal::Point cold = s.points.back();
    cold.referenceC = 0.01;
    s.points.push_back(cold);
    const struct {
        records::CertificateLanguage language;
        QStringList words;
        QString asLeftHead;
    } cases[] = {
        {records::CertificateLanguage::Chinese,
         {"在每个校准点", "±0.020 ℃", "CH4 的校准前误差均在调整限 ±0.020 ℃ 内，未调整", "在调整限内"},
         "七、校准后结果"},
        {records::CertificateLanguage::English,
         {"at every point", "Adjustment",
          "CH4: every as-found error within the adjustment limit of ±0.020 °C, not adjusted"},
         "7. Results as left"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
        records::CertificateOptions options;
        options.language = c.language;
        ASSERT_TRUE(records::WriteCertificatePdf(pdf, s, options).ok());
        const QString text = PdfText(pdf);
        for (const QString& word : c.words) EXPECT_TRUE(text.contains(Folded(word))) << word.toStdString();
        // Both as-left points in the as-left table, after its heading.
        const QString left = text.mid(text.indexOf(Folded(c.asLeftHead)));
        EXPECT_TRUE(left.contains(QStringLiteral("25.003"))) << left.left(400).toStdString();
        EXPECT_TRUE(left.contains(QStringLiteral("0.010"))) << left.left(400).toStdString();
    }
}

// A QCoreApplication has no fonts: the certificate is refused, told, and leaves no file; the application
// a program without a window makes for it writes it with no display at all. Each runs in a program of its
// own, since this one already has its QGuiApplication.
TEST(Certificate, NeedsAGuiApplicationWhichNeedsNoDisplay) {
    const struct {
        const char* mode;
        bool written;
    } cases[] = {
        {"--certificate-under-core-app", false},
        {"--certificate-application", true},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(c.mode), pdf});
        ASSERT_TRUE(p.waitForFinished(30000)) << c.mode;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.mode << " aborted";
        EXPECT_EQ(p.exitCode(), 0) << c.mode << ": " << p.readAll().toStdString();
        EXPECT_EQ(QFileInfo::exists(pdf), c.written) << c.mode;
    }
}

TEST(Certificate, TheRawReadingsAreOneRowPerReadingPerChosenChannel) {
    cal::Session s = recordstest::FinishedTwoPoint("S,\"7\"");  // an id that needs quoting
    const QString csv = records::RawReadingsCsv(s);
    QStringList lines = csv.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.takeLast(), QString()) << "every row ends in CR LF";
    EXPECT_FALSE(csv.contains(QRegularExpression(QStringLiteral("[^\\r]\\n"))));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0],
              QStringLiteral("session,hardware_id,point,phase,reference_c,sample,time,seconds,channel,"
                             "temperature_c,resistance_ohm,fault"));
    EXPECT_EQ(lines.size(), 1 + 3 * 3 * 4) << "3 points of 3 readings of 4 chosen channels";
    const QString time = records::LocalIsoTime(s.points[0].samples[1].wallMs);  // as the logs write it
    const cal::ChannelSample& ch2 = s.points[0].samples[1].channels[1];
    EXPECT_EQ(lines[4 + 2], QStringLiteral("\"S,\"\"7\"\"\",305419896,1,as-found,0.012,2,%1,101.25,2,%2,%3,")
                                .arg(time, QString::number(ch2.temperatureC, 'f', 3),
                                     QString::number(ch2.resistanceOhm, 'f', 6)));
    EXPECT_TRUE(lines[4 + 3].endsWith(QLatin1String(",101.25,3,,,error-marker")))
        << lines[4 + 3].toStdString();
    EXPECT_TRUE(lines.last().startsWith(QLatin1String("\"S,\"\"7\"\"\",305419896,3,as-left,25.003,3,")));
}

// A spreadsheet opening the readings runs nothing: the texts of the record that look like formulas get an
// apostrophe, the numbers (a negative reading too) stay numbers.
TEST(Certificate, TheRawReadingsHoldNoFormulas) {
    const cal::Session s = recordstest::FinishedTwoPoint("=HYPERLINK(\"http://x\",\"y\")", "@SUM(A1:A9)");
    const QStringList lines = records::RawReadingsCsv(s).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 1);
    bool negative = false;
    for (const QString& line : lines.mid(1)) {
        ASSERT_TRUE(
            line.startsWith(QLatin1String("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",'@SUM(A1:A9),")))
            << line.toStdString();
        negative = negative || line.contains(QRegularExpression(QStringLiteral(",-0\\.\\d+,")));
        EXPECT_FALSE(line.contains(QLatin1String(",'-"))) << line.toStdString();
    }
    EXPECT_TRUE(negative) << "the sample has a reading below zero, written as a number";
}

// A reference or a name that holds direction controls prints in the order it is stored, the controls
// shown: "\u202DPRT\u202E#A12" must not read "PRT21A#" on the certificate.
TEST(Certificate, DirectionControlsAreShownNotObeyed) {
    QTemporaryDir dir;
    cal::Session s = recordstest::FinishedTwoPoint("S-\u202E1-2");
    s.setup.referenceId = "\u202DPRT\u202E#A12";
    s.setup.technician = "\u2067张伟\u2069";
    s.identity.hardwareId = "\u202E12345";
    s.notes = {"note \u202Bab\u202C\u2066cd\u2069\u200E"};
    const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
    ASSERT_TRUE(records::WriteCertificatePdf(pdf, s).ok());
    const QString text = PdfText(pdf);
    // The reference's column is narrow: its "#A12" may go to the next line.
    for (const char* shown : {"<U+202D>PRT<U+202E>", "#A12", "<U+2067>张伟<U+2069>", "<U+202E>12345",
                              "S-<U+202E>1-2", "note <U+202B>ab<U+202C><U+2066>cd<U+2069><U+200E>"})
        EXPECT_TRUE(text.contains(Folded(QString::fromUtf8(shown)))) << shown << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("21A#")));
    for (const char16_t control : {u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\u2066',
                                   u'\u2067', u'\u2068', u'\u2069', u'\u200E', u'\u200F'})
        EXPECT_FALSE(text.contains(QChar(control))) << int(control);
    // The readings file shows them the same way.
    const QString csv = records::RawReadingsCsv(s);
    EXPECT_TRUE(csv.contains(QStringLiteral("\r\nS-<U+202E>1-2,<U+202E>12345,1,")))
        << csv.left(300).toStdString();
}

// Neither file is left in part: an unwritable folder and a full disk are told, and a file already there
// stays as it was.
TEST(Certificate, AReportThatCannotBeWrittenLeavesNothing) {
    const cal::Session s = recordstest::FinishedTwoPoint();
    using Writer = std::function<records::Status(const QString&)>;
    const struct {
        const char* what;
        Writer write;
    } writers[] = {
        {"PDF", [&](const QString& p) { return records::WriteCertificatePdf(p, s); }},
        {"CSV", [&](const QString& p) { return records::WriteRawReadingsCsv(p, s); }},
    };
    for (const auto& w : writers) {
        QTemporaryDir dir;
        QFile plain(dir.filePath(QStringLiteral("plain")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.write("a file, not a folder");
        plain.close();
        const QString under = dir.filePath(QStringLiteral("plain/report"));
        const records::Status unwritable = w.write(under);
        EXPECT_EQ(unwritable.problem, Problem::CannotOpen) << w.what;
        EXPECT_TRUE(unwritable.message.contains(under)) << w.what << ": " << unwritable.message.toStdString();

        const QString path = dir.filePath(QStringLiteral("report"));
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the previous report");
        old.close();
        records::Status full;
        {
            const FullDisk disk(2048);
            full = w.write(path);
        }
        EXPECT_EQ(full.problem, Problem::WriteFailed) << w.what;
        EXPECT_TRUE(full.message.contains(path)) << w.what << ": " << full.message.toStdString();
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("the previous report")) << w.what;
        EXPECT_EQ(FilesIn(dir.path()), (QStringList{QStringLiteral("plain"), QStringLiteral("report")}))
            << w.what;
    }
}

}  // namespace
