/*
 * Checks that a device kept what was written to it, and words the result for the monitor. A write
 * that ends Good makes the confirmation object queue a read of the same values, carrying the
 * write's frame, title and row in readBackOf. When that read ends, the same slot finds the write
 * there, compares the reply with the written frame and passes one line to the monitor: kept, not
 * kept or unconfirmed. Between the two exchanges the request itself holds the state.
 */
#include "write_confirm.h"

#include <QCoreApplication>

#include "modbus/read_back.h"
#include "outcome_lines.h"
#include "transmitter/register_map.h"
#include "transmitter/reply_decoder.h"

namespace {

constexpr char kReadBackSuffix[] = QT_TRANSLATE_NOOP("WriteConfirm", " 回读");
constexpr char kKept[] = QT_TRANSLATE_NOOP("WriteConfirm", "写入成功: %1");
constexpr char kNotKept[] = QT_TRANSLATE_NOOP("WriteConfirm", "写入未保持: %1，设备中为%2");
constexpr char kUnconfirmed[] = QT_TRANSLATE_NOOP("WriteConfirm", "写入未确认: %1，%2");

// Why a confirmation is missing: how the read-back ended, in the monitor's words of its outcome.
constexpr ktr::Outcome kReadBackEnds[] = {ktr::Outcome::NoReply,   ktr::Outcome::BadFrame,
                                          ktr::Outcome::Exception, ktr::Outcome::Mismatch,
                                          ktr::Outcome::Cancelled, ktr::Outcome::LineLost};
constexpr char kReadBackEnded[] = QT_TRANSLATE_NOOP("WriteConfirm", "回读%1");
constexpr char kLostInReadBack[] = QT_TRANSLATE_NOOP("WriteConfirm", "回读时%1");
constexpr char kNotSent[] = QT_TRANSLATE_NOOP("WriteConfirm", "回读未能发送");
// A device that took new line settings answers only on them.
constexpr char kNewLineHint[] =
    QT_TRANSLATE_NOOP("WriteConfirm", "；设备可能已改用新的串口设置，请以新设置重新打开串口后读取");

// The context must equal the one in the QT_TRANSLATE_NOOP marks, or the lookup finds nothing and
// the source text is shown.
QString Tr(const char* text) {
    return QCoreApplication::translate("WriteConfirm", text);
}

bool ChangesTheLine(const ktr::WriteCommand* row) {
    return row && row->kind == ktr::WriteKind::ListCode;
}

// The read-back of a new station address went to the new station, not to the one written to.
bool AskedTheNewStation(const Request& readBack, const Request::WriteShown& write) {
    // Byte 0 of a Modbus RTU frame is the station, so differing first bytes mean the read went
    // elsewhere than the write.
    return write.row && write.row->kind == ktr::WriteKind::StationAddress && !readBack.frame.empty() &&
           !write.frame.empty() && readBack.frame.front() != write.frame.front();
}

// A register as the write's own field shows it: offsets in 0.01 degC, the rest as whole numbers.
QString HeldText(const ktr::WriteCommand* row, std::uint16_t held) {
    const bool offset =
        row && (row->kind == ktr::WriteKind::Offset || row->kind == ktr::WriteKind::OffsetAll);
    // The cast to signed keeps negative offsets: a held 0xFFF6 is -10 hundredths, not 65526.
    if (offset)
        return QString::fromStdString(
            ktr::ScaledText(static_cast<std::int16_t>(held), ktr::reg::kHundredths));
    return QString::number(held);
}

}  // namespace

QString WriteKeptLine(const Request::WriteShown& write) {
    return Tr(kKept).arg(write.title);
}

QString WriteNotKeptLine(const Request::WriteShown& write, const ktr::Bytes& readReply) {
    const ktr::ReadBackCheck check = ktr::CompareReadBack(write.frame, readReply);
    QString held;
    // A single written value is shown bare. Otherwise only the differing positions are listed,
    // counted from CH1 for index 0, with "?" where the reply holds no value for one.
    if (ktr::WrittenValues(write.frame).size() == 1 && !check.held.empty()) {
        held = HeldText(write.row, check.held.front());
    } else {
        QStringList parts;
        for (std::size_t k : check.differing)
            parts << (k < check.held.size()
                          ? QStringLiteral("CH%1 %2").arg(k + 1).arg(HeldText(write.row, check.held[k]))
                          : QStringLiteral("CH%1 ?").arg(k + 1));
        held = parts.join(Tr(QT_TRANSLATE_NOOP("WriteConfirm", "、")));
    }
    // Both texts go in with one arg call, so a percent sign and digit inside the title is not
    // taken for a place marker.
    return Tr(kNotKept).arg(write.title, held);
}

QString WriteUnconfirmedLine(const Request::WriteShown& write, std::optional<ktr::Outcome> readBack) {
    // Stays the reason when readBack is empty, which is how QueueReadBack reports a read that
    // never went out.
    QString why = Tr(kNotSent);
    for (const ktr::Outcome o : kReadBackEnds)
        if (readBack && o == *readBack)
            why = Tr(o == ktr::Outcome::LineLost ? kLostInReadBack : kReadBackEnded).arg(OutcomeWord(o));
    if (readBack == ktr::Outcome::NoReply && ChangesTheLine(write.row)) why += Tr(kNewLineHint);
    return Tr(kUnconfirmed).arg(write.title, why);
}

WriteConfirmation::WriteConfirmation(RequestQueue* queue, std::function<void(const QString&)> monitor,
                                     QObject* parent)
    : QObject(parent), m_queue(queue), m_monitor(std::move(monitor)) {
    // Direct, because the arguments are references valid only during the emission.
    if (m_queue)
        connect(m_queue, &RequestQueue::ExchangeEnded, this, &WriteConfirmation::OnExchangeEnded,
                Qt::DirectConnection);
}

void WriteConfirmation::OnExchangeEnded(const Request& request, const ExchangeEnd& end) {
    // A read-back leaves its own write pointer null and sets readBackOf, so it cannot start
    // another read-back.
    if (request.write && !request.readBackOf) {
        if (end.outcome == ktr::Outcome::Good) SendReadBack(request);
        return;
    }
    if (!request.readBackOf) return;
    const Request::WriteShown& write = *request.readBackOf;
    // The retry goes out without a station override; once it is addressed as the write was, this
    // test is false and a second silence is reported as unconfirmed.
    if (end.outcome == ktr::Outcome::NoReply && AskedTheNewStation(request, write)) {
        // A unit that echoed its new address but kept the old one answers only there: ask there, so
        // that what it holds is told rather than no reply.
        QueueReadBack(write, request.name, std::nullopt);
        return;
    }
    if (end.outcome != ktr::Outcome::Good) {
        m_monitor(WriteUnconfirmedLine(write, end.outcome));
        return;
    }
    // Only the answering frame is compared; bytes after it are left out.
    const ktr::Bytes frame = end.Frame();
    m_monitor(ktr::CompareReadBack(write.frame, frame).kept ? WriteKeptLine(write)
                                                            : WriteNotKeptLine(write, frame));
}

void WriteConfirmation::SendReadBack(const Request& write) {
    // A new station address takes effect with the reply: the device answers the read-back there.
    std::optional<std::uint8_t> station;
    // In a frame laid out as 01 06 01 F4 00 0A 09 C3, byte 5 is 0A, the low byte of the value,
    // here the new address. The size test guards that index.
    if (write.write->kind == ktr::WriteKind::StationAddress && write.frame.size() >= 6)
        station = write.frame[5];
    QueueReadBack({write.frame, RequestTitle(write), write.write}, write.name + Tr(kReadBackSuffix), station);
}

void WriteConfirmation::QueueReadBack(const Request::WriteShown& shown, const QString& name,
                                      std::optional<std::uint8_t> station) {
    const std::optional<ktr::Bytes> frame = ktr::ReadBackRequest(shown.frame, station);
    if (!frame || !m_queue) {
        m_monitor(WriteUnconfirmedLine(shown, std::nullopt));
        return;
    }
    Request read;
    read.code = 0;  // decodes into no field
    read.frame = *frame;
    read.name = name;
    read.completion = Request::Completion::ByLength;
    read.fillsFields = false;
    read.readBackOf = shown;
    // The request is moved into the queue below, so the refusal line needs its own copy.
    const Request::WriteShown copy = *read.readBackOf;
    // Goes ahead of the waiting requests and past their limit, so a closed port is the one
    // refusal; otherwise the line comes from OnExchangeEnded.
    const RequestQueue::Admission admission = m_queue->EnqueueNext(std::move(read));
    if (admission != RequestQueue::Admission::Sent && admission != RequestQueue::Admission::Queued)
        m_monitor(WriteUnconfirmedLine(copy, std::nullopt));
}
