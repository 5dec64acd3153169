#include "cli/session.h"

#include <cmath>
#include <cstdio>

#include "cli/output.h"
#include "modbus/reply_check.h"
#include "transmitter/number_text.h"

namespace cli {

namespace {

// Segments of a TCP stream from a serial server arrive with gaps of their own.
constexpr int kNetworkGapUs = 50000;

std::string Hex(const ktr::Bytes& bytes) {
    return ktr::GetHEXString(bytes);
}

}  // namespace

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

ktr::Bytes FrameOf(const std::string& requestText) {
    return ktr::CloseFrame(ktr::GetByteArrForHexString(requestText, " ").value_or(ktr::Bytes{}));
}

ktr::ExchangeOptions OptionsFor(const LineSettings& settings, bool network, int timeoutMs, int retries) {
    ktr::ExchangeOptions o;
    o.timeoutMs = timeoutMs;
    o.retries = retries;
    o.baud = settings.baud;
    o.bitsPerChar = settings.BitsPerChar();
    o.extraGapUs = network ? kNetworkGapUs : 0;
    o.paced = !network;
    return o;
}

Session::Session(Line& line, const LineSettings& settings, ktr::ExchangeOptions options)
    : m_line(line), m_settings(settings), m_exchange(line.Device(), options) {}

bool Session::Reprogram(const LineSettings& settings, std::string& error) {
    if (!m_line.Reprogram(settings, error)) return false;
    m_settings = settings;
    ktr::ExchangeOptions o = m_exchange.Options();
    o.baud = settings.baud;
    o.bitsPerChar = settings.BitsPerChar();
    m_exchange.SetOptions(o);
    return true;
}

void Session::SetTimeoutMs(int timeoutMs) {
    ktr::ExchangeOptions o = m_exchange.Options();
    o.timeoutMs = timeoutMs;
    m_exchange.SetOptions(o);
}

std::variant<ktr::Bytes, Failure> Session::Exchange(const std::string& requestText) {
    const ktr::Bytes frame = FrameOf(requestText);
    const ktr::ExchangeResult r = m_exchange.Transact(frame);
    m_strayBytes += r.strayBytes;
    if (r.status == ktr::ReplyStatus::Ok) return r.reply;

    Failure f;
    const std::string request = Hex(frame);
    const auto& o = m_exchange.Options();
    if (r.lineLost) {
        f.exitCode = kExitPort;
        f.kind = "port error";
        f.message = "line lost during " + request + ": " + r.lineError;
        return f;
    }
    f.kind = ktr::ReplyStatusName(r.status);
    const std::string tries = std::to_string(r.attempts) + (r.attempts == 1 ? " attempt" : " attempts");
    switch (r.status) {
        case ktr::ReplyStatus::NoReply:
            f.exitCode = kExitNoReply;
            f.message =
                "no reply to " + request + " within " + std::to_string(o.timeoutMs) + " ms (" + tries + ")";
            return f;
        case ktr::ReplyStatus::Exception: {
            f.exitCode = kExitException;
            char code[8];
            std::snprintf(code, sizeof code, "%02X", r.exceptionCode);
            const std::string name = ExceptionNameOf(r.exceptionCode);
            f.message = "exception " + std::string(code) + (name.empty() ? "" : " (" + name + ")") +
                        " in reply to " + request + ": " + Hex(r.reply);
            return f;
        }
        default:
            f.exitCode = kExitBadReply;
            f.message = f.kind + (r.reason.empty() ? "" : " (" + r.reason + ")") + " to " + request + ": " +
                        (r.reply.empty() ? "nothing" : Hex(r.reply)) + " (" + tries + ")";
            return f;
    }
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
    report.written = ktr::ValuesOf(plan.readBack, ktr::ReplyHolding(plan));
    if (afterEcho && !afterEcho(report.note)) {
        report.checked = false;
        return report;
    }
    auto back = Read(plan.readBack);
    if (auto* f = std::get_if<Failure>(&back)) {
        Failure g = *f;
        g.message = "written, but the read-back failed: " + g.message;
        return g;
    }
    report.readBack = std::get<std::vector<ktr::Value>>(back);
    report.verified = report.readBack.size() == report.written.size();
    for (std::size_t i = 0; i < report.written.size() && i < report.readBack.size(); ++i)
        if (report.written[i].text != report.readBack[i].text) report.verified = false;
    return report;
}

}  // namespace cli
