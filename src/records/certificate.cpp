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
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "modbus/version.h"
#include "records/fault_words.h"
#include "records/local_time.h"
#include "records/names.h"
#include "records/whole_file.h"
#include "transmitter/device_lists.h"

namespace records {

namespace {

// The window's order: Song (serif) faces first, then sans faces that carry simplified Chinese.
const char* const kFamilies[] = {
    "宋体",
    "SimSun",
    "Noto Serif CJK SC",
    "Source Han Serif SC",
    "AR PL UMing CN",
    "Noto Sans CJK SC",
    "Source Han Sans SC",
    "WenQuanYi Zen Hei",
    "Droid Sans Fallback",
};

// Latin letters and digits are set in a Latin serif before the CJK face: Qt's PDF text of a CJK
// OpenType face loses the digits and letters after a Latin run (a reader or pdftotext sees "CH" for
// "CH1"), while the page looks the same.
const char* const kLatinFamilies[] = {"Noto Serif", "DejaVu Serif", "Liberation Serif", "Nimbus Roman"};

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
    return font;
}

QString Esc(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped();
}

QString Fixed(double v, int decimals) {
    if (!std::isfinite(v)) return QStringLiteral("—");
    return QString::number(v, 'f', decimals);
}

QString Signed(double v, int decimals) {
    if (!std::isfinite(v)) return QStringLiteral("—");
    const QString text = QString::number(v, 'f', decimals);
    return v >= 0 && !text.startsWith(QLatin1Char('-')) ? QLatin1Char('+') + text : text;
}

QString When(std::int64_t ms) {
    if (ms <= 0) return QStringLiteral("—");
    return LocalIsoTime(ms);
}

QString ProcedureText(cal::Procedure p) {
    switch (p) {
        case cal::Procedure::CheckOnly:
            return QStringLiteral("仅核查（不写入）");
        case cal::Procedure::Offset:
            return QStringLiteral("单点校准（偏移值）");
        case cal::Procedure::TwoPoint:
            return QStringLiteral("两点校准（B值和偏移值）");
        case cal::Procedure::Multi:
            return QStringLiteral("多点校准（B值和偏移值，最小二乘）");
    }
    return QString();
}

QString StateText(cal::SessionState s) {
    switch (s) {
        case cal::SessionState::Started:
            return QStringLiteral("已开始");
        case cal::SessionState::Measuring:
            return QStringLiteral("测量中");
        case cal::SessionState::Solved:
            return QStringLiteral("已计算，未写入");
        case cal::SessionState::Applied:
            return QStringLiteral("已写入，未复测");
        case cal::SessionState::Finished:
            return QStringLiteral("已完成");
        case cal::SessionState::Restored:
            return QStringLiteral("已恢复原设置");
        case cal::SessionState::Interrupted:
            return QStringLiteral("已中断");
    }
    return QString();
}

struct DecisionLook {
    QString text;
    const char* color;
};

DecisionLook DecisionOf(cal::Decision d) {
    switch (d) {
        case cal::Decision::Pass:
            return {QStringLiteral("合格"), "#006400"};
        case cal::Decision::Fail:
            return {QStringLiteral("不合格"), "#b00000"};
        case cal::Decision::Indeterminate:
            return {QStringLiteral("不确定"), "#a05a00"};
        case cal::Decision::ConditionalPass:
            return {QStringLiteral("有条件合格"), "#4a7000"};
        case cal::Decision::ConditionalFail:
            return {QStringLiteral("有条件不合格"), "#b04000"};
        case cal::Decision::NotDecided:
            break;
    }
    return {QStringLiteral("未判定"), "#555555"};
}

// The certificate is never translated: the words as the table holds them.
QString FaultText(cal::ChannelFault f) {
    return QString::fromUtf8(FaultWords(f));
}

QString LineText(const cal::Identity& id) {
    QString parity = QStringLiteral("校验 %1").arg(id.parityCode);
    if (const auto p = ktr::ParityOfCode(id.parityCode)) {
        parity = *p == ktr::DeviceParity::None  ? QStringLiteral("无校验")
                 : *p == ktr::DeviceParity::Odd ? QStringLiteral("奇校验")
                                                : QStringLiteral("偶校验");
    }
    const auto stop = ktr::StopTextOfCode(id.stopBitsCode);
    return QStringLiteral("%1 bit/s，%2，停止位 %3")
        .arg(id.baud)
        .arg(parity, stop ? QString::fromStdString(*stop) : QString::number(id.stopBitsCode));
}

std::vector<int> PointsOf(const cal::Session& s, cal::Phase phase) {
    std::vector<int> list;
    for (int i = 0; i < int(s.points.size()); ++i) {
        if (s.points[i].phase == phase) list.push_back(i);
    }
    return list;
}

constexpr char kTable[] =
    "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
    "style=\"border-collapse: collapse; border-color: #444444;\">";
// A head row repeats at the top of the next page when its table runs over.
constexpr char kHead[] = "<thead><tr style=\"background-color: #e6e6e6;\">";
constexpr char kHeadEnd[] = "</tr></thead>";

QString Label(const QString& label) {
    return QStringLiteral("<td width=\"18%\" style=\"background-color: #f2f2f2;\">%1</td>").arg(label);
}

// Two labelled values side by side; a second label left empty gives the first value the whole row.
QString Row4(const QString& label1, const QString& value1, const QString& label2 = QString(),
             const QString& value2 = QString()) {
    if (label2.isEmpty())
        return QStringLiteral("<tr>%1<td colspan=\"3\">%2</td></tr>").arg(Label(label1), value1);
    return QStringLiteral("<tr>%1<td width=\"32%\">%2</td>%3<td width=\"32%\">%4</td></tr>")
        .arg(Label(label1), value1, Label(label2), value2);
}

// Per chosen channel: the error at each point of one phase, and the channel's decision. Up to two points
// the reading stands beside each error; with more, the errors alone keep the table on the page (the
// readings are in the points' CSV).
QString ErrorTable(const cal::Session& s, cal::Phase phase,
                   const std::array<cal::Decision, cal::kChannels>& d) {
    const std::vector<int> points = PointsOf(s, phase);
    if (points.empty()) return QStringLiteral("<p>（无测量点）</p>");
    const bool readings = points.size() <= 2;
    const QString number = QStringLiteral("<td align=\"right\" style=\"white-space: nowrap;\">%1</td>");
    // The channel and decision columns take what they need; the points share the rest evenly.
    const int share = (100 - 8 - 10) / int(readings ? 2 * points.size() : points.size());
    QString html =
        QLatin1String(kTable) + QLatin1String(kHead) + QStringLiteral("<th width=\"8%\">通道</th>");
    for (int p : points) {
        const QString reference = Fixed(s.points[p].referenceC, 3);
        html += readings
                    ? QStringLiteral("<th width=\"%2%\">参考 %1<br/>示值</th><th width=\"%2%\">误差</th>")
                          .arg(reference)
                          .arg(share)
                    : QStringLiteral("<th width=\"%2%\">参考 %1<br/>误差</th>").arg(reference).arg(share);
    }
    const int columns = int(readings ? 2 * points.size() : points.size());
    html += QStringLiteral("<th width=\"%1%\">判定</th>").arg(100 - 8 - share * columns) +
            QLatin1String(kHeadEnd);
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        if (!s.setup.channels[ch]) continue;
        html += QStringLiteral("<tr><td align=\"center\">CH%1</td>").arg(ch + 1);
        for (int p : points) {
            const cal::Point& pt = s.points[p];
            const cal::ChannelPoint& c = pt.channels[ch];
            if (c.fault != cal::ChannelFault::None || c.count <= 0 || !std::isfinite(c.meanC)) {
                const cal::ChannelFault why =
                    c.fault != cal::ChannelFault::None ? c.fault : cal::ChannelFault::NoReading;
                html += QStringLiteral("<td align=\"center\"%1>%2</td>")
                            .arg(readings ? QStringLiteral(" colspan=\"2\"") : QString(), FaultText(why));
                continue;
            }
            if (readings) html += number.arg(Fixed(c.meanC, 3));
            html += number.arg(Signed(c.meanC - pt.referenceC, 3));
        }
        const DecisionLook look = DecisionOf(d[ch]);
        html += QStringLiteral("<td align=\"center\" style=\"color: %1;\"><b>%2</b></td></tr>")
                    .arg(QLatin1String(look.color), look.text);
    }
    return html + QStringLiteral("</table>");
}

// A section's heading stays on the page of what follows it: when its table's first two rows (its head
// and a first line) or its first two lines would start the next page, the heading starts it too.
void KeepHeadingsWithTheirTables(QTextDocument& doc, double pageHeight) {
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() != 3) continue;
        const int page = int(layout->blockBoundingRect(block).top() / pageHeight);
        double lastTop = -1;
        double bottom = 0;
        int rows = 0;
        for (QTextBlock next = block.next(); next.isValid() && next.blockFormat().headingLevel() == 0;
             next = next.next()) {
            const QRectF r = layout->blockBoundingRect(next);
            if (r.top() != lastTop && ++rows > 2) break;  // a cell of the same row shares the row's top
            lastTop = r.top();
            bottom = std::max(bottom, r.bottom());
        }
        if (int(bottom / pageHeight) == page) continue;
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        cursor.setBlockFormat(format);
    }
}

}  // namespace

bool CertificateNeedsGui() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr;
}

std::unique_ptr<QGuiApplication> MakeCertificateApplication(int& argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

QString CertificateFontFamily() {
    if (CertificateNeedsGui()) return QString();
    const QStringList installed = QFontDatabase::families();
    for (const char* name : kFamilies) {
        const QString family = QString::fromUtf8(name);
        if (installed.contains(family, Qt::CaseInsensitive)) return family;
    }
    const QStringList cjk = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    return cjk.value(0);
}

QString CertificateHtml(const cal::Session& s) {
    QString html = QStringLiteral("<html><body>");
    html += QStringLiteral(
                "<h1 align=\"center\" style=\"font-size: 20pt;\">校准证书</h1>"
                "<p align=\"center\">KTR5160 热敏电阻温度变送器<br/>证书编号：%1</p>")
                .arg(Esc(s.id));

    html += QStringLiteral("<h3>一、被校设备</h3>") + QLatin1String(kTable);
    html += Row4(QStringLiteral("硬件ID"), Esc(s.identity.hardwareId), QStringLiteral("站号"),
                 QString::number(s.identity.station));
    html += Row4(QStringLiteral("通信参数"), LineText(s.identity));
    html += QStringLiteral("</table>");

    QStringList chosen;
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        if (s.setup.channels[ch]) chosen << QStringLiteral("CH%1").arg(ch + 1);
    }
    html += QStringLiteral("<h3>二、校准条件</h3>") + QLatin1String(kTable);
    html += Row4(QStringLiteral("参考器具"), Esc(s.setup.referenceId), QStringLiteral("扩展不确定度 U"),
                 QStringLiteral("%1 ℃").arg(Fixed(s.setup.uncertaintyC, 3)));
    html += Row4(QStringLiteral("校准方法"), ProcedureText(s.setup.procedure), QStringLiteral("允差"),
                 QStringLiteral("±%1 ℃").arg(Fixed(s.setup.toleranceC, 3)));
    html += Row4(
        QStringLiteral("校准通道"),
        chosen.isEmpty() ? QStringLiteral("—") : chosen.join(QStringLiteral("、")),
        QStringLiteral("每点读数"),
        QStringLiteral("%1 次平均，稳定窗口 %2 s").arg(s.setup.samples).arg(Fixed(s.setup.windowSeconds, 0)));
    html +=
        Row4(QStringLiteral("校准员"), Esc(s.setup.technician), QStringLiteral("状态"), StateText(s.state));
    html +=
        Row4(QStringLiteral("开始时间"), When(s.startedMs), QStringLiteral("完成时间"), When(s.finishedMs));
    html += QStringLiteral("</table>");

    html += QStringLiteral("<h3>三、校准点</h3>") + QLatin1String(kTable) + QLatin1String(kHead) +
            QStringLiteral(
                "<th>序号</th><th>阶段</th><th>参考温度 ℃</th><th>时间</th><th>读数</th><th>稳定</th>") +
            QLatin1String(kHeadEnd);
    for (int i = 0; i < int(s.points.size()); ++i) {
        const cal::Point& p = s.points[i];
        html +=
            QStringLiteral(
                "<tr><td align=\"center\">%1</td><td align=\"center\">%2</td><td align=\"right\">%3</td>"
                "<td align=\"center\">%4</td><td align=\"right\">%5</td><td align=\"center\">%6</td></tr>")
                .arg(i + 1)
                .arg(p.phase == cal::Phase::AsFound ? QStringLiteral("校准前") : QStringLiteral("校准后"),
                     Fixed(p.referenceC, 3), When(p.takenMs))
                .arg(p.samples.size())
                .arg(p.overridden ? QStringLiteral("人工确认") : QStringLiteral("是"));
    }
    if (s.points.empty()) html += QStringLiteral("<tr><td colspan=\"6\" align=\"center\">（无）</td></tr>");
    html += QStringLiteral("</table>");

    html += QStringLiteral("<h3>四、校准前误差（示值 − 参考，单位 ℃）</h3>") +
            ErrorTable(s, cal::Phase::AsFound, s.asFoundDecision);
    html += QStringLiteral("<h3>五、校准后误差（示值 − 参考，单位 ℃）</h3>") +
            ErrorTable(s, cal::Phase::AsLeft, s.asLeftDecision);

    html +=
        QStringLiteral("<h3>六、设置（校准前 / 校准后）</h3>") + QLatin1String(kTable) +
        QLatin1String(kHead) +
        QStringLiteral(
            "<th>通道</th><th>偏移值 ℃<br/>校准前</th><th>B值 K<br/>校准前</th><th>偏移值 ℃<br/>校准后</th>"
            "<th>B值 K<br/>校准后</th><th>标称电阻 R25 Ω</th><th>说明</th>") +
        QLatin1String(kHeadEnd);
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        if (!s.setup.channels[ch]) continue;
        const cal::ChannelSettings before = s.asFound[ch];
        const cal::ChannelSettings after = s.written ? (*s.written)[ch] : before;
        QString nominal = QStringLiteral("—");
        QStringList notes;
        if (s.proposal) {
            const cal::ChannelProposal& p = (*s.proposal)[ch];
            if (std::isfinite(p.nominalOhm) && p.nominalOhm > 0) nominal = Fixed(p.nominalOhm, 1);
            if (p.fault != cal::ChannelFault::None) notes << FaultText(p.fault);
            if (!p.modelFits) notes << QStringLiteral("读数不符合B值方程，仅校偏移值");
        }
        if (!s.written) notes << QStringLiteral("未写入");
        html += QStringLiteral(
                    "<tr><td align=\"center\">CH%1</td><td align=\"right\">%2</td><td align=\"right\">%3</td>"
                    "<td align=\"right\">%4</td><td align=\"right\">%5</td><td align=\"right\">%6</td>"
                    "<td>%7</td></tr>")
                    .arg(ch + 1)
                    .arg(Signed(before.offsetCenti / 100.0, 2))
                    .arg(before.bKelvin)
                    .arg(Signed(after.offsetCenti / 100.0, 2))
                    .arg(after.bKelvin)
                    .arg(nominal, notes.join(QStringLiteral("；")));
    }
    html += QStringLiteral("</table>");

    if (!s.notes.empty()) {
        html += QStringLiteral("<h3>七、备注</h3><ol>");
        for (const auto& n : s.notes) html += QStringLiteral("<li>%1</li>").arg(Esc(n));
        html += QStringLiteral("</ol>");
    }
    html += QStringLiteral(
        "<p style=\"font-size: 9pt;\">判定规则：|误差| ≤ 允差 − U 为合格；|误差| &gt; 允差 + U 为不合格；"
        "其间为不确定。原始读数见随附 CSV 文件。</p>");
    html +=
        QStringLiteral(
            "<br/><table width=\"100%\" cellpadding=\"6\"><tr><td>校准员：%1</td><td>核验员：__________</td>"
            "<td>日期：%2</td></tr></table>")
            .arg(Esc(s.setup.technician),
                 s.finishedMs > 0
                     ? QDateTime::fromMSecsSinceEpoch(s.finishedMs).toString(QStringLiteral("yyyy-MM-dd"))
                     : QStringLiteral("__________"));
    return html + QStringLiteral("</body></html>");
}

Status WriteCertificatePdf(const QString& path, const cal::Session& session) {
    if (CertificateNeedsGui()) {
        return Status::Fail(Problem::NeedsGui,
                            QStringLiteral("the certificate needs a QGuiApplication for its fonts "
                                           "(the offscreen platform will do)"));
    }
    return WriteWhole(path, [&session](QIODevice& file) {
        QPdfWriter pdf(&file);
        pdf.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        pdf.setResolution(300);
        pdf.setTitle(QStringLiteral("校准证书 ") + QString::fromStdString(session.id));
        pdf.setCreator(QStringLiteral("ktr5160 ") + QLatin1String(ktr::kToolVersion));

        // The body's box on the page, in the writer's pixels: 18 mm margins, room for the footer.
        const double mm = pdf.resolution() / 25.4;
        const QRectF body(18 * mm, 16 * mm, pdf.width() - 36 * mm, pdf.height() - 32 * mm);

        QTextDocument doc;
        doc.documentLayout()->setPaintDevice(&pdf);  // lay the fonts out at the writer's resolution
        doc.setDefaultFont(CertificateFont(10));
        doc.setHtml(CertificateHtml(session));
        doc.setPageSize(body.size());
        KeepHeadingsWithTheirTables(doc, body.height());

        QPainter painter(&pdf);
        const QFont small = CertificateFont(8);
        const int pages = doc.pageCount();
        for (int page = 0; page < pages; ++page) {
            if (page > 0) pdf.newPage();
            painter.save();
            painter.translate(body.left(), body.top() - page * body.height());
            doc.drawContents(&painter, QRectF(0, page * body.height(), body.width(), body.height()));
            painter.restore();
            painter.setFont(small);
            painter.setPen(QColor(0x44, 0x44, 0x44));
            const QRectF footer(body.left(), body.bottom() + 4 * mm, body.width(), 6 * mm);
            painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter,
                             QStringLiteral("证书编号：") + QString::fromStdString(session.id));
            painter.drawText(footer, Qt::AlignHCenter | Qt::AlignVCenter,
                             QStringLiteral("ktr5160 ") + QLatin1String(ktr::kToolVersion));
            painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                             QStringLiteral("第 %1 页，共 %2 页").arg(page + 1).arg(pages));
        }
        return painter.end();
    });
}

QString RawReadingsCsv(const cal::Session& s) {
    const QString crlf = QStringLiteral("\r\n");
    const auto cell = [](QString text) {
        if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
            text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
            text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            return QLatin1Char('"') + text + QLatin1Char('"');
        }
        return text;
    };
    // Six decimals, trailing zeros dropped: a register's 0.01 degC and 1 ohm show as they were read,
    // an average's arithmetic leaves no 0.08499999999999999.
    const auto number = [](double v) {
        if (!std::isfinite(v)) return QString();
        QString text = QString::number(v, 'f', 6);
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
        return text == QLatin1String("-0") ? QStringLiteral("0") : text;
    };
    QString csv = QStringLiteral(
                      "session,hardware_id,point,phase,reference_c,sample,time,seconds,channel,"
                      "temperature_c,resistance_ohm,fault") +
                  crlf;
    const QString id = cell(QString::fromStdString(s.id));
    const QString unit = cell(QString::fromStdString(s.identity.hardwareId));
    for (int p = 0; p < int(s.points.size()); ++p) {
        const cal::Point& pt = s.points[p];
        for (int i = 0; i < int(pt.samples.size()); ++i) {
            const cal::Sample& r = pt.samples[i];
            const QString time = LocalIsoTime(r.wallMs);
            for (int ch = 0; ch < cal::kChannels; ++ch) {
                if (!s.setup.channels[ch]) continue;
                const cal::ChannelSample& c = r.channels[ch];
                const bool good = c.fault == cal::ChannelFault::None;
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

Status WriteRawReadingsCsv(const QString& path, const cal::Session& session) {
    return WriteWhole(path, RawReadingsCsv(session).toUtf8());
}

}  // namespace records
