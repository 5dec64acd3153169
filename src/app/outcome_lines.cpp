#include "outcome_lines.h"

#include <QCoreApplication>
#include <algorithm>

#include "core_texts.h"

namespace {

// The words of each outcome, the line that tells it in the monitor after them ("无应答: …"), and what
// a write adds to it. %1.. are filled by OutcomeLine. Good and NotKept have no line of their own here: a
// good read shows in its fields, and a write's confirmation has its lines in write_confirm.
struct OutcomeText {
    ktr::Outcome outcome;
    const char* word;
    const char* detail;
    const char* writeAdds;
};

constexpr OutcomeText kOutcomeTexts[] = {
    // A write may have been applied even when its echo got lost: only its read-back can tell.
    {ktr::Outcome::NoReply, QT_TRANSLATE_NOOP("OutcomeLines", "无应答"),
     QT_TRANSLATE_NOOP("OutcomeLines", "%1，%2 ms内没有收到应答"),
     QT_TRANSLATE_NOOP("OutcomeLines", "，写入未确认")},
    {ktr::Outcome::BadFrame, QT_TRANSLATE_NOOP("OutcomeLines", "校验错误"), "%1",
     QT_TRANSLATE_NOOP("OutcomeLines", "，写入未确认")},
    {ktr::Outcome::Exception, QT_TRANSLATE_NOOP("OutcomeLines", "异常应答"),
     QT_TRANSLATE_NOOP("OutcomeLines", "功能码%1，异常码%2 %3"),
     QT_TRANSLATE_NOOP("OutcomeLines", "，写入失败")},
    {ktr::Outcome::Mismatch, QT_TRANSLATE_NOOP("OutcomeLines", "应答与请求不符"), "%1",
     QT_TRANSLATE_NOOP("OutcomeLines", "，写入未确认")},
    {ktr::Outcome::Cancelled, QT_TRANSLATE_NOOP("OutcomeLines", "已取消"), "%1", ""},
    {ktr::Outcome::LineLost, QT_TRANSLATE_NOOP("OutcomeLines", "连接已断开"), "%1",
     QT_TRANSLATE_NOOP("OutcomeLines", "，写入未确认")},
    {ktr::Outcome::NotKept, QT_TRANSLATE_NOOP("OutcomeLines", "写入未保持"), nullptr, ""},
    {ktr::Outcome::Good, QT_TRANSLATE_NOOP("OutcomeLines", "正常"), nullptr, ""},
};

struct MismatchText {
    ktr::MismatchKind kind;
    const char* text;
};

constexpr MismatchText kMismatchTexts[] = {
    {ktr::MismatchKind::Station, QT_TRANSLATE_NOOP("OutcomeLines", "站地址%1，请求的是%2")},
    {ktr::MismatchKind::Function, QT_TRANSLATE_NOOP("OutcomeLines", "功能码%1，请求的是%2")},
    {ktr::MismatchKind::ByteCount, QT_TRANSLATE_NOOP("OutcomeLines", "字节数%1，请求%2个寄存器")},
    {ktr::MismatchKind::Echo, QT_TRANSLATE_NOOP("OutcomeLines", "写入应答未回显请求")},
};

// After a 校验错误 of a request to station 00: what to do about several units answering it.
constexpr char kSeveralAnswersText[] =
    QT_TRANSLATE_NOOP("OutcomeLines", "（多台设备同时应答：请指定站地址，或用总线扫描查找）");

constexpr char kStrayText[] = QT_TRANSLATE_NOOP("OutcomeLines", "无对应请求的数据，未解码: ");

QString Hex2(unsigned value) {
    return QStringLiteral("%1").arg(value & 0xFFu, 2, 16, QLatin1Char('0')).toUpper();
}

// The monitor's words in the window's language; the tables hold them as written.
QString Tr(const char* text) {
    return QCoreApplication::translate("OutcomeLines", text);
}

const OutcomeText* TextOf(ktr::Outcome outcome) {
    for (const OutcomeText& t : kOutcomeTexts)
        if (t.outcome == outcome) return &t;
    return nullptr;
}

}  // namespace

QString OutcomeWord(ktr::Outcome outcome) {
    const OutcomeText* t = TextOf(outcome);
    return t ? Tr(t->word) : QString();
}

QString HexText(const ktr::Bytes& bytes) {
    return QString::fromStdString(ktr::GetHEXString(bytes));
}

QString HexAtMost(const ktr::Bytes& bytes, std::size_t total) {
    total = std::max(total, bytes.size());
    if (total <= ktr::kMaxQuotedBytes) return HexText(bytes);
    const std::size_t quoted = std::min(bytes.size(), ktr::kMaxQuotedBytes);
    const ktr::Bytes head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(quoted));
    return HexText(head) + Tr(QT_TRANSLATE_NOOP("OutcomeLines", " …(共%1字节)")).arg(total);
}

QString RequestTitle(const Request& request) {
    const QString frame = HexText(request.frame);
    return request.name.isEmpty() ? frame : request.name + QLatin1Char(' ') + frame;
}

QString MismatchReason(const ktr::Verdict& verdict) {
    for (const MismatchText& t : kMismatchTexts) {
        if (t.kind != verdict.mismatch) continue;
        const QString text = Tr(t.text);
        switch (t.kind) {
            case ktr::MismatchKind::Station:
            case ktr::MismatchKind::Function:
                return text.arg(Hex2(verdict.got), Hex2(verdict.expected));
            case ktr::MismatchKind::ByteCount:
                return text.arg(verdict.got).arg(verdict.expected / 2);
            case ktr::MismatchKind::Echo:
            case ktr::MismatchKind::None:
                return text;
        }
    }
    return QString();
}

QString OutcomeLine(const Request& request, const ExchangeEnd& end) {
    const bool isWrite = request.write != nullptr;
    // A good read shows in its fields, a good write's echo is followed by its read-back's line.
    const OutcomeText* t = TextOf(end.outcome);
    if (!t || !t->detail) return QString();
    QString line = Tr(t->detail);
    const ktr::Verdict& v = end.verdict;
    switch (end.outcome) {
        case ktr::Outcome::NoReply:
            line = line.arg(RequestTitle(request)).arg(end.waitedMs);
            break;
        case ktr::Outcome::BadFrame:
            line = line.arg(HexAtMost(end.reply, end.received));
            if (v.severalAnswers) line += Tr(kSeveralAnswersText);
            break;
        case ktr::Outcome::Exception:
            line = line.arg(Hex2(v.function), Hex2(v.exceptionCode), ktr::ExceptionText(v.exceptionCode));
            break;
        case ktr::Outcome::Mismatch:
            line = line.arg(MismatchReason(v));
            break;
        case ktr::Outcome::Good:  // no line, above
        case ktr::Outcome::NotKept:
        case ktr::Outcome::Cancelled:
        case ktr::Outcome::LineLost:
            line = line.arg(RequestTitle(request));
            break;
    }
    line = Tr(t->word) + QStringLiteral(": ") + line;
    if (isWrite && *t->writeAdds) line += Tr(t->writeAdds);
    return line;
}

QString StrayLine(const ktr::Bytes& bytes, std::size_t total) {
    return Tr(kStrayText) + HexAtMost(bytes, total);
}
