#include "records/certificate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QStringList>
#include <QTextDocument>
#include <cmath>

#include "records/names.h"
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
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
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
        case cal::Decision::NotDecided:
            break;
    }
    return {QStringLiteral("未判定"), "#555555"};
}

QString FaultText(cal::ChannelFault f) {
    switch (f) {
        case cal::ChannelFault::None:
            return QString();
        case cal::ChannelFault::NotChosen:
            return QStringLiteral("未选择");
        case cal::ChannelFault::ErrorMarker:
            return QStringLiteral("错误");
        case cal::ChannelFault::OpenChannel:
            return QStringLiteral("开路");
        case cal::ChannelFault::NoReading:
            return QStringLiteral("无读数");
        case cal::ChannelFault::TooFewPoints:
            return QStringLiteral("校准点不足");
        case cal::ChannelFault::NoSolution:
            return QStringLiteral("无解");
        case cal::ChannelFault::BOutOfRange:
            return QStringLiteral("B值超出范围");
        case cal::ChannelFault::OffsetOutOfRange:
            return QStringLiteral("偏移值超出范围");
        case cal::ChannelFault::NotWritten:
            return QStringLiteral("未写入");
    }
    return QString();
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
constexpr char kHead[] = "<tr style=\"background-color: #e6e6e6;\">";

QString Row2(const QString& label, const QString& value) {
    return QStringLiteral(
               "<tr><td width=\"28%\" style=\"background-color: #f2f2f2;\">%1</td><td>%2</td></tr>")
        .arg(label, value);
}

// Per chosen channel: the error at each point of one phase, and the channel's decision.
QString ErrorTable(const cal::Session& s, cal::Phase phase,
                   const std::array<cal::Decision, cal::kChannels>& d) {
    const std::vector<int> points = PointsOf(s, phase);
    if (points.empty()) return QStringLiteral("<p>（无测量点）</p>");
    QString html = QLatin1String(kTable) + QLatin1String(kHead) + QStringLiteral("<th>通道</th>");
    for (int p : points) {
        html += QStringLiteral("<th>参考 %1 ℃<br/>示值 ℃</th><th>误差 ℃</th>")
                    .arg(Fixed(s.points[p].referenceC, 3));
    }
    html += QStringLiteral("<th>判定</th></tr>");
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        if (!s.setup.channels[ch]) continue;
        html += QStringLiteral("<tr><td align=\"center\">CH%1</td>").arg(ch + 1);
        for (int p : points) {
            const cal::Point& pt = s.points[p];
            const cal::ChannelPoint& c = pt.channels[ch];
            if (c.fault != cal::ChannelFault::None || c.count <= 0) {
                const QString why = c.fault != cal::ChannelFault::None
                                        ? FaultText(c.fault)
                                        : FaultText(cal::ChannelFault::NoReading);
                html += QStringLiteral("<td align=\"center\" colspan=\"2\">%1</td>").arg(why);
            } else {
                html += QStringLiteral("<td align=\"right\">%1</td><td align=\"right\">%2</td>")
                            .arg(Fixed(c.meanC, 3), Signed(c.meanC - pt.referenceC, 3));
            }
        }
        const DecisionLook look = DecisionOf(d[ch]);
        html += QStringLiteral("<td align=\"center\" style=\"color: %1;\"><b>%2</b></td></tr>")
                    .arg(QLatin1String(look.color), look.text);
    }
    return html + QStringLiteral("</table>");
}

}  // namespace

bool CertificateNeedsGui() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr;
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
    html += Row2(QStringLiteral("硬件ID"), Esc(s.identity.hardwareId));
    html += Row2(QStringLiteral("站号"), QString::number(s.identity.station));
    html += Row2(QStringLiteral("通信参数"), LineText(s.identity));
    html += QStringLiteral("</table>");

    html += QStringLiteral("<h3>二、校准条件</h3>") + QLatin1String(kTable);
    html += Row2(QStringLiteral("参考器具"), Esc(s.setup.referenceId));
    html +=
        Row2(QStringLiteral("扩展不确定度 U"), QStringLiteral("%1 ℃").arg(Fixed(s.setup.uncertaintyC, 3)));
    html += Row2(QStringLiteral("允差"), QStringLiteral("±%1 ℃").arg(Fixed(s.setup.toleranceC, 3)));
    html += Row2(QStringLiteral("校准方法"), ProcedureText(s.setup.procedure));
    QStringList chosen;
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        if (s.setup.channels[ch]) chosen << QStringLiteral("CH%1").arg(ch + 1);
    }
    html += Row2(QStringLiteral("校准通道"),
                 chosen.isEmpty() ? QStringLiteral("—") : chosen.join(QStringLiteral("、")));
    html += Row2(QStringLiteral("每点读数"), QStringLiteral("%1 次平均，稳定判据窗口 %2 s")
                                                 .arg(s.setup.samples)
                                                 .arg(Fixed(s.setup.windowSeconds, 0)));
    html += Row2(QStringLiteral("校准员"), Esc(s.setup.technician));
    html += Row2(QStringLiteral("开始时间"), When(s.startedMs));
    html += Row2(QStringLiteral("完成时间"), When(s.finishedMs));
    html += Row2(QStringLiteral("状态"), StateText(s.state));
    html += QStringLiteral("</table>");

    html += QStringLiteral("<h3>三、校准点</h3>") + QLatin1String(kTable) + QLatin1String(kHead) +
            QStringLiteral(
                "<th>序号</th><th>阶段</th><th>参考温度 ℃</th><th>时间</th><th>读数</th><th>稳定</th></tr>");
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

    html += QStringLiteral("<h3>四、校准前误差（示值 − 参考）</h3>") +
            ErrorTable(s, cal::Phase::AsFound, s.asFoundDecision);
    html += QStringLiteral("<h3>五、校准后误差（示值 − 参考）</h3>") +
            ErrorTable(s, cal::Phase::AsLeft, s.asLeftDecision);

    html +=
        QStringLiteral("<h3>六、设置（校准前 / 校准后）</h3>") + QLatin1String(kTable) +
        QLatin1String(kHead) +
        QStringLiteral(
            "<th>通道</th><th>偏移值 ℃<br/>校准前</th><th>B值 K<br/>校准前</th><th>偏移值 ℃<br/>校准后</th>"
            "<th>B值 K<br/>校准后</th><th>标称电阻 R25 Ω</th><th>说明</th></tr>");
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    {
        QPdfWriter pdf(&file);
        pdf.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        pdf.setResolution(300);
        pdf.setTitle(QStringLiteral("校准证书 ") + QString::fromStdString(session.id));
        pdf.setCreator(QStringLiteral("ktr5160"));
        QTextDocument doc;
        QFont font(CertificateFontFamily());
        font.setPointSizeF(10);
        doc.setDefaultFont(font);
        doc.setHtml(CertificateHtml(session));
        doc.print(&pdf);  // lays the pages out with margins and page numbers of its own
    }
    if (!file.commit()) {
        return Status::Fail(
            Problem::WriteFailed,
            QStringLiteral("cannot write %1: %2; no file was left").arg(path, file.errorString()));
    }
    return Status::Done();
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
    const auto number = [](double v) {
        return std::isfinite(v) ? QString::number(v, 'g', QLocale::FloatingPointShortest) : QString();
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
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(r.wallMs);
            const QString time = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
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
    const QByteArray bytes = RawReadingsCsv(session).toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        return Status::Fail(
            Problem::WriteFailed,
            QStringLiteral("cannot write %1: %2; no file was left").arg(path, file.errorString()));
    }
    return Status::Done();
}

}  // namespace records
