/*
 * Turns an action into the texts to send, and a reply line back into a reading or a typed fault.
 * Compose picks the profile's query for the action and fills in the set point; Interpret picks the
 * query again from the action kept in the Request, so both must be given the same profile. Between
 * them LineSplitter cuts the incoming bytes into the lines Interpret takes. Set-point limits are
 * checked before anything is composed, the plausibility of a temperature after it is parsed.
 */
#include "instruments/dialogue.h"

#include <cmath>

namespace ins {

const char* FaultKey(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "none";
        case Fault::Silent:
            return "silent";
        case Fault::Garbage:
            return "garbage";
        case Fault::OutOfLimits:
            return "out-of-limits";
        case Fault::NotSupported:
            return "not-supported";
        case Fault::NotSettled:
            return "not-settled";
        case Fault::NeverStable:
            return "never-stable";
        case Fault::PortFailed:
            return "port-failed";
    }
    // Reached only by a value outside the enumeration: the switch has no default, so a compiler
    // that checks enum switches can name a Fault left out.
    return "none";
}

std::string FaultText(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "no fault";
        case Fault::Silent:
            return "the instrument does not answer";
        case Fault::Garbage:
            return "the instrument's reply makes no sense";
        case Fault::OutOfLimits:
            return "the set point lies outside the source's limits";
        case Fault::NotSupported:
            return "the instrument's profile has no command for this";
        case Fault::NotSettled:
            return "the source did not reach its set point within the settle time-out";
        case Fault::NeverStable:
            return "the reference did not settle near the set point within the settle time-out";
        case Fault::PortFailed:
            return "the instrument's port failed";
    }
    return "no fault";
}

// The list is emptied first, so after a fault it holds nothing that could be sent by mistake.
// valueC matters to Set alone.
Fault Compose(const Profile& profile, Action action, double valueC, std::vector<Request>& requests) {
    requests.clear();
    auto add = [&](const Query& q, bool fill) {
        Request r;
        r.action = action;
        // Only Set fills its template: "s={t}" at 25 with two decimals and the end "\r" becomes
        // "s=25.00\r". Other commands go out as the profile words them.
        r.text = (fill ? FillTemplate(q.command, valueC, profile.decimals) : q.command) + profile.commandEnd;
        // An empty reply pattern marks a command the instrument does not answer; Interpret then
        // reports no fault without looking for a line.
        r.answered = !q.reply.empty();
        r.timeoutMs = profile.replyTimeoutMs;
        requests.push_back(r);
    };
    const bool source = profile.kind == Kind::Source;
    switch (action) {
        case Action::Init:
            for (const std::string& command : profile.init) add(Query{command, ""}, false);
            return Fault::None;
        case Action::Identity:
            add(profile.identity, false);
            return Fault::None;
        case Action::ReadTemperature:
            add(profile.readTemperature, false);
            return Fault::None;
        case Action::ReadSetPoint:
            if (!source) return Fault::NotSupported;
            add(profile.readSetPoint, false);
            return Fault::None;
        case Action::Set:
            if (!source) return Fault::NotSupported;
            // The finite test is needed because NaN compares false with both limits and would
            // pass. The limits themselves are allowed, and a limit the profile lacks does not
            // restrict.
            if (!std::isfinite(valueC) || (profile.minC && valueC < *profile.minC) ||
                (profile.maxC && valueC > *profile.maxC))
                return Fault::OutOfLimits;
            add(profile.set, true);
            return Fault::None;
        case Action::ReadReference:
            // A reference readout is its own reference; a source reads its reference input, if it has one.
            if (!source) {
                add(profile.readTemperature, false);
                return Fault::None;
            }
            if (!profile.readReference) return Fault::NotSupported;
            add(*profile.readReference, false);
            return Fault::None;
        case Action::Stability:
            if (!profile.stability) return Fault::NotSupported;
            add(profile.stability->query, false);
            return Fault::None;
    }
    return Fault::NotSupported;
}

Answer Interpret(const Profile& profile, const Request& request, const std::optional<std::string>& line) {
    Answer a;
    // No fault here means only that the command expected no reply, not that the instrument obeyed
    // it.
    if (!request.answered) return a;
    if (!line) {
        a.fault = Fault::Silent;
        return a;
    }
    const Query* q = nullptr;
    const bool source = profile.kind == Kind::Source;
    switch (request.action) {
        case Action::Init:
        case Action::Set:
            // A set command with a reply pattern is waited for, so silence is a fault, but the
            // wording of its reply is not compared.
            return a;
        case Action::Identity:
            q = &profile.identity;
            break;
        case Action::ReadTemperature:
            q = &profile.readTemperature;
            break;
        case Action::ReadSetPoint:
            q = &profile.readSetPoint;
            break;
        case Action::ReadReference:
            // Compose makes no such request for a source without a reference query, so
            // readTemperature serves the reference readouts here.
            q = source && profile.readReference ? &*profile.readReference : &profile.readTemperature;
            break;
        case Action::Stability:
            q = profile.stability ? &profile.stability->query : nullptr;
            break;
    }
    if (!q) {
        a.fault = Fault::NotSupported;
        return a;
    }
    double value = 0.0;
    std::string text;
    // MatchReply may have written value or text before it failed, so the answer takes the raw line
    // instead.
    if (!MatchReply(q->reply, *line, &value, &text)) {
        a.fault = Fault::Garbage;
        a.text = *line;
        return a;
    }
    a.valueC = value;
    a.text = text;
    // An exact comparison, case included. The stability query exists here, since its absence has
    // already returned NotSupported.
    if (request.action == Action::Stability) a.stable = text == profile.stability->stableWhen;
    // A temperature no thermometer shows is no reading.
    const bool temperature = request.action == Action::ReadSetPoint ||
                             request.action == Action::ReadTemperature ||
                             request.action == Action::ReadReference;
    // valueC keeps the implausible number, so a caller must look at fault before using it. A reply
    // of 9999 is Garbage although it parsed well.
    if (temperature && (value < -273.15 || value > 5000.0)) {
        a.fault = Fault::Garbage;
        a.text = *line;
    }
    return a;
}

// Bytes may arrive in any pieces, since the search covers all that is buffered: "25.0", "0\r" and
// "\n" give one line at the end "\r\n". The terminator must not be empty, or find would match at
// 0, nothing would be erased and the loop would not end.
void LineSplitter::Feed(const std::string& bytes) {
    m_buffer += bytes;
    for (;;) {
        const std::size_t end = m_buffer.find(m_end);
        if (end == std::string::npos) break;
        // A line of 256 bytes is kept, one of 257 dropped; whole lines after it in the same bytes
        // are still delivered.
        if (end > kMaxLine) {
            m_overflow = true;
        } else {
            m_lines.push_back(m_buffer.substr(0, end));
        }
        m_buffer.erase(0, end + m_end.size());
    }
    // The terminator's size is allowed for because a line of full length may be waiting for the
    // rest of its terminator. With "\r\n", 258 bytes may wait and 259 are dropped.
    if (m_buffer.size() > kMaxLine + m_end.size()) {
        m_overflow = true;
        m_buffer.clear();
    }
}

std::optional<std::string> LineSplitter::Next() {
    if (m_lines.empty()) return std::nullopt;
    // Oldest first. An empty line comes out as an empty string, which differs from nullopt.
    std::string line = m_lines.front();
    m_lines.erase(m_lines.begin());
    return line;
}

// Lines already split go too, so a late reply to an earlier request cannot be taken for the next
// one's.
void LineSplitter::Clear() {
    m_buffer.clear();
    m_lines.clear();
    m_overflow = false;
}

}  // namespace ins
