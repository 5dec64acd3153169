/*
 * Renders a calibration session as a bilingual certificate and its raw readings as CSV.
 * CertificateHtml turns the session and the options into one HTML text, section by section, with
 * small helpers that word, format and escape the values. WriteCertificatePdf lays that text out
 * with Qt's rich text engine, moves headings off page ends and paints each page with its head,
 * foot and draft mark. Laying out fonts needs a QGuiApplication, so a program without one calls
 * MakeCertificateApplication first; the HTML and the CSV are built as plain strings. The session
 * is only read throughout.
 */
#include "records/certificate.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "calibration/uncertainty.h"
#include "modbus/version.h"
#include "records/due.h"
#include "records/fault_words.h"
#include "records/local_time.h"
#include "records/names.h"
#include "records/whole_file.h"
#include "transmitter/csv_cell.h"
#include "transmitter/device_lists.h"

namespace records {

namespace {

// Faces whose character map gives every glyph a single ideograph first (see CertificateFontFamily),
// then the window's order: Song (serif) faces, then sans faces that carry simplified Chinese.
const char* const kFamilies[] = {
    "WenQuanYi Micro Hei", "Droid Sans Fallback", "宋体",           "SimSun",
    "Noto Serif CJK SC",   "Source Han Serif SC", "AR PL UMing CN", "Noto Sans CJK SC",
    "Source Han Sans SC",  "WenQuanYi Zen Hei",
};

// Latin letters and digits are set in a Latin serif before the CJK face: Qt's PDF text of a CJK
// OpenType face loses the digits and letters after a Latin run (a reader or pdftotext sees "CH" for
// "CH1"), while the page looks the same.
const char* const kLatinFamilies[] = {"Noto Serif", "DejaVu Serif", "Liberation Serif", "Nimbus Roman"};

// Builds the family list in the order Qt tries it: the first installed Latin serif, then the CJK
// face for the glyphs the first one lacks. A family that is not installed is left out, and with
// neither found the list is empty and the choice is Qt's.
QFont CertificateFont(double points) {
    QStringList families;
    const QStringList installed = QFontDatabase::families();
    for (const char* name : kLatinFamilies) {
        if (installed.contains(QLatin1String(name), Qt::CaseInsensitive)) {
            families << QLatin1String(name);
            break;
        }
    }
    const QString cjk = CertificateFontFamily();
    if (!cjk.isEmpty()) families << cjk;
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(points);
    // No ligatures: the text layer would give "ﬁ" (U+FB01) for "fi", and "Certificate" would not be
    // found in a search.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// Every text of the record passes here on its way into the certificate.
QString Shown(const std::string& text) {
    return QString::fromStdString(ktr::VisibleText(text));
}

// The certificate's words in its own language: every text below is given in both.
class Words {
  public:
    explicit Words(CertificateLanguage language) : m_en(language == CertificateLanguage::English) {}
    bool en() const { return m_en; }
    // Both texts must carry the same %n markers, because the caller fills whichever comes back
    // with one and the same chain of arg calls.
    QString operator()(const char* zh, const char* en) const {
        return m_en ? QString::fromUtf8(en) : QString::fromUtf8(zh);
    }

  private:
    bool m_en;
};

// For session text that goes into HTML. VisibleText comes first and the escaping last, so that
// markup characters in the final text, such as < or &, are shown and not read as tags.
QString Esc(const std::string& text) {
    return Shown(text).toHtmlEscaped();
}

// A value that was never measured or cannot be computed arrives as NaN or infinity, and prints as
// a dash instead of "nan".
QString Fixed(double v, int decimals) {
    if (!std::isfinite(v)) return QStringLiteral("—");
    return QString::number(v, 'f', decimals);
}

// Writes the plus sign that an error or an offset needs: 0.25 with 2 decimals gives +0.25.
// Negative zero passes v >= 0 although its text may start with a minus, so the text is tested too
// and "+-0.00" cannot appear.
QString Signed(double v, int decimals) {
    if (!std::isfinite(v)) return QStringLiteral("—");
    const QString text = QString::number(v, 'f', decimals);
    return v >= 0 && !text.startsWith(QLatin1Char('-')) ? QLatin1Char('+') + text : text;
}

// A time of 0 or below means that the event has not happened, as with finishedMs of an unfinished
// session, and prints as a dash.
QString When(std::int64_t ms) {
    if (ms <= 0) return QStringLiteral("—");
    return LocalIsoTime(ms);
}

// The calendar day in the local time zone of the machine that makes the certificate.
// CertificateHtml also compares two of these texts to learn whether a calibration ran over more
// than one day.
QString Day(std::int64_t ms) {
    if (ms <= 0) return QStringLiteral("—");
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd"));
}

// The switch has no default, so a compiler can warn when a procedure is added without its words.
// The empty text at the end is for a value outside the enumeration.
QString ProcedureText(const Words& w, cal::Procedure p) {
    switch (p) {
        case cal::Procedure::CheckOnly:
            return w("仅核查（不写入）", "check only (nothing written)");
        case cal::Procedure::Offset:
            return w("单点校准（偏移值）", "one-point calibration (offsets)");
        case cal::Procedure::TwoPoint:
            return w("两点校准（B值和偏移值）", "two-point calibration (B values and offsets)");
        case cal::Procedure::Multi:
            return w("多点校准（B值和偏移值，最小二乘）",
                     "multi-point calibration (B values and offsets, least squares)");
    }
    return QString();
}

QString StateText(const Words& w, cal::SessionState s) {
    switch (s) {
        case cal::SessionState::Started:
            return w("已开始", "started");
        case cal::SessionState::Measuring:
            return w("测量中", "measuring");
        case cal::SessionState::Solved:
            return w("已计算，未写入", "solved, not written");
        case cal::SessionState::Applied:
            return w("已写入，未复测", "written, not measured as left");
        case cal::SessionState::Finished:
            return w("已完成", "finished");
        case cal::SessionState::Restored:
            return w("已恢复原设置", "restored to the as-found settings");
        case cal::SessionState::Interrupted:
            return w("已中断", "interrupted");
    }
    return QString();
}

// The words and the text colour of a decision. The colour points to a string literal, so it
// outlives the struct.
struct DecisionLook {
    QString text;
    const char* color;
};

DecisionLook DecisionOf(const Words& w, cal::Decision d) {
    switch (d) {
        case cal::Decision::Pass:
            return {w("合格", "pass"), "#006400"};
        case cal::Decision::Fail:
            return {w("不合格", "fail"), "#b00000"};
        case cal::Decision::Indeterminate:
            return {w("不确定", "indeterminate"), "#a05a00"};
        case cal::Decision::ConditionalPass:
            return {w("有条件合格", "conditional pass"), "#4a7000"};
        case cal::Decision::ConditionalFail:
            return {w("有条件不合格", "conditional fail"), "#b04000"};
        // Shares the return below with values outside the enumeration: whatever is not a known
        // decision is shown as not decided, never as a pass.
        case cal::Decision::NotDecided:
            break;
    }
    return {w("未判定", "not decided"), "#555555"};
}

// The certificate is never translated by the window's translator: the Chinese words as the window's
// table holds them, the English ones here.
QString FaultText(const Words& w, cal::ChannelFault f) {
    if (!w.en()) return QString::fromUtf8(FaultWords(f));
    switch (f) {
        case cal::ChannelFault::None:
            return QString();
        case cal::ChannelFault::NotChosen:
            return QStringLiteral("not chosen");
        case cal::ChannelFault::ErrorMarker:
            return QStringLiteral("reads the error marker");
        case cal::ChannelFault::OpenChannel:
            return QStringLiteral("open channel (no thermistor)");
        case cal::ChannelFault::NoReading:
            return QStringLiteral("no good reading");
        case cal::ChannelFault::TooFewPoints:
            return QStringLiteral("too few points");
        case cal::ChannelFault::NoSolution:
            return QStringLiteral("no solution (no B value exists)");
        case cal::ChannelFault::BOutOfRange:
            return QStringLiteral("B value beyond its register");
        case cal::ChannelFault::OffsetOutOfRange:
            return QStringLiteral("offset beyond -10.00 to +10.00");
        case cal::ChannelFault::NotWritten:
            return QStringLiteral("write not confirmed");
        case cal::ChannelFault::WithinAdjustLimit:
            return QStringLiteral("within the adjustment limit, not adjusted");
    }
    return QString();
}

// Words the line settings from the codes the session holds. A parity or stop bit code that the
// device lists do not know is shown as its number, so the row still tells what was read.
QString LineText(const Words& w, const cal::Identity& id) {
    QString parity = w("校验 %1", "parity %1").arg(id.parityCode);
    if (const auto p = ktr::ParityOfCode(id.parityCode)) {
        parity = *p == ktr::DeviceParity::None  ? w("无校验", "no parity")
                 : *p == ktr::DeviceParity::Odd ? w("奇校验", "odd parity")
                                                : w("偶校验", "even parity");
    }
    const auto stop = ktr::StopTextOfCode(id.stopBitsCode);
    // The first arg fills %1 with the rate; the second takes two texts at once and fills %2 and %3
    // in one pass.
    return w("%1 bit/s，%2，停止位 %3", "%1 bit/s, %2, %3 stop bit(s)")
        .arg(id.baud)
        .arg(parity, stop ? QString::fromStdString(*stop) : QString::number(id.stopBitsCode));
}

// The procedure's notes, which it keeps in English, in the certificate's language: each kind of note
// by its pattern. What the technician typed (a reason) is given as typed; a note of no known kind is
// given as it stands.
struct NotePattern {
    const char* pattern;
    const char* zh;  // %1.. the pattern's captures, in order
};
// Tried from the top, and the first match wins. The entry for all channels must stay before the
// one with (.+), which would match "the channels" as well and leave those English words in the
// Chinese line. The patterns are anchored at both ends and follow the English wording exactly: a
// note whose wording changes matches nothing here and is shown in English.
const NotePattern kNotePatterns[] = {
    {R"(^override: point (\d+) \(([-0-9.]+) degC\) averaged on the technician's word before the channels were stable$)",
     "人工确认：第 %1 点（%2 ℃）在各通道稳定前按校准员确认开始平均"},
    {R"(^override: point (\d+) \(([-0-9.]+) degC\) averaged on the technician's word before (.+) were stable$)",
     "人工确认：第 %1 点（%2 ℃）在 %3 稳定前按校准员确认开始平均"},
    {R"(^retake: point (\d+) \(([-0-9.]+) degC\) measured again: (.*)$)",
     "重测：第 %1 点（%2 ℃）已重新测量，原因：%3"},
    {R"(^delete: point (\d+) \(([-0-9.]+) degC\) deleted: (.*)$)", "删除：第 %1 点（%2 ℃）已删除，原因：%3"},
    {R"(^plausibility: point (\d+) \(([-0-9.]+) degC\) kept on the technician's word: the chosen channels' mean was ([-0-9.]+) degC$)",
     "合理性：第 %1 点（%2 ℃）与所选通道平均值 %3 ℃ 相差较大，按校准员确认保留"},
    {R"(^model: (CH\d) does not follow the B equation \(R25 from its points: (.*) ohm\); its offset alone is corrected$)",
     "模型：%1 的读数不符合B值方程（各点推得 R25：%2 Ω），仅校正偏移值"},
    {R"(^restore: (.+) did not read back as found$)", "恢复：%1 回读值与校准前不符"},
    {R"(^restore: the as-found offsets and B values are back$)", "恢复：已写回校准前的偏移值和B值"},
    {R"(^interrupted: by the technician$)", "中断：校准员中断"},
    {R"(^interrupted: the unit stopped answering$)", "中断：设备停止应答"},
    {R"(^interrupted: closed before the end$)", "中断：程序在完成前关闭"},
    {R"(^interrupted: by the technician, point (\d+) \(([-0-9.]+) degC\) dropped$)",
     "中断：校准员中断，第 %1 点（%2 ℃）作废"},
    {R"(^interrupted: the unit stopped answering, point (\d+) \(([-0-9.]+) degC\) dropped$)",
     "中断：设备停止应答，第 %1 点（%2 ℃）作废"},
    {R"(^interrupted: closed before the end, point (\d+) \(([-0-9.]+) degC\) dropped$)",
     "中断：程序在完成前关闭，第 %1 点（%2 ℃）作废"},
    {R"(^resumed$)", "继续"},
};

}  // namespace

// Gives one note in the certificate's language. English needs no pattern, just the degree sign for
// "degC". For Chinese the first matching pattern supplies the sentence and its captures the
// figures. The argument must be the note as the session stores it, neither escaped nor reworded,
// or the patterns miss it.
QString CertificateNote(const std::string& note, CertificateLanguage language) {
    const QString text = QString::fromStdString(note);
    if (language == CertificateLanguage::English) {
        QString en = text;
        return en.replace(QStringLiteral(" degC"), QStringLiteral(" °C"));
    }
    for (const NotePattern& p : kNotePatterns) {
        const QRegularExpressionMatch m = QRegularExpression(QString::fromUtf8(p.pattern)).match(text);
        if (!m.hasMatch()) continue;
        QString zh = QString::fromUtf8(p.zh);
        // Each arg fills the lowest marker left, so the captures go in by number. In the retake
        // and delete notes the typed reason is the last capture: a "%1" inside it is not filled,
        // because no arg follows. A pattern without captures skips the loop.
        for (int i = 1; i <= m.lastCapturedIndex(); ++i) {
            QString part = m.captured(i);
            // Channel lists get the Chinese enumeration comma: "CH1, CH2" becomes "CH1、CH2".
            zh = zh.arg(part.replace(QStringLiteral(", CH"), QStringLiteral("、CH")));
        }
        return zh;
    }
    return text;
}

namespace {

// Returns positions in s.points rather than copies, in the order the points were taken, so that
// the caller can reach a point's reference and channels through the session.
std::vector<int> PointsOf(const cal::Session& s, cal::Phase phase) {
    std::vector<int> list;
    for (int i = 0; i < int(s.points.size()); ++i) {
        if (s.points[i].phase == phase) list.push_back(i);
    }
    return list;
}

// Opens a table. Whoever appends it also appends the closing tag, since Row4 and the other helpers
// write nothing but rows and cells.
constexpr char kTable[] =
    "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
    "style=\"border-collapse: collapse; border-color: #444444;\">";
// A head row repeats at the top of the next page when its table runs over.
constexpr char kHead[] = "<thead><tr style=\"background-color: #e6e6e6;\">";
// kHead has opened the row as well, so just the th cells belong between the two.
constexpr char kHeadEnd[] = "</tr></thead>";

// The width of 18 % goes with the 32 % of the values in Row4: two labels and two values make 100
// %, which lines up the columns of the tables built from such rows.
QString Label(const QString& label) {
    return QStringLiteral("<td width=\"18%\" style=\"background-color: #f2f2f2;\">%1</td>").arg(label);
}

// Two labelled values side by side; a second label left empty gives the first value the whole row.
QString Row4(const QString& label1, const QString& value1, const QString& label2 = QString(),
             const QString& value2 = QString()) {
    if (label2.isEmpty())
        return QStringLiteral("<tr>%1<td colspan=\"3\">%2</td></tr>").arg(Label(label1), value1);
    // All four texts go in through one arg call, which fills the markers in a single pass: a
    // customer or technician name that contains "%3" stays as it is. Chained calls would fill it
    // with the next value. The values are inserted as HTML, so free text has to come through Esc.
    return QStringLiteral("<tr>%1<td width=\"32%\">%2</td>%3<td width=\"32%\">%4</td></tr>")
        .arg(Label(label1), value1, Label(label2), value2);
}

// Level 3 is what KeepHeadingsWithTheirTables looks for. A section heading at another level would
// not be kept with its table.
QString Heading(const QString& text) {
    return QStringLiteral("<h3>%1</h3>").arg(text);
}

// Per chosen channel: the error at each point of one phase with its expanded uncertainty, and the
// channel's decision. Up to two points the reading stands beside each error; with more, the error and U
// alone keep the table on the page (the readings are in the points' CSV).
QString ErrorTable(const Words& w, const cal::Session& s, cal::Phase phase,
                   const std::array<cal::Decision, cal::kChannels>& d) {
    const std::vector<int> points = PointsOf(s, phase);
    // Leaving here also protects the column widths below, which divide by the number of points.
    if (points.empty()) return QStringLiteral("<p>%1</p>").arg(w("（无测量点）", "(no point)"));
    const bool readings = points.size() <= 2;
    // A template for one figure. arg returns a new string and leaves this one unchanged, so it
    // serves for every cell.
    const QString number = QStringLiteral("<td align=\"right\" style=\"white-space: nowrap;\">%1</td>");
    const int perPoint = readings ? 3 : 1;
    // Two points give 6 columns of 13 % each, which is 80 / 6 rounded down; five points give 5
    // columns of 16 %. The decision column later takes what the rounding leaves: 14 % in the first
    // case, 12 % in the second.
    const int columns = perPoint * int(points.size());
    // The channel and decision columns take what they need; the points share the rest evenly.
    const int share = (100 - 8 - 12) / columns;
    QString html = QLatin1String(kTable) + QLatin1String(kHead) +
                   QStringLiteral("<th width=\"8%\">%1</th>").arg(w("通道", "Channel"));
    for (int p : points) {
        const QString reference = Fixed(s.points[p].referenceC, 3);
        // In "%2%" the marker is %2 and the second percent sign is literal. arg(share) replaces
        // each place where %2 stands, so one call sets the widths of all three columns. The texts
        // come last, for %3 onwards.
        html += readings ? QStringLiteral(
                               "<th width=\"%2%\">%3 %1<br/>%4</th><th width=\"%2%\">%5</th>"
                               "<th width=\"%2%\">U (k=2)</th>")
                               .arg(reference)
                               .arg(share)
                               .arg(w("参考", "Reference"), w("示值", "Reading"), w("误差", "Error"))
                         : QStringLiteral("<th width=\"%2%\">%3 %1<br/>%4 / U</th>")
                               .arg(reference)
                               .arg(share)
                               .arg(w("参考", "Ref."), w("误差", "Error"));
    }
    html += QStringLiteral("<th width=\"%1%\">%2</th>")
                .arg(100 - 8 - share * columns)
                .arg(w("判定", "Decision")) +
            QLatin1String(kHeadEnd);
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        if (!s.setup.channels[ch]) continue;
        html += QStringLiteral("<tr><td align=\"center\">CH%1</td>").arg(ch + 1);
        for (int p : points) {
            const cal::Point& pt = s.points[p];
            const cal::ChannelPoint& c = pt.channels[ch];
            // A point without a usable mean gets its reason in place of figures. If the channel
            // has no fault of its own but no readings or no finite mean, the reason is NoReading.
            // The cell spans as many columns as the figures would, which keeps the rest of the row
            // under its heads.
            if (c.fault != cal::ChannelFault::None || c.count <= 0 || !std::isfinite(c.meanC)) {
                const cal::ChannelFault why =
                    c.fault != cal::ChannelFault::None ? c.fault : cal::ChannelFault::NoReading;
                html += QStringLiteral("<td align=\"center\" colspan=\"%1\">%2</td>")
                            .arg(perPoint)
                            .arg(FaultText(w, why));
                continue;
            }
            // The uncertainty is worked out anew for this point and channel, since it depends on
            // the readings taken there and not just on the setup.
            const double u = cal::PointBudget(s.setup, pt, ch).expandedC;
            // The error is the reading less the reference: a mean of 25.120 against 25.000 shows
            // +0.120. With three points or more, the error and U share one cell, one above the
            // other.
            if (readings) {
                html += number.arg(Fixed(c.meanC, 3)) + number.arg(Signed(c.meanC - pt.referenceC, 3)) +
                        number.arg(Fixed(u, 3));
            } else {
                html +=
                    number.arg(Signed(c.meanC - pt.referenceC, 3) + QStringLiteral("<br/>") + Fixed(u, 3));
            }
        }
        // The decision comes from the caller and is not derived from the figures in the row, so
        // the caller must pass the decisions of the same phase as the points.
        const DecisionLook look = DecisionOf(w, d[ch]);
        html += QStringLiteral("<td align=\"center\" style=\"color: %1;\"><b>%2</b></td></tr>")
                    .arg(QLatin1String(look.color), look.text);
    }
    return html + QStringLiteral("</table>");
}

QString RuleText(const Words& w, cal::DecisionRule rule) {
    switch (rule) {
        case cal::DecisionRule::Simple:
            return w(
                "简单接受规则：|误差| ≤ 允差 T 判为合格，否则判为不合格；判定不计入测量不确定度。",
                "Simple acceptance: a channel passes when |error| ≤ the tolerance T and fails otherwise; "
                "the measurement uncertainty is not taken into account.");
        case cal::DecisionRule::GuardBand:
            return w(
                "保护带规则（ILAC-G8，保护带 w = U）：|误差| ≤ T − U 判为合格；|误差| &gt; T + U 判为不合格；"
                "其间判为不确定。",
                "Guard band (ILAC-G8, guard band w = U): pass when |error| ≤ T − U, fail when |error| &gt; "
                "T + U, indeterminate between.");
        case cal::DecisionRule::NonBinary:
            return w(
                "非二元规则（ILAC-G8）：|误差| ≤ T − U 判为合格；T − U &lt; |误差| ≤ T 判为有条件合格；"
                "T &lt; |误差| ≤ T + U 判为有条件不合格；|误差| &gt; T + U 判为不合格。",
                "Non-binary (ILAC-G8): pass when |error| ≤ T − U; conditional pass when T − U &lt; |error| "
                "≤ T; conditional fail when T &lt; |error| ≤ T + U; fail when |error| &gt; T + U.");
    }
    return QString();
}

// The lowest TUR over the chosen channels' points: what the decisions rest on at worst.
double LowestTur(const cal::Session& s) {
    // NaN stands for "none yet". If no point gives a finite ratio it is also the result, and Fixed
    // then prints a dash. Points of both phases are counted.
    double lowest = std::nan("");
    for (const cal::Point& p : s.points)
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            if (!s.setup.channels[ch]) continue;
            const double tur =
                cal::TestUncertaintyRatio(s.setup.toleranceC, cal::PointBudget(s.setup, p, ch).expandedC);
            // Written as a negated >= because a comparison with NaN is false: the first finite
            // ratio is therefore taken, and after it just a smaller one.
            if (std::isfinite(tur) && !(tur >= lowest)) lowest = tur;
        }
    return lowest;
}

// A section's heading stays on the page of what follows it: when its table's first two rows (its head
// and a first line) or its first two lines would start the next page, the heading starts it too.
void KeepHeadingsWithTheirTables(QTextDocument& doc, double pageHeight) {
    // Works on positions, so the document must already have its page size and its content. For
    // each section heading it measures how far the first two rows after it reach and compares that
    // page with the heading's own.
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() != 3) continue;
        const int page = int(layout->blockBoundingRect(block).top() / pageHeight);
        // No block's top is at -1, so the first block after the heading always starts row 1.
        double lastTop = -1;
        double bottom = 0;
        int rows = 0;
        // The scan ends at the next heading of any level, which keeps a short section from being
        // measured with the content of the one after it.
        for (QTextBlock next = block.next(); next.isValid() && next.blockFormat().headingLevel() == 0;
             next = next.next()) {
            const QRectF r = layout->blockBoundingRect(next);
            // Blocks with the same top are counted as one row, so a head with six cells counts
            // once. The third distinct top ends the scan before its bottom is added.
            if (r.top() != lastTop && ++rows > 2) break;  // a cell of the same row shares the row's top
            lastTop = r.top();
            bottom = std::max(bottom, r.bottom());
        }
        // With a page height of 1000, a heading at 930 whose second row ends at 1040 lies on page
        // 0 and its rows on page 1, so it gets a break. If the second row ends at 990, nothing
        // changes.
        if (int(bottom / pageHeight) == page) continue;
        QTextCursor cursor(block);
        // Starts from the block's own format, so that the heading level and the spacing survive
        // the change.
        QTextBlockFormat format = block.blockFormat();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        cursor.setBlockFormat(format);
    }
}

// The English name falls back to the main one when it is not given. Without a main name the result
// is empty even if an English one exists, in step with the certificate's head, which then says
// that no laboratory profile was given.
QString LabName(const Words& w, const LabProfile& lab) {
    if (lab.name.isEmpty()) return QString();
    return w.en() && !lab.nameEn.isEmpty() ? lab.nameEn : lab.name;
}

}  // namespace

// Accepts exactly "zh" and "en", in lower case. For other names it returns nothing, and the caller
// decides what to do.
std::optional<CertificateLanguage> ParseCertificateLanguage(const std::string& name) {
    if (name == "zh") return CertificateLanguage::Chinese;
    if (name == "en") return CertificateLanguage::English;
    return std::nullopt;
}

// A restored session counts as complete when it has a finish time, that is, when the restoring
// came after a finished calibration. Restored without one, it is a draft like the sessions still
// in progress.
bool CertificateIsDraft(const cal::Session& s) {
    return !(s.state == cal::SessionState::Finished ||
             (s.state == cal::SessionState::Restored && s.finishedMs > 0));
}

// True without an application object and also with a plain QCoreApplication, which has no font
// database: the cast of either gives null.
bool CertificateNeedsGui() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr;
}

// The platform has to be in the environment before the application is constructed, since Qt
// chooses its plugin then; a value already set is respected. argc is taken by reference because Qt
// keeps referring to it: argc and argv must outlive the application, and the caller keeps the
// returned object for as long as it makes certificates.
std::unique_ptr<QGuiApplication> MakeCertificateApplication(int& argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

QString CertificateFontFamily() {
    // Qt's font database must not be asked before a QGuiApplication exists, so the answer is then
    // an empty name.
    if (CertificateNeedsGui()) return QString();
    const QStringList installed = QFontDatabase::families();
    for (const char* name : kFamilies) {
        // Read as UTF-8 because the list holds a Chinese family name; the Latin list is plain
        // ASCII.
        const QString family = QString::fromUtf8(name);
        if (installed.contains(family, Qt::CaseInsensitive)) return family;
    }
    // With none of the preferred faces installed, the first family that supports simplified
    // Chinese is taken. value(0) gives an empty string if there is none, where an index would be
    // out of range.
    const QStringList cjk = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    return cjk.value(0);
}

// Appends the sections in their printed order to one string. Words picks the language of each
// text, Esc or toHtmlEscaped guards the free text, and missing values become a dash or a phrase. A
// draft differs by its red notice, a restored session by section 7 and by the settings table.
// Fonts and pages play no part here, so this runs without a GUI application.
QString CertificateHtml(const cal::Session& s, const CertificateOptions& options) {
    const Words w(options.language);
    const LabProfile& lab = options.lab;
    const bool draft = CertificateIsDraft(s);
    const bool restored = s.state == cal::SessionState::Restored;
    // Without an issue time the present moment is used, so the same session can give another date
    // of issue on another day.
    const std::int64_t issued = options.issuedMs > 0 ? options.issuedMs : QDateTime::currentMSecsSinceEpoch();
    QString html = QStringLiteral("<html><body>");

    // The lab, then the title and the number.
    if (!lab.name.isEmpty()) {
        // The address falls back to the main language by itself, independently of the name: an
        // English name may stand above a Chinese address.
        const QString address = w.en() && !lab.addressEn.isEmpty() ? lab.addressEn : lab.address;
        html += QStringLiteral("<p align=\"center\"><b>%1</b><br/>%2")
                    .arg(LabName(w, lab).toHtmlEscaped(), address.toHtmlEscaped());
        if (!lab.phone.isEmpty())
            html += QStringLiteral("<br/>%1 %2").arg(w("电话", "Phone"), lab.phone.toHtmlEscaped());
        if (!lab.accreditation.isEmpty())
            html += QStringLiteral("<br/>%1 %2")
                        .arg(w("认可编号", "Accreditation"), lab.accreditation.toHtmlEscaped());
        html += QStringLiteral("</p>");
    } else {
        html += QStringLiteral("<p align=\"center\">%1</p>")
                    .arg(w("（未给出实验室信息：cal report --lab FILE）",
                           "(no laboratory profile given: cal report --lab FILE)"));
    }
    html += QStringLiteral("<h1 align=\"center\" style=\"font-size: 20pt;\">%1</h1>")
                .arg(w("校准证书", "Calibration Certificate"));
    if (draft)
        html += QStringLiteral("<p align=\"center\" style=\"color: #b00000; font-size: 14pt;\"><b>%1</b></p>")
                    .arg(w("草稿：校准未完成（%1），不作为证书使用",
                           "DRAFT: the calibration is not finished (%1); "
                           "this is not a certificate")
                             .arg(StateText(w, s.state)));
    html += QStringLiteral("<p align=\"center\">%1<br/>%2%3</p>")
                .arg(w("KTR5160 热敏电阻温度变送器", "KTR5160 NTC thermistor temperature transmitter"),
                     w("证书编号：", "Certificate No.: "), Esc(s.id));

    html += Heading(w("一、被校设备与委托方", "1. Unit calibrated and customer")) + QLatin1String(kTable);
    html += Row4(w("硬件ID", "Hardware ID"), Esc(s.identity.hardwareId), w("站号", "Station"),
                 QString::number(s.identity.station));
    html += Row4(w("通信参数", "Line settings"), LineText(w, s.identity));
    html += Row4(w("委托方", "Customer"),
                 s.setup.customer.empty() ? w("未给出", "not given") : Esc(s.setup.customer));
    html += QStringLiteral("</table>");

    QStringList chosen;
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        if (s.setup.channels[ch]) chosen << QStringLiteral("CH%1").arg(ch + 1);
    }
    html += Heading(w("二、日期、方法与条件", "2. Dates, method and conditions")) + QLatin1String(kTable);
    // The second date appears just when the calibration is finished and ended on another day than
    // it began, as in a run past midnight. Otherwise one date stands alone.
    html += Row4(w("校准日期", "Date of calibration"),
                 Day(s.startedMs) + (s.finishedMs > 0 && Day(s.finishedMs) != Day(s.startedMs)
                                         ? QStringLiteral(" – ") + Day(s.finishedMs)
                                         : QString()),
                 w("签发日期", "Date of issue"), Day(issued));
    // When the unit is due again, counted from the day the calibration finished.
    const QDate nextDue = NextDueDate(s);
    // An invalid date from NextDueDate means that there is nothing to count from yet, and the row
    // says so.
    html += Row4(w("校准间隔", "Interval"), w("%1 天", "%1 days").arg(s.setup.intervalDays),
                 w("下次校准日期", "Next due"),
                 nextDue.isValid() ? nextDue.toString(Qt::ISODate) : w("完成后确定", "set when finished"));
    html += Row4(w("开始时间", "Started"), When(s.startedMs));
    html += Row4(w("完成时间", "Finished"), When(s.finishedMs));
    html += Row4(w("校准方法", "Method"), ProcedureText(w, s.setup.procedure), w("允差", "Tolerance"),
                 QStringLiteral("±%1 ℃").arg(Fixed(s.setup.toleranceC, 3)));
    // arg goes by a marker's number and not by its place in the sentence: the number of samples
    // fills %1 and the window fills %2, although %2 comes first in both texts.
    html +=
        Row4(w("方法说明", "Method statement"),
             w("被校通道与参考器具置于同一恒温介质中；每点待所选通道在 %2 s 窗口内稳定后取 %1 次读数平均，"
               "示值减参考温度为误差。",
               "The channels and the reference are in one medium; at each point, once every chosen channel "
               "is stable over %2 s, %1 readings are averaged; the error is the reading less the reference.")
                 .arg(s.setup.samples)
                 .arg(Fixed(s.setup.windowSeconds, 0)));
    // A check writes nothing to the unit, so it has no as-left measurement or adjustment limit to
    // report. For the other procedures a limit that is not finite means that none was set.
    if (s.setup.procedure != cal::Procedure::CheckOnly)
        html += Row4(w("校准后测量", "Measured as left"),
                     s.setup.asLeft == cal::AsLeftAt::All ? w("在每个校准点", "at every point")
                                                          : w("在一个校准点", "at one point"),
                     w("调整限", "Adjustment limit"),
                     std::isfinite(s.setup.adjustLimitC)
                         ? QStringLiteral("±%1 ℃").arg(Fixed(s.setup.adjustLimitC, 3))
                         : w("未设定（所选通道均调整）", "none (every chosen channel adjusted)"));
    html +=
        Row4(w("校准通道", "Channels"), chosen.isEmpty() ? QStringLiteral("—") : chosen.join(w("、", ", ")),
             w("状态", "State"), StateText(w, s.state));
    const QString notRecorded = w("未记录", "not recorded");
    // Both conditions are optional. NaN marks one that was not entered, so a true 0 ℃ is still
    // printed as a value.
    html += Row4(w("环境温度", "Ambient temperature"),
                 std::isfinite(s.setup.ambientC) ? QStringLiteral("%1 ℃").arg(Fixed(s.setup.ambientC, 1))
                                                 : notRecorded,
                 w("相对湿度", "Relative humidity"),
                 std::isfinite(s.setup.humidityPercent)
                     ? QStringLiteral("%1 %RH").arg(Fixed(s.setup.humidityPercent, 0))
                     : notRecorded);
    html +=
        Row4(w("介质均匀性", "Medium uniformity"), QStringLiteral("±%1 ℃").arg(Fixed(s.setup.uniformityC, 3)),
             w("校准员", "Calibrated by"), Esc(s.setup.technician));
    html += QStringLiteral("</table>");

    // The reference, with its uncertainty, due date and traceability.
    const cal::Setup& ref = s.setup;  // the reference as the register held it at the start
    html += Heading(w("三、参考器具", "3. Reference standards")) + QLatin1String(kTable);
    // The coverage factor is printed beside U because it belongs to the reference's own statement
    // and may differ from the k = 2 of the results.
    QString uncertainty =
        QStringLiteral("%1 ℃ (k = %2)").arg(Fixed(s.setup.uncertaintyC, 3)).arg(s.setup.referenceK);
    // A drift of 0 is left out, and so is NaN, for which the comparison is false.
    if (s.setup.referenceDriftC > 0)
        uncertainty +=
            QStringLiteral("<br/>%1 ±%2 ℃").arg(w("漂移", "drift"), Fixed(s.setup.referenceDriftC, 3));
    // The due date counts just for a registered reference that has one. The overdue remark is
    // added below the date and does not replace it.
    QString due =
        ref.referenceRegistered && !ref.referenceDue.empty() ? Esc(ref.referenceDue) : w("未知", "unknown");
    if (ref.referenceOverdue)
        due += QStringLiteral("<br/><b>%1</b>")
                   .arg(w("已过期，经校准员确认使用", "overdue, used on the technician's word"));
    QString trace;
    // For a reference that is not registered, no claim of traceability is made and the reader is
    // sent to its own certificate. The laboratory's statement is used for registered references
    // alone.
    if (!ref.referenceRegistered) {
        trace = w(
            "该参考器具未在本系统登记；其溯源性见其自身的校准证书。",
            "This reference is not registered here; its traceability is in its own calibration certificate.");
    } else {
        // Unlike the name and the address, the English statement has no fallback to the Chinese
        // one: if it is empty, the standard sentence below is used.
        const QString stated = w.en() ? lab.traceabilityEn : lab.traceability;
        trace = (stated.isEmpty() ? w("经校准，可溯源至国家计量基准",
                                      "Calibrated with traceability to national measurement standards")
                                  : stated.toHtmlEscaped());
        if (!ref.referenceCertificate.empty())
            trace +=
                QStringLiteral("<br/>%1 %2").arg(w("证书", "certificate"), Esc(ref.referenceCertificate));
    }
    html += Row4(w("编号", "ID"), Esc(s.setup.referenceId));
    html += Row4(w("扩展不确定度 U", "Expanded uncertainty U"), uncertainty, w("有效期至", "Due"), due);
    html += Row4(w("溯源", "Traceability"), trace);
    html += QStringLiteral("</table>");

    html += Heading(w("四、校准点", "4. Points")) + QLatin1String(kTable) + QLatin1String(kHead) +
            QStringLiteral("<th>%1</th><th>%2</th><th>%3 ℃</th><th>%4</th><th>%5</th><th>%6</th>")
                .arg(w("序号", "No."), w("阶段", "Phase"), w("参考温度", "Reference"), w("时间", "Time"),
                     w("读数", "Readings"), w("稳定", "Stable")) +
            QLatin1String(kHeadEnd);
    // Points are numbered from 1 across both phases, with the same number that RawReadingsCsv
    // writes, so a row here can be matched with its readings.
    for (int i = 0; i < int(s.points.size()); ++i) {
        const cal::Point& p = s.points[i];
        // A readout's reference shows its own scatter over the point, the medium's stability in U.
        const QString reference = std::isfinite(p.referenceStddevC)
                                      ? Fixed(p.referenceC, 3) + QStringLiteral("<br/>") +
                                            w("标准偏差 ", "s = ") + Fixed(p.referenceStddevC, 4)
                                      : Fixed(p.referenceC, 3);
        // Each arg call takes the lowest markers left: the number fills %1, the three texts %2 to
        // %4, the count %5 and the last text %6. Reordering the calls would move values into the
        // wrong columns.
        html +=
            QStringLiteral(
                "<tr><td align=\"center\">%1</td><td align=\"center\">%2</td><td align=\"right\">%3</td>"
                "<td align=\"center\">%4</td><td align=\"right\">%5</td><td align=\"center\">%6</td></tr>")
                .arg(i + 1)
                .arg(p.phase == cal::Phase::AsFound ? w("校准前", "as found") : w("校准后", "as left"),
                     reference, When(p.takenMs))
                .arg(p.samples.size())
                .arg(p.overridden ? w("人工确认", "on the technician's word") : w("是", "yes"));
    }
    if (s.points.empty())
        html +=
            QStringLiteral("<tr><td colspan=\"6\" align=\"center\">%1</td></tr>").arg(w("（无）", "(none)"));
    html += QStringLiteral("</table>");

    // The rule before the results it decides.
    html += Heading(w("五、判定规则与测量不确定度", "5. Decision rule and measurement uncertainty"));
    html += QStringLiteral("<p>%1</p>").arg(RuleText(w, s.setup.decisionRule));
    const double tur = LowestTur(s);
    // The percent sign in "95 %" has no digit after it, so arg leaves it alone and fills %1 with
    // the ratio. If LowestTur found none, a dash stands there.
    html +=
        QStringLiteral("<p>%1</p>")
            .arg(w("U 为各点的扩展不确定度，包含因子 k = 2（包含概率约 95 %），由参考器具的不确定度（U/k）、"
                   "其漂移、读数重复性（s/√n）、分辨力（0.01 ℃/√12）、介质的稳定性与均匀性按方和根合成。"
                   "最小测试不确定度比 TUR = 允差/U：%1。",
                   "U is each point's expanded uncertainty with a coverage factor k = 2 (about 95 % "
                   "coverage), "
                   "combined in quadrature from the reference's uncertainty (U/k), its drift, the readings' "
                   "repeatability (s/√n), the resolution (0.01 °C/√12), and the medium's stability and "
                   "uniformity. Lowest test uncertainty ratio TUR = tolerance/U: %1.")
                     .arg(Fixed(tur, 1)));

    // Phase and decisions go in as a pair: the as-found points with the as-found decisions here,
    // the as-left ones with theirs in section 7.
    html +=
        Heading(w("六、校准前结果（示值 − 参考，单位 ℃）", "6. Results as found (reading − reference, °C)")) +
        ErrorTable(w, s, cal::Phase::AsFound, s.asFoundDecision);
    if (restored) {
        // The unit holds its as-found settings again: what was measured as left is not its state.
        html +=
            Heading(w("七、校准后结果", "7. Results as left")) +
            QStringLiteral("<p><b>%1</b></p>")
                .arg(
                    w("校准后的设置已撤销，设备已恢复校准前的偏移值和B值：设备现状即上表校准前结果，"
                      "不列出校准后结果。",
                      "The adjustment was undone and the unit holds its as-found offsets and B values again: "
                      "its state is the as-found result above, and no as-left result is given."));
    } else {
        // Without any as-left point, ErrorTable gives a one-line remark here instead of an empty
        // table.
        html += Heading(w("七、校准后结果（示值 − 参考，单位 ℃）",
                          "7. Results as left (reading − reference, °C)")) +
                ErrorTable(w, s, cal::Phase::AsLeft, s.asLeftDecision);
        // Channels the adjustment limit kept: as left is as found, and so is their decision.
        QStringList kept;
        // The proposal is optional and is tested before it is read; a session without one adds no
        // paragraph.
        for (int ch = 0; ch < cal::kChannels; ++ch)
            if (s.setup.channels[ch] && s.proposal &&
                (*s.proposal)[ch].fault == cal::ChannelFault::WithinAdjustLimit)
                kept << QStringLiteral("CH%1").arg(ch + 1);
        if (!kept.isEmpty())
            html += QStringLiteral("<p>%1</p>")
                        .arg(w("%1 的校准前误差均在调整限 ±%2 ℃ 内，未调整：其校准后判定即校准前判定。",
                               "%1: every as-found error within the adjustment limit of ±%2 °C, not "
                               "adjusted; the decision as left is the decision as found.")
                                 .arg(kept.join(w("、", ", ")), Fixed(s.setup.adjustLimitC, 3)));
    }

    // The markers %2 to %5 each stand twice in this head, and the single arg call fills both
    // places, so "Offset" and "B value" are given once for the two pairs of columns.
    html +=
        Heading(w("八、设置（校准前 / 校准后）", "8. Settings (as found / as left)")) +
        QLatin1String(kTable) + QLatin1String(kHead) +
        QStringLiteral(
            "<th>%1</th><th>%2 ℃<br/>%3</th><th>%4 K<br/>%3</th><th>%2 ℃<br/>%5</th>"
            "<th>%4 K<br/>%5</th><th>%6 R25 Ω</th><th>%7</th>")
            .arg(w("通道", "Channel"), w("偏移值", "Offset"), w("校准前", "as found"), w("B值", "B value"),
                 w("校准后", "as left"), w("标称电阻", "Nominal"), w("说明", "Note")) +
        QLatin1String(kHeadEnd);
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        if (!s.setup.channels[ch]) continue;
        const cal::ChannelSettings before = s.asFound[ch];
        // The as-left columns show the written settings only while they still hold. If nothing was
        // written, or the unit was restored, they repeat the as-found values.
        const cal::ChannelSettings after = s.written && !restored ? (*s.written)[ch] : before;
        QString nominal = QStringLiteral("—");
        QStringList notes;
        // Before a solution exists there is no proposal: the nominal resistance stays a dash, and
        // the fault and model remarks are skipped.
        if (s.proposal) {
            const cal::ChannelProposal& p = (*s.proposal)[ch];
            // A nominal resistance of 0 or below, or one that is not finite, is not printed as a
            // result.
            if (std::isfinite(p.nominalOhm) && p.nominalOhm > 0) nominal = Fixed(p.nominalOhm, 1);
            if (p.fault != cal::ChannelFault::None) notes << FaultText(w, p.fault);
            if (!p.modelFits)
                notes << w("读数不符合B值方程，仅校偏移值",
                           "readings do not follow the B equation; offset only");
        }
        // Added to the remarks above and not in their place: a channel can show its fault, "not
        // written" and "restored" together, in this order.
        if (!s.written) notes << w("未写入", "not written");
        if (restored) notes << w("已恢复", "restored");
        // Offsets are held in hundredths of a degree: -125 prints as -1.25. The seven values go in
        // by marker order, as in the table of points.
        html += QStringLiteral(
                    "<tr><td align=\"center\">CH%1</td><td align=\"right\">%2</td><td align=\"right\">%3</td>"
                    "<td align=\"right\">%4</td><td align=\"right\">%5</td><td align=\"right\">%6</td>"
                    "<td>%7</td></tr>")
                    .arg(ch + 1)
                    .arg(Signed(before.offsetCenti / 100.0, 2))
                    .arg(before.bKelvin)
                    .arg(Signed(after.offsetCenti / 100.0, 2))
                    .arg(after.bKelvin)
                    .arg(nominal, notes.join(w("；", "; ")));
    }
    html += QStringLiteral("</table>");

    if (!s.notes.empty()) {
        html += Heading(w("九、备注", "9. Notes")) + QStringLiteral("<ol>");
        // The order matters: CertificateNote matches the stored wording, so it runs first, then
        // Shown, and the escaping last. An escape made earlier would alter characters that the
        // patterns have to find.
        for (const auto& n : s.notes)
            html += QStringLiteral("<li>%1</li>")
                        .arg(Shown(CertificateNote(n, options.language).toStdString()).toHtmlEscaped());
        html += QStringLiteral("</ol>");
    }
    // The first sentence names a CSV file beside the certificate. Nothing in here writes it: the
    // caller has to call WriteRawReadingsCsv as well.
    html +=
        QStringLiteral("<p style=\"font-size: 9pt;\">%1</p>")
            .arg(
                w("原始读数见随附 CSV 文件。本证书仅对所校设备有效；未经实验室书面同意，不得部分复制本证书。",
                  "The raw readings are in the CSV file beside this certificate. This certificate applies to "
                  "the unit calibrated only, and shall not be reproduced except in full without the "
                  "laboratory's written approval."));

    // Who calibrated, checked and authorised it.
    html += Heading(w("签字", "Signatures")) + QLatin1String(kTable) + QLatin1String(kHead) +
            QStringLiteral(
                "<th width=\"18%\">%1</th><th width=\"24%\">%2</th><th width=\"36%\">%3</th>"
                "<th width=\"22%\">%4</th>")
                .arg(w("职责", "Role"), w("姓名", "Name"), w("时间", "Time"), w("签名", "Signature")) +
            QLatin1String(kHeadEnd);
    // A non-breaking space gives the empty cells some content, leaving room to sign by hand.
    const QString blank = QStringLiteral("&nbsp;");
    // The technician's time is the end of the calibration, so in an unfinished session it is a
    // dash.
    html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                .arg(w("校准员", "Calibrated by"), Esc(s.setup.technician), When(s.finishedMs), blank);
    html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%2</td><td>%2</td></tr>")
                .arg(w("核验员", "Checked by"), blank);
    // Once signed, the row carries the signer's name, role and time; until then its cells stay
    // blank like those of the checker.
    if (s.signature) {
        html += QStringLiteral("<tr><td>%1</td><td>%2<br/>%3</td><td>%4</td><td>%5</td></tr>")
                    .arg(w("批准人", "Authorised by"), Esc(s.signature->name), Esc(s.signature->role),
                         When(s.signature->signedMs), w("已签发", "signed"));
    } else {
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%2</td><td>%2</td></tr>")
                    .arg(w("批准人", "Authorised by"), blank);
    }
    html += QStringLiteral("</table>");
    html += QStringLiteral("<p align=\"center\"><b>%1</b></p>")
                .arg(w("—— 证书结束 ——", "— End of certificate —"));
    html += QStringLiteral("</body></html>");
    // The degree sign an English reader types, in place of the CJK compatibility sign.
    if (w.en()) html.replace(QStringLiteral("℃"), QStringLiteral("°C"));
    return html;
}

// Draws the certificate inside the callback that WriteWhole is given. The HTML is laid out once as
// a single long document, its page breaks are settled, and then each page is painted through a
// window on it. The result is WriteWhole's status, or NeedsGui if there is no GUI application,
// which is found out before the path is touched.
Status WriteCertificatePdf(const QString& path, const cal::Session& session,
                           const CertificateOptions& options) {
    if (CertificateNeedsGui()) {
        return Status::Fail(Problem::NeedsGui,
                            QStringLiteral("the certificate needs a QGuiApplication for its fonts "
                                           "(the offscreen platform will do)"));
    }
    const Words w(options.language);
    const bool draft = CertificateIsDraft(session);
    return WriteWhole(path, [&](QIODevice& file) {
        // Declared before the document and the painter, which both refer to it, so it is destroyed
        // after them.
        QPdfWriter pdf(&file);
        // The page itself has no margins, so width() and height() cover the whole sheet and the
        // margins are made by the body box below. Layout and resolution are set before any size is
        // read from the writer.
        pdf.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        pdf.setResolution(300);
        pdf.setTitle(w("校准证书 ", "Calibration Certificate ") + Shown(session.id));
        pdf.setCreator(QStringLiteral("ktr5160 ") + QLatin1String(ktr::kToolVersion));

        // The body's box on the page, in the writer's pixels: 18 mm margins, room for the head and foot.
        const double mm = pdf.resolution() / 25.4;
        // At 300 dpi a millimetre is about 11.8 pixels. On A4 the body is 174 mm wide (210 less
        // 36) and 265 mm high (297 less 32).
        const QRectF body(18 * mm, 16 * mm, pdf.width() - 36 * mm, pdf.height() - 32 * mm);

        QTextDocument doc;
        doc.documentLayout()->setPaintDevice(&pdf);  // lay the fonts out at the writer's resolution
        doc.setDefaultFont(CertificateFont(10));
        doc.setHtml(CertificateHtml(session, options));
        // Must come before KeepHeadingsWithTheirTables: without a page size there are no page
        // breaks to measure. Both use the height of the body box, so page numbers computed there
        // agree with the pages drawn below.
        doc.setPageSize(body.size());
        KeepHeadingsWithTheirTables(doc, body.height());
        // A page break set on a block is laid out only as far as the next change: without the whole
        // document laid out again, the page count and the blocks drawn after the break are those of
        // before, and a heading's section falls off the last page.
        doc.markContentsDirty(0, doc.characterCount());

        QPainter painter(&pdf);
        const QFont small = CertificateFont(8);
        QFont mark = CertificateFont(60);
        mark.setBold(true);
        // Counted after the headings have moved, since a new break can add a page; the foot prints
        // this total on each page.
        const int pages = doc.pageCount();
        const QString number = w("证书编号：", "Certificate No.: ") + Shown(session.id) +
                               (draft ? w("（草稿）", " (DRAFT)") : QString());
        const QString lab = LabName(w, options.lab);
        for (int page = 0; page < pages; ++page) {
            // The writer starts on its first page, so a new one is needed just from the second on.
            // Calling it for page 0 would leave a blank sheet in front.
            if (page > 0) pdf.newPage();
            if (draft) {
                // Across the page, under the text: a draft is never taken for a certificate.
                painter.save();
                painter.setFont(mark);
                painter.setPen(QColor(0xe0, 0xb0, 0xb0));
                // The origin moves to the middle of the sheet before the rotation, so the word
                // turns about the page's centre. The rectangle reaches one page width to either
                // side and 40 mm up and down, which leaves the large word uncut. Save and restore
                // keep the turn away from the body text.
                painter.translate(pdf.width() / 2.0, pdf.height() / 2.0);
                painter.rotate(-35);
                painter.drawText(QRectF(-pdf.width(), -40 * mm, 2.0 * pdf.width(), 80 * mm), Qt::AlignCenter,
                                 w("草稿", "DRAFT"));
                painter.restore();
            }
            // The document is one tall column, and page n begins at n times the body height.
            // Shifting up by that amount brings the page's slice to the top of the body box: for
            // page 1, the document's y = body.height() lands on body.top(). The rectangle in
            // drawContents clips away the neighbouring pages.
            painter.save();
            painter.translate(body.left(), body.top() - page * body.height());
            doc.drawContents(&painter, QRectF(0, page * body.height(), body.width(), body.height()));
            painter.restore();
            // After the restore the coordinates are those of the sheet again, so head and foot
            // stand at the same place on each page. They lie in the 16 mm margins: the head from 6
            // to 10 mm plus 2 below the top edge, the foot from 12 to 6 mm above the bottom edge.
            painter.setFont(small);
            painter.setPen(QColor(0x44, 0x44, 0x44));
            // The head and foot of every page: the lab, the number, the page of how many.
            const QRectF header(body.left(), body.top() - 10 * mm, body.width(), 6 * mm);
            if (!lab.isEmpty()) painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, lab);
            painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter, number);
            const QRectF footer(body.left(), body.bottom() + 4 * mm, body.width(), 6 * mm);
            painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, number);
            painter.drawText(footer, Qt::AlignHCenter | Qt::AlignVCenter,
                             QStringLiteral("ktr5160 ") + QLatin1String(ktr::kToolVersion));
            painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                             w("第 %1 页 共 %2 页", "Page %1 of %2").arg(page + 1).arg(pages));
        }
        // Ends the drawing while the writer and the file still exist. The result tells WriteWhole
        // whether the content is good; a painter that could not start on the writer gives false.
        return painter.end();
    });
}

// Writes one row per sample and chosen channel, in the order point, sample, channel. The session's
// id and unit are repeated in each row, so that a row can be read without the others. Column names
// and fault names do not follow the certificate's language.
QString RawReadingsCsv(const cal::Session& s) {
    const QString crlf = QStringLiteral("\r\n");
    const auto cell = [](const std::string& text) { return QString::fromStdString(ktr::CsvField(text)); };
    // Six decimals, trailing zeros dropped: a register's 0.01 degC and 1 ohm show as they were read,
    // an average's arithmetic leaves no 0.08499999999999999.
    const auto number = [](double v) {
        // A value that is not finite leaves its field empty, so a column of figures holds no
        // words.
        if (!std::isfinite(v)) return QString();
        // 25.1 becomes "25.100000" and then "25.1"; 100 becomes "100.000000", then "100." and
        // "100". The decimal point stops the trimming, so the zeros of the whole number stay.
        QString text = QString::number(v, 'f', 6);
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
        // A tiny negative value such as -0.0000001 rounds to "-0.000000" and is trimmed to "-0",
        // which is written as plain 0.
        return text == QLatin1String("-0") ? QStringLiteral("0") : text;
    };
    QString csv = QStringLiteral(
                      "session,hardware_id,point,phase,reference_c,sample,time,seconds,channel,"
                      "temperature_c,resistance_ohm,fault") +
                  crlf;
    const QString id = cell(s.id);
    const QString unit = cell(s.identity.hardwareId);
    for (int p = 0; p < int(s.points.size()); ++p) {
        const cal::Point& pt = s.points[p];
        for (int i = 0; i < int(pt.samples.size()); ++i) {
            const cal::Sample& r = pt.samples[i];
            const QString time = LocalIsoTime(r.wallMs);
            for (int ch = 0; ch < cal::kChannels; ++ch) {
                if (!s.setup.channels[ch]) continue;
                const cal::ChannelSample& c = r.channels[ch];
                // Figures and fault exclude each other: a good sample leaves the fault field
                // empty, a faulty one leaves temperature and resistance empty, so no value of a
                // failed reading gets into an evaluation.
                const bool good = c.fault == cal::ChannelFault::None;
                // The twelve fields must stay in the order of the head line above. Point, sample
                // and channel are counted from 1, as on the certificate.
                csv += QStringList{id,
                                   unit,
                                   QString::number(p + 1),
                                   QString::fromLatin1(PhaseName(pt.phase)),
                                   number(pt.referenceC),
                                   QString::number(i + 1),
                                   time,
                                   number(r.seconds),
                                   QString::number(ch + 1),
                                   good ? number(c.temperatureC) : QString(),
                                   good ? number(c.resistanceOhm) : QString(),
                                   good ? QString() : QString::fromLatin1(FaultName(c.fault))}
                           .join(QLatin1Char(',')) +
                       crlf;
            }
        }
    }
    return csv;
}

// The text is written as UTF-8, with no byte order mark added here. No fonts are involved, so this
// works without a GUI application.
Status WriteRawReadingsCsv(const QString& path, const cal::Session& session) {
    return WriteWhole(path, RawReadingsCsv(session).toUtf8());
}

}  // namespace records
