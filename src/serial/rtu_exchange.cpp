#include "serial/rtu_exchange.h"

#include <QSerialPort>
#include <algorithm>
#include <optional>

namespace ktr {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Bytes taken from the line in one go, and at most per pass of a loop, so that a peer that never
// pauses cannot keep a loop from looking at its clock.
constexpr qint64 kReadChunk = 4096;
constexpr std::size_t kReadPerPass = 64 * 1024;
// Answers remembered to know a copy of one by, and the dropped bytes looked through for them.
constexpr std::size_t kRecentAnswers = 4;
constexpr std::size_t kDroppedTail = 2 * kMaxKeptBytes;

bool Holds(const Bytes& bytes, const Bytes& frame) {
    return !frame.empty() &&
           std::search(bytes.begin(), bytes.end(), frame.begin(), frame.end()) != bytes.end();
}

// Appends to `tail`, keeping at most its last `cap` bytes.
void KeepTail(Bytes& tail, const std::uint8_t* data, std::size_t n, std::size_t cap) {
    tail.insert(tail.end(), data, data + n);
    if (tail.size() > cap) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(cap));
}

int CeilMs(long long us) {
    return us <= 0 ? 0 : static_cast<int>(std::min<long long>((us + 999) / 1000, 1'000'000'000));
}

int CeilMs(Clock::duration d) {
    return CeilMs(static_cast<long long>(std::chrono::duration_cast<microseconds>(d).count()));
}

bool SameLine(const LineTiming& a, const LineTiming& b) {
    return a.baud == b.baud && a.dataBits == b.dataBits && a.parity == b.parity && a.stopBits == b.stopBits;
}

// Reads what is readable now, at most kReadPerPass bytes, into `sink`; the count read.
template <typename Sink>
std::size_t ReadReadable(QIODevice* line, Sink&& sink) {
    char buf[kReadChunk];
    std::size_t total = 0;
    while (total < kReadPerPass && line->bytesAvailable() > 0) {
        const qint64 n = line->read(buf, kReadChunk);
        if (n <= 0) break;
        sink(reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
    }
    return total;
}

// The frame's own length at `offset` of the bytes; 0 while too few are in.
std::size_t FrameLengthAt(const Bytes& bytes, std::size_t offset) {
    if (offset >= bytes.size()) return 0;
    return ReplyFrameLength(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end()));
}

}  // namespace

// A frame's time on the line at the fewest bits a character of 8 data bits takes (a pseudo-terminal
// carries no parity bit and one stop bit).
Clock::duration RtuExchange::FullLineTime(std::size_t bytes) const {
    LineTiming fewest = m_options.line;
    fewest.parity = LineParity::None;
    fewest.stopBits = 1;
    return microseconds(fewest.LineTimeUs(bytes));
}

// A little under the line time, for the clocks' own granularity.
Clock::duration RtuExchange::EarliestWhole(std::size_t bytes) const {
    return FullLineTime(bytes) * 98 / 100;
}

RtuExchange::RtuExchange(QIODevice* line, ExchangeOptions options)
    : m_line(line),
      m_options(options),
      m_quiet(options.quietAfterNoReplyMs >= 0 ? options.quietAfterNoReplyMs : options.timeoutMs) {}

void RtuExchange::SetOptions(const ExchangeOptions& options) {
    if (!SameLine(options.line, m_options.line)) {
        m_quiet.Reset();
        m_awaitCopyOf.clear();
    }
    m_options = options;
    m_quiet.SetAnswerMs(options.quietAfterNoReplyMs >= 0 ? options.quietAfterNoReplyMs : options.timeoutMs);
}

long long RtuExchange::NowUs() const {
    return static_cast<long long>(
        std::chrono::duration_cast<microseconds>(Clock::now().time_since_epoch()).count());
}

bool RtuExchange::LineFailed(std::string& why) const {
    if (!m_line->isOpen()) {
        // A socket closes itself when its peer goes.
        why = "the line closed: " + m_line->errorString().toStdString();
        return true;
    }
    if (auto* serial = qobject_cast<QSerialPort*>(m_line)) {
        const auto e = serial->error();
        if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError || e == QSerialPort::WriteError) {
            why = "the device went away (" + serial->errorString().toStdString() + ")";
            return true;
        }
        if (e != QSerialPort::NoError) serial->clearError();
    }
    return false;
}

void RtuExchange::NoteDropped(const std::uint8_t* data, std::size_t n) {
    KeepTail(m_dropped, data, n, kDroppedTail);
}

bool RtuExchange::HoldsRecentAnswer(const Bytes& bytes) const {
    return std::any_of(m_recentAnswers.begin(), m_recentAnswers.end(),
                       [&bytes](const auto& recent) { return Holds(bytes, recent.second); });
}

// A copy of that answer, or an answer that happens to read the same: which one shows only in whether
// another frame follows it.
bool RtuExchange::AnswerToAnotherRequest(const Bytes& request, const Bytes& frame) const {
    return std::any_of(m_recentAnswers.begin(), m_recentAnswers.end(),
                       [&](const auto& recent) { return recent.second == frame && recent.first != request; });
}

void RtuExchange::Answered(const Bytes& request, const Bytes& frame, bool copyIn) {
    if (copyIn) m_repeats = true;
    m_awaitCopyOf = copyIn ? Bytes() : frame;
    m_answeredAt = Clock::now();
    m_recentAnswers.emplace_back(request, frame);
    if (m_recentAnswers.size() > kRecentAnswers) m_recentAnswers.pop_front();
}

std::size_t RtuExchange::WaitForCopy() {
    if (!m_repeats || m_awaitCopyOf.empty()) return 0;
    const Bytes answer = std::move(m_awaitCopyOf);
    m_awaitCopyOf.clear();
    const microseconds gap(m_options.line.InterFrameGapUs() + std::max(0, m_options.extraGapUs));
    const Clock::time_point until = m_answeredAt + std::chrono::milliseconds(m_options.timeoutMs);
    // Once the copy is in, the line must rest a gap (the rest of a split copy); a line that never
    // rests is left to the quiet and the drain that follow.
    const Clock::time_point limit = until + std::chrono::milliseconds(kMaxDrainMs);
    std::optional<Clock::time_point> restUntil;
    Bytes seen;
    std::size_t dropped = 0;
    const auto keep = [&seen](const std::uint8_t* data, std::size_t n) {
        KeepTail(seen, data, n, kDroppedTail);
    };
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point wake = restUntil ? std::min(*restUntil, limit) : until;
        if (now >= wake) break;
        if (m_line->bytesAvailable() == 0 && !m_line->waitForReadyRead(std::max(1, CeilMs(wake - now)))) {
            std::string why;
            if (LineFailed(why)) break;
            continue;
        }
        const std::size_t n = ReadReadable(m_line, keep);
        dropped += n;
        if (n > 0 && (restUntil || Holds(seen, answer))) restUntil = Clock::now() + gap;
    }
    // No copy within the answer time: the device has stopped repeating.
    if (!restUntil) m_repeats = false;
    return dropped;
}

std::size_t RtuExchange::WaitQuiet() {
    std::size_t dropped = 0;
    const auto drop = [this](const std::uint8_t* data, std::size_t n) { NoteDropped(data, n); };
    for (long long wait = m_quiet.WaitUs(NowUs()); wait > 0; wait = m_quiet.WaitUs(NowUs())) {
        if (m_line->bytesAvailable() == 0 && !m_line->waitForReadyRead(std::max(1, CeilMs(wait)))) {
            std::string why;
            if (LineFailed(why)) break;
            continue;
        }
        const std::size_t n = ReadReadable(m_line, drop);
        if (n > 0) {
            dropped += n;
            m_quiet.ByteSeen(NowUs());
        }
    }
    return dropped;
}

std::size_t RtuExchange::DropWaiting() {
    // What a late or repeated reply left behind must not be read as the answer to this request.
    std::size_t dropped = 0;
    const auto drop = [this](const std::uint8_t* data, std::size_t n) { NoteDropped(data, n); };
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kMaxDrainMs);
    while (dropped < kMaxDrainBytes && Clock::now() < until) {
        if (m_line->bytesAvailable() == 0 && !m_line->waitForReadyRead(0)) break;
        const std::size_t n = ReadReadable(m_line, drop);
        if (n == 0) break;
        dropped += n;
    }
    if (auto* serial = qobject_cast<QSerialPort*>(m_line)) serial->clearError();
    return dropped;
}

ExchangeResult RtuExchange::Transact(const Bytes& frame) {
    ExchangeResult result;
    std::size_t stray = 0;
    for (int attempt = 0; attempt <= std::max(0, m_options.retries); ++attempt) {
        stray += WaitForCopy();
        m_dropped.clear();
        stray += WaitQuiet();
        stray += DropWaiting();
        // A recent answer that came again without a request: the device repeats its answers.
        if (HoldsRecentAnswer(m_dropped)) m_repeats = true;
        m_dropped.clear();
        result = Attempt(frame);
        result.attempts = attempt + 1;
        m_quiet.Ended(result.outcome, NowUs(), m_options.line);
        stray += result.strayBytes;
        result.strayBytes = stray;
        if (result.outcome == Outcome::Good || result.outcome == Outcome::Exception ||
            result.outcome == Outcome::LineLost)
            break;
    }
    return result;
}

ExchangeResult RtuExchange::Attempt(const Bytes& frame) {
    ExchangeResult result;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(m_options.timeoutMs);
    const microseconds gap(m_options.line.InterFrameGapUs() + std::max(0, m_options.extraGapUs));

    const auto written =
        m_line->write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    while (written >= 0 && m_line->bytesToWrite() > 0 && Clock::now() < deadline) {
        if (!m_line->waitForBytesWritten(std::max(1, CeilMs(deadline - Clock::now())))) break;
    }
    if (written != static_cast<qint64>(frame.size()) || m_line->bytesToWrite() > 0) {
        if (LineFailed(result.lineError) || written < 0) {
            result.outcome = Outcome::LineLost;
            if (result.lineError.empty()) result.lineError = m_line->errorString().toStdString();
        }
        result.elapsed = Clock::now() - start;
        return result;
    }

    ReplyAssembler reply;
    const auto feed = [&reply](const std::uint8_t* data, std::size_t n) { reply.Feed(data, n); };
    Clock::time_point lastByte{};
    bool lost = false;
    // Where the frame that is judged begins: past any early copies of an earlier reply.
    std::size_t offset = 0;
    // An early frame (see EarliestWhole) waits here until its line time is over.
    std::optional<Clock::time_point> earlyUntil;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Bytes& in = reply.Received();
        const std::size_t length = FrameLengthAt(in, offset);
        if (length != 0 && in.size() >= offset + length) {
            const auto candidate = [&] {
                return Bytes(in.begin() + static_cast<std::ptrdiff_t>(offset),
                             in.begin() + static_cast<std::ptrdiff_t>(offset + length));
            };
            if (!earlyUntil && ((m_options.lineTimed && now - start < EarliestWhole(length)) ||
                                AnswerToAnotherRequest(frame, candidate()))) {
                // A real answer goes out only once the request is on the line and the device has seen
                // it end; only a frame that comes that late behind it shows the early one a copy.
                earlyUntil = start + FullLineTime(frame.size()) + FullLineTime(length) + 2 * gap +
                             std::chrono::milliseconds(kAnswerAllowanceMs);
            } else if (earlyUntil) {
                const std::size_t next = FrameLengthAt(in, offset + length);
                if (next != 0 && in.size() >= offset + length + next) {
                    // A second whole frame behind an early one: the early one was a copy.
                    if (HoldsRecentAnswer(candidate())) m_repeats = true;
                    offset += length;
                    earlyUntil.reset();
                    continue;
                }
                const bool trailing = in.size() > offset + length && now < lastByte + gap;
                if (now >= *earlyUntil && !trailing) break;
            } else {
                break;
            }
        }
        if (now >= deadline) break;
        Clock::time_point until = deadline;
        if (earlyUntil) {
            until = std::min(until, std::max(*earlyUntil, lastByte + gap));
        } else if (in.size() > offset) {
            until = std::min(until, lastByte + gap);
            if (now >= until) break;  // the line fell silent inside the frame
        }
        if (m_line->bytesAvailable() == 0 && !m_line->waitForReadyRead(std::max(1, CeilMs(until - now)))) {
            if (LineFailed(result.lineError)) {
                lost = true;
                break;
            }
            continue;
        }
        if (ReadReadable(m_line, feed) > 0) lastByte = Clock::now();
    }
    result.elapsed = Clock::now() - start;
    result.receivedBytes = reply.Received().size() + reply.Overflow() - offset;
    const Bytes judged(reply.Received().begin() + static_cast<std::ptrdiff_t>(offset),
                       reply.Received().end());
    result.verdict = Judge(frame, judged);
    result.outcome = lost ? Outcome::LineLost : result.verdict.outcome;
    const std::size_t frameBytes = result.verdict.frameBytes;
    if (!lost && frameBytes > 0) {
        result.reply.assign(judged.begin(), judged.begin() + static_cast<std::ptrdiff_t>(frameBytes));
        result.strayBytes = offset + result.verdict.strayBytes + reply.Overflow();
        if (result.outcome == Outcome::Good || result.outcome == Outcome::Exception) {
            const Bytes behind(judged.begin() + static_cast<std::ptrdiff_t>(frameBytes), judged.end());
            if (HoldsRecentAnswer(behind)) m_repeats = true;
            Answered(frame, result.reply, Holds(behind, result.reply));
        }
    } else {
        result.reply = judged;
        result.strayBytes = offset;
    }
    return result;
}

}  // namespace ktr
