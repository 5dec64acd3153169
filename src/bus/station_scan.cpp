/*
 * Finds which addresses on a shared line have a unit by asking each for its ID register, and
 * converts station lists to and from text. The scan does no I/O: the caller takes a probe from
 * Next, sends it, and passes the verdict and bytes to Record, until Next gives nothing. Record
 * either keeps the same address for another probe or calls Settle, which stores the result and
 * moves on. Findings merges those results with late answers and makes the judgements that need the
 * whole line.
 */
#include "bus/station_scan.h"

#include <algorithm>
#include <set>

#include "transmitter/register_map.h"

namespace ktr::bus {

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::size_t kProbeBytes = 8;

// Empty items are kept, so empty text gives one empty item and "1," gives "1" and "", which
// Address then rejects.
std::vector<std::string> Items(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

// A plain decimal address 1..247.
bool Address(const std::string& text, int& address) {
    // The limit of three digits keeps std::stoi from overflowing; signs and spaces fail the digit
    // test.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    address = std::stoi(text);
    return address >= kFirstStation && address <= kLastStation;
}

// A good frame from another station is a Mismatch too, so Record has to test LateAnswer before
// this.
bool Garbled(Outcome outcome) {
    return outcome == Outcome::BadFrame || outcome == Outcome::Mismatch;
}

// A good frame from another station: an answer that came too late for its own probe.
bool LateAnswer(const Verdict& verdict) {
    return verdict.outcome == Outcome::Mismatch && verdict.mismatch == MismatchKind::Station;
}

}  // namespace

bool ParseStations(const std::string& text, std::vector<int>& addresses, std::string& error) {
    std::vector<int> parsed;
    std::set<int> seen;
    for (const std::string& item : Items(text)) {
        const std::size_t dash = item.find('-');
        int low = 0;
        int high = 0;
        // Splitting at the first dash makes "1-2-3" fail, as "2-3" is not all digits; a single
        // address becomes the range low to low.
        const bool ok = dash == std::string::npos
                            ? Address(item, low) && (high = low, true)
                            : Address(item.substr(0, dash), low) && Address(item.substr(dash + 1), high);
        if (!ok || low > high) {
            error = "stations are addresses 1 to 247 and ranges LOW-HIGH, as in 1-247 or 1,2,5-9; '" + item +
                    "' is not";
            return false;
        }
        for (int a = low; a <= high; ++a) {
            if (!seen.insert(a).second) {
                error = "station " + std::to_string(a) + " is given twice";
                return false;
            }
            parsed.push_back(a);
        }
    }
    // The caller's list is replaced only here, so it is unchanged after an error.
    addresses = std::move(parsed);
    return true;
}

std::string StationListText(const std::vector<int>& stations) {
    std::vector<int> sorted = stations;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string text;
    // Each pass takes one run of consecutive addresses, i to j; only three or more become a range,
    // so 1,2,5,6,7 gives "1,2,5-7".
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        if (!text.empty()) text += ',';
        if (j - i >= 2) {
            text += std::to_string(sorted[i]) + '-' + std::to_string(sorted[j]);
        } else {
            for (std::size_t k = i; k <= j; ++k) {
                if (k > i) text += ',';
                text += std::to_string(sorted[k]);
            }
        }
        i = j + 1;
    }
    return text;
}

Bytes IdProbe(int address) {
    return CloseFrame({static_cast<std::uint8_t>(address), kReadHolding,
                       static_cast<std::uint8_t>(reg::kHardwareId >> 8),
                       static_cast<std::uint8_t>(reg::kHardwareId & 0xFF), 0x00, 0x01});
}

// The ID follows address, function and byte count, high byte first: 0x01 0xF5 is 501. A reply too
// short to hold it gives 0, which looks the same as an ID of 0.
std::uint16_t IdOfReply(const Bytes& reply) {
    if (reply.size() < 5) return 0;
    return static_cast<std::uint16_t>((reply[3] << 8) | reply[4]);
}

int ProbeTimeoutMs(const LineTiming& line, int answerAllowanceMs) {
    return ExchangeTimeoutMs(line, kProbeBytes, kIdReplyBytes, answerAllowanceMs, 0);
}

const char* FindingName(Finding finding) {
    switch (finding) {
        case Finding::Answers:
            return "answers";
        case Finding::Refuses:
            return "refuses";
        case Finding::Collision:
            return "collision";
        case Finding::Garbled:
            return "garbled";
        case Finding::Late:
            return "late";
        case Finding::Noise:
            return "noise";
    }
    return "?";
}

bool UnitThere(Finding finding) {
    return finding == Finding::Answers || finding == Finding::Refuses || finding == Finding::Late;
}

StationScan::StationScan(ScanPlan plan) : m_plan(std::move(plan)) {
    m_plan.confirmProbes = std::max(0, m_plan.confirmProbes);
    if (!Done()) m_current.address = m_plan.addresses[0];
}

std::optional<Probe> StationScan::Next() const {
    if (Done()) return std::nullopt;
    return Probe{m_current.address, IdProbe(m_current.address)};
}

void StationScan::Record(const Verdict& verdict, const Bytes& received) {
    if (Done()) return;
    ++m_sent;
    ++m_current.probes;
    m_current.last = verdict.outcome;
    if (LateAnswer(verdict)) {
        // Another station's answer to its own earlier probe: heard, by its own address. This probe
        // told nothing of the address probed, which is probed again while probes are left.
        const int from = static_cast<int>(verdict.got);
        // Only the frame the verdict measured is copied, clamped to what was received, so bytes
        // after it cannot upset the size test for an ID reply.
        const Bytes frame(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                   verdict.frameBytes, received.size())));
        const bool idReply = frame.size() == kIdReplyBytes && frame[1] == kReadHolding && frame[2] == 2;
        const bool known = std::any_of(m_late.begin(), m_late.end(),
                                       [from](const StationFinding& f) { return f.address == from; });
        if (!known) {
            StationFinding late;
            late.address = from;
            late.finding = Finding::Late;
            late.probes = 0;
            late.last = Outcome::Good;
            if (idReply) late.id = IdOfReply(frame);
            m_late.push_back(late);
        }
        // The disturbed probe is taken back out of the count. With confirmProbes 2, the first two
        // late answers leave the address to be probed again and the third settles it, keeping an
        // earlier garbled result if there was one.
        --m_current.probes;
        if (++m_current.disturbed <= m_plan.confirmProbes) return;
        if (m_current.probes == 0) m_current.probes = -1;  // nothing known: as silent
        Settle();
        return;
    }
    bool settled = true;
    if (verdict.outcome == Outcome::Good) {
        m_current.finding = Finding::Answers;
        m_current.id = IdOfReply(received);
    } else if (verdict.outcome == Outcome::Exception) {
        m_current.finding = Finding::Refuses;
    } else if (Garbled(verdict.outcome)) {
        // Judged once the whole line is known: a collision needs clean answers elsewhere.
        ++m_current.garbled;
        m_current.finding = Finding::Garbled;
        // With confirmProbes 2, the third garbled reply settles the address as garbled; a good
        // reply, an exception or silence before that settles it at once.
        settled = m_current.probes > m_plan.confirmProbes;
    } else if (m_current.garbled == 0) {
        // Silent (or the probe never finished): nothing at this address.
        m_current.probes = -1;
    } else {
        // Silent after a garbled probe: not garbled every time, so noise rather than a unit.
        m_current.finding = Finding::Noise;
    }
    if (settled) Settle();
}

void StationScan::Settle() {
    // A count of -1 marks a silent address, which is dropped here, so Findings has no entry for it
    // unless it was heard late.
    if (m_current.probes > 0) m_heard.push_back(m_current);
    if (++m_index < m_plan.addresses.size()) {
        m_current = StationFinding{};
        m_current.address = m_plan.addresses[m_index];
    }
}

// Works on a copy and leaves the scan's state alone, so a call during a scan may report Garbled
// where a later one, with a unit heard elsewhere, reports Collision.
std::vector<StationFinding> StationScan::Findings() const {
    std::vector<StationFinding> findings = m_heard;
    // A station heard late that its own probe found silent (or never probed) is found late.
    for (const StationFinding& late : m_late) {
        auto it = std::find_if(findings.begin(), findings.end(),
                               [&](const StationFinding& f) { return f.address == late.address; });
        if (it == findings.end())
            findings.push_back(late);
        else if (it->finding == Finding::Noise)
            *it = late;
    }
    // An address outside the plan gets the list's end as its position, so stations heard late but
    // never probed sort last, in the order heard.
    const auto order = [this](int address) {
        const auto it = std::find(m_plan.addresses.begin(), m_plan.addresses.end(), address);
        return static_cast<std::size_t>(it - m_plan.addresses.begin());
    };
    std::stable_sort(findings.begin(), findings.end(), [&](const StationFinding& a, const StationFinding& b) {
        return order(a.address) < order(b.address);
    });
    const bool cleanElsewhere = std::any_of(findings.begin(), findings.end(),
                                            [](const StationFinding& f) { return UnitThere(f.finding); });
    for (StationFinding& f : findings)
        if (f.finding == Finding::Garbled && cleanElsewhere) f.finding = Finding::Collision;
    return findings;
}

}  // namespace ktr::bus
