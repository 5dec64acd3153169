/*
 * Carries out requests to one transmitter and turns each result into values or a Failure with an
 * exit code and a message. Read and Write go through Exchange, which closes the request with its
 * CRC, transacts it and hands the result to ResultOf. ResultOf takes the exit code and kind from
 * ViewOf and the wording from FailureMessage. The session keeps its line settings, the exchange's
 * options and the caller's time-out choice in step: setters copy the options, change one part and
 * store them back.
 */
#include "cli/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/output.h"
#include "modbus/exchange_core.h"
#include "modbus/function_codes.h"
#include "transmitter/number_text.h"

namespace cli {

namespace {

// Segments of a TCP stream from a serial server arrive with gaps of their own.
constexpr int kNetworkGapUs = 50000;

std::string Hex(const ktr::Bytes& bytes) {
    return ktr::GetHEXString(bytes);
}

// The mask keeps the text to two digits whatever the higher bits hold.
std::string Hex2(unsigned byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", byte & 0xFFu);
    return text;
}

// What came back, at most kMaxQuotedBytes of it; a longer run is told by its count.
std::string Quoted(const ktr::ExchangeResult& r) {
    if (r.reply.empty()) return "nothing";
    const std::size_t shown = std::min(r.reply.size(), ktr::kMaxQuotedBytes);
    const ktr::Bytes head(r.reply.begin(), r.reply.begin() + static_cast<std::ptrdiff_t>(shown));
    // For a bad frame the count received is used instead of the size of the kept reply, which may
    // be smaller. The "of" figure then tells what really arrived.
    const std::size_t all = r.outcome == ktr::Outcome::BadFrame ? r.receivedBytes : r.reply.size();
    if (shown >= all) return Hex(head);
    return Hex(head) + " ... (" + std::to_string(shown) + " of " + std::to_string(all) + " bytes)";
}

// What is wrong with bytes the judge found no frame in, in the judge's terms.
std::string BadFrameText(const ktr::ExchangeResult& r) {
    switch (r.verdict.fault) {
        case ktr::FrameFault::Fragment: {
            const std::size_t length = ktr::ReplyFrameLength(r.reply);
            // The count is given only when it explains the fault: a frame length of 0 means none
            // could be told from the bytes, and a reply at least that long would read oddly as
            // short.
            if (length == 0 || r.reply.size() >= length) return "short reply";
            return "short reply (" + std::to_string(r.reply.size()) + " of " + std::to_string(length) +
                   " bytes)";
        }
        case ktr::FrameFault::Longer:
            return "reply longer than its byte count";
        case ktr::FrameFault::Crc:
        case ktr::FrameFault::None:
            break;
    }
    return "bad CRC";
}

// Station and function codes are printed in hex, as they stand in the quoted frames, but byte
// counts in decimal.
std::string MismatchText(const ktr::Verdict& v) {
    switch (v.mismatch) {
        case ktr::MismatchKind::Station:
            return "reply from another station (" + Hex2(v.got) + ", asked " + Hex2(v.expected) + ")";
        case ktr::MismatchKind::Function:
            return "reply to another function code (" + Hex2(v.got) + ", asked " + Hex2(v.expected) + ")";
        case ktr::MismatchKind::ByteCount:
            return "reply with a wrong byte count (" + std::to_string(v.got) + ", asked " +
                   std::to_string(v.expected) + ")";
        case ktr::MismatchKind::Echo:
            return "write reply does not echo the write";
        case ktr::MismatchKind::None:
            break;
    }
    return "reply to another request";
}

// What to try when nothing answered: the device's line settings and address first, then more time.
constexpr char kNoReplyHint[] =
    "check the station address (-a), the baud rate and parity (-b, -P), or allow more time (-t)";
// Bytes that are no frame, to the address every unit answers.
constexpr char kSeveralAnswersHint[] =
    "several units answered at once: give the station with -a, or find them with scan --stations";

}  // namespace

// The larger number of decimals wins: "25.1" and "25.40" give two places and "+0.30". The sign is
// always printed, so equal values give "+0.00".
std::string DifferenceText(const ktr::Value& a, const ktr::Value& b) {
    if (!a.number || !b.number) return "";
    auto decimals = [](const std::string& t) {
        const auto dot = t.find('.');
        return dot == std::string::npos ? 0 : static_cast<int>(t.size() - dot - 1);
    };
    const int places = std::max(decimals(a.text), decimals(b.text));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.*f", places, *b.number - *a.number);
    return buf;
}

// The text is hex bytes separated by spaces; one that does not parse leaves an empty body for
// CloseFrame.
ktr::Bytes FrameOf(const std::string& requestText) {
    return ktr::CloseFrame(ktr::GetByteArrForHexString(requestText, " ").value_or(ktr::Bytes{}));
}

// The table is static, so the returned reference stays valid. An outcome without a row falls back
// to the first one, "ok" with kExitOk, so a new outcome needs a row of its own here.
const OutcomeView& ViewOf(ktr::Outcome outcome) {
    static const OutcomeView views[] = {
        {ktr::Outcome::Good, kExitOk, "ok"},
        {ktr::Outcome::NoReply, kExitNoReply, "no reply"},
        {ktr::Outcome::BadFrame, kExitBadReply, "bad reply"},
        {ktr::Outcome::Exception, kExitException, "exception reply"},
        {ktr::Outcome::Mismatch, kExitBadReply, "reply to another request"},
        {ktr::Outcome::NotKept, kExitVerify, "verification failure"},
        {ktr::Outcome::Cancelled, kExitFailure, "interrupted"},
        {ktr::Outcome::LineLost, kExitPort, "port error"},
    };
    for (const OutcomeView& v : views)
        if (v.outcome == outcome) return v;
    return views[0];
}

// The request is quoted in every message. The default branch covers the outcomes with no detail to
// add, such as an interrupted exchange, by their kind alone.
std::string FailureMessage(const ktr::ExchangeResult& r, const ktr::Bytes& request, int timeoutMs) {
    const std::string req = Hex(request);
    const std::string tries = std::to_string(r.attempts) + (r.attempts == 1 ? " attempt" : " attempts");
    const ktr::Verdict& v = r.verdict;
    switch (r.outcome) {
        case ktr::Outcome::NoReply:
            return "no reply to " + req + " within " + std::to_string(timeoutMs) + " ms (" + tries +
                   "): " + kNoReplyHint;
        case ktr::Outcome::LineLost:
            return "line lost during " + req + ": " + r.lineError;
        case ktr::Outcome::Exception: {
            const std::string name = ExceptionNameOf(v.exceptionCode);
            return "exception " + Hex2(v.exceptionCode) + (name.empty() ? "" : " (" + name + ")") +
                   " in reply to " + req + ": " + Quoted(r);
        }
        // The address hint is added only when the verdict says several units answered, since a
        // single garbled reply does not call for it.
        case ktr::Outcome::BadFrame:
            return BadFrameText(r) + " to " + req + ": " + Quoted(r) + " (" + tries + ")" +
                   (v.severalAnswers ? std::string(": ") + kSeveralAnswersHint : "");
        case ktr::Outcome::Mismatch:
            return MismatchText(v) + " to " + req + ": " + Quoted(r) + " (" + tries + ")";
        default:
            return std::string(ViewOf(r.outcome).kind) + " after " + req;
    }
}

std::variant<ktr::Bytes, Failure> ResultOf(const ktr::ExchangeResult& r, const ktr::Bytes& request,
                                           int timeoutMs) {
    if (r.outcome == ktr::Outcome::Good) return r.reply;
    const OutcomeView& view = ViewOf(r.outcome);
    // The verdict and the kept bytes go along with the text, so a caller can examine the failure
    // without parsing the message.
    Failure failure{view.exitCode, view.kind, FailureMessage(r, request, timeoutMs), r.outcome};
    failure.verdict = r.verdict;
    failure.received = r.reply;
    return failure;
}

// Any parity other than even or odd counts as none.
ktr::LineTiming TimingOf(const LineSettings& settings) {
    ktr::LineTiming t;
    t.baud = settings.baud;
    t.parity = settings.parity == Parity::Even  ? ktr::LineParity::Even
               : settings.parity == Parity::Odd ? ktr::LineParity::Odd
                                                : ktr::LineParity::None;
    t.stopBits = settings.stopBits;
    return t;
}

ktr::ExchangeOptions OptionsFor(const LineSettings& settings, bool network, int timeoutMs, int retries) {
    ktr::ExchangeOptions o;
    o.timeoutMs = timeoutMs;
    o.retries = retries;
    o.line = TimingOf(settings);
    // A network line gets 50000 µs of extra gap, so a pause between TCP segments is not taken for
    // the end of a reply, and is marked as not line-timed.
    o.extraGapUs = network ? kNetworkGapUs : 0;
    o.lineTimed = !network;
    return o;
}

// The line is held by reference and must outlive the session. m_timeoutMs keeps the caller's
// choice apart from the options, because Exchange overwrites the options' time-out when that
// choice is 0.
Session::Session(Line& line, const LineSettings& settings, ktr::ExchangeOptions options)
    : m_line(line),
      m_settings(settings),
      m_exchange(line.Device(), options),
      m_timeoutMs(options.timeoutMs) {}

bool Session::Reprogram(const LineSettings& settings, std::string& error) {
    // The line goes first: if it refuses, the session's settings and the exchange's timing stay as
    // they were and still agree with each other.
    if (!m_line.Reprogram(settings, error)) return false;
    m_settings = settings;
    ktr::ExchangeOptions o = m_exchange.Options();
    o.line = TimingOf(settings);
    // Only the line timing changes; time-out, retries and extra gap carry over from the copied
    // options.
    m_exchange.SetOptions(o);
    return true;
}

// Stored in both places: with 0 or less the member makes Exchange work out a time-out for each
// request, otherwise the options' value stands.
void Session::SetTimeoutMs(int timeoutMs) {
    m_timeoutMs = timeoutMs;
    ktr::ExchangeOptions o = m_exchange.Options();
    o.timeoutMs = timeoutMs;
    m_exchange.SetOptions(o);
}

void Session::SetRetries(int retries) {
    ktr::ExchangeOptions o = m_exchange.Options();
    o.retries = retries;
    m_exchange.SetOptions(o);
}

void Session::SetQuietAfterNoReplyMs(int ms) {
    ktr::ExchangeOptions o = m_exchange.Options();
    o.quietAfterNoReplyMs = ms;
    m_exchange.SetOptions(o);
}

std::variant<ktr::Bytes, Failure> Session::Exchange(const std::string& requestText) {
    const ktr::Bytes frame = FrameOf(requestText);
    // Worked out anew each time, as it depends on this frame's length, its longest reply and the
    // current line rate. The extra gap is rounded up to whole milliseconds: 50000 µs gives 50, 1
    // µs gives 1 and 0 stays 0.
    if (m_timeoutMs <= 0) {
        ktr::ExchangeOptions o = m_exchange.Options();
        o.timeoutMs = ktr::ExchangeTimeoutMs(o.line, frame.size(), ktr::LongestReplyBytes(frame),
                                             ktr::kDeviceAnswerMs, (o.extraGapUs + 999) / 1000);
        m_exchange.SetOptions(o);
    }
    const ktr::ExchangeResult r = m_exchange.Transact(frame);
    // Added before the outcome is looked at, so failed exchanges count too.
    m_strayBytes += r.strayBytes;
    // The time-out is read back from the options, so a message names the one actually used and not
    // the 0 that asked for it.
    return ResultOf(r, frame, m_exchange.Options().timeoutMs);
}

std::variant<std::vector<ktr::Value>, Failure> Session::Read(const ktr::ReadPlan& plan) {
    auto reply = Exchange(plan.text);
    if (auto* f = std::get_if<Failure>(&reply)) return *f;
    return ktr::ValuesOf(plan, std::get<ktr::Bytes>(reply));
}

std::variant<WriteReport, Failure> Session::Write(const ktr::WritePlan& plan,
                                                  const std::function<bool(std::string&)>& afterEcho) {
    auto echo = Exchange(plan.text);
    if (auto* f = std::get_if<Failure>(&echo)) return *f;
    WriteReport report;
    // The values sent are decoded through the read-back plan, as if the device had replied with
    // them, so both sides have the same form and can be compared as text.
    report.written = ktr::ValuesOf(plan.readBack, ktr::ReplyHolding(plan));
    // Runs after the echo and before the read-back, because a write may change the line settings
    // the device answers on. On false the report still counts as a result, with checked and
    // verified both false.
    if (afterEcho && !afterEcho(report.note)) {
        report.checked = false;
        return report;
    }
    auto back = Read(plan.readBack);
    if (auto* f = std::get_if<Failure>(&back)) {
        Failure g = *f;
        // The echo had already arrived, so the message says the write went through; otherwise the
        // failure would look like a write that never happened.
        g.message = "written, but the read-back failed: " + g.message;
        return g;
    }
    report.readBack = std::get<std::vector<ktr::Value>>(back);
    // Sizes are compared first because the loop stops at the shorter list and would miss a value
    // without a partner. One differing text is enough to clear verified.
    report.verified = report.readBack.size() == report.written.size();
    for (std::size_t i = 0; i < report.written.size() && i < report.readBack.size(); ++i)
        if (report.written[i].text != report.readBack[i].text) report.verified = false;
    return report;
}

}  // namespace cli
