/*
 * Builds calibration sessions with fixed numbers and finds where two sessions first differ. Each
 * session grows from the bare started one: as-found points are added, then a proposal, writes,
 * removed points, an as-left point and decisions are laid on top, and the rack variant edits that
 * result. Points take their time, settings and chosen channels from the session, so its setup is
 * filled first. Raw readings are generated from a point's means and faults, so those must stand
 * before the readings are made. The comparison walks two sessions in a fixed order and keeps the
 * first mismatch as text.
 */
#include "session_samples.h"

#include <cmath>
#include <sstream>

namespace recordstest {

namespace {

// Makes raw reading i of point p from the point's own means. Both clocks step by 1.25 s per
// reading: i = 2 gives seconds = 102.5 and wallMs = takenMs - 7500. The point's means are set
// apart from the readings, so averaging the readings need not give them back.
cal::Sample SampleAt(const cal::Session& s, const cal::Point& p, int i) {
    cal::Sample r;
    r.seconds = 100.0 + i * 1.25;
    r.wallMs = p.takenMs - 10000 + i * 1250;
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        cal::ChannelSample& c = r.channels[ch];
        // A channel left out of the setup or faulted in the point gets NaN for both numbers, with
        // the point's fault carried over. NoReading fills in where the channel is not chosen yet
        // the point names no fault, so a NaN reading goes with a stated fault either way.
        if (!s.setup.channels[ch] || p.channels[ch].fault != cal::ChannelFault::None) {
            c.fault = p.channels[ch].fault == cal::ChannelFault::None ? cal::ChannelFault::NoReading
                                                                      : p.channels[ch].fault;
            c.temperatureC = NAN;
            c.resistanceOhm = NAN;
            continue;
        }
        c.temperatureC = p.channels[ch].meanC + (i % 2 ? 0.01 : -0.01);
        c.resistanceOhm = p.channels[ch].meanOhm + i;
    }
    return r;
}

}  // namespace

// Fills what the later steps read: startedMs for the points' times, setup.channels for the
// channels that get values, asFound for the points' settings. Setup fields not assigned here keep
// their defaults, which the upgrade tests rely on. Some texts hold characters outside ASCII, so a
// lost encoding shows as a difference.
cal::Session Started(const std::string& id, const std::string& unit, std::int64_t startedMs) {
    cal::Session s;
    s.id = id;
    s.state = cal::SessionState::Started;
    s.identity = {unit, 7, 19200, 2, 0};
    s.setup.channels = {true, true, true, true, false, false, false, false};
    s.setup.procedure = cal::Procedure::TwoPoint;
    s.setup.toleranceC = 0.05;
    s.setup.referenceId = "SPRT 5628, 证书 2026-118";
    s.setup.uncertaintyC = 0.01;
    s.setup.technician = "张伟";
    s.setup.samples = 3;
    s.setup.windowSeconds = 30;
    for (int ch = 0; ch < cal::kChannels; ++ch) s.asFound[ch] = {ch * 10 - 20, 3950 + ch};
    s.startedMs = startedMs;
    return s;
}

// The readings are made last, from the finished channel values, and the point is then pushed as a
// copy. Pushing may move the vector's storage, so a reference held to an earlier point is no
// longer valid after a call. Points come a minute apart: the first at startedMs + 60000, the
// second at startedMs + 120000.
void AddAsFoundPoint(cal::Session& s, double referenceC, const std::array<double, cal::kChannels>& errorC,
                     int samples) {
    cal::Point p;
    p.phase = cal::Phase::AsFound;
    p.referenceC = referenceC;
    p.takenMs = s.startedMs + 60000 * (1 + std::int64_t(s.points.size()));
    p.settings = s.asFound;
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        cal::ChannelPoint& c = p.channels[ch];
        if (!s.setup.channels[ch]) {
            c.fault = cal::ChannelFault::NotChosen;
            c.meanC = c.stddevC = c.meanOhm = NAN;
            continue;
        }
        c.meanC = referenceC + errorC[ch];
        c.stddevC = 0.004;
        // Thermistor B equation with 10000 ohm at 25 °C and B = 3950: at a reference of 25 the
        // exponent is 0 and the result 10000, at 0 it is about 33600. It uses the reference, not
        // the mean with its error, so the chosen channels of one point share one resistance.
        c.meanOhm = 10000.0 * std::exp(3950.0 * (1.0 / (referenceC + 273.15) - 1.0 / 298.15));
        c.count = samples;
    }
    for (int i = 0; i < samples; ++i) p.samples.push_back(SampleAt(s, p, i));
    s.points.push_back(p);
}

// The indexes follow the order in which FinishedTwoPoint builds its lists: points holds as-found
// near 0, as-found near 50, then as-left; removed holds the deleted point, then the retaken one.
// Reordering there would move these values to other points. points[1] and the deleted point get no
// scatter here.
cal::Session RackTwoPoint(const std::string& id, const std::string& unit, std::int64_t startedMs) {
    cal::Session s = FinishedTwoPoint(id, unit, startedMs);
    s.points[0].referenceStddevC = 0.0031;
    s.points[2].referenceStddevC = 0.0007;
    s.removed[1].point.referenceStddevC = 0.125;
    return s;
}

cal::Session FinishedTwoPoint(const std::string& id, const std::string& unit, std::int64_t startedMs) {
    cal::Session s = Started(id, unit, startedMs);
    AddAsFoundPoint(s, 0.012, {0.123, -0.087, 0.0, 0.031, 0, 0, 0, 0});
    // CH3 read the error marker at 0 degC.
    cal::Point& cold = s.points.back();
    // AddAsFoundPoint has already made CH3's readings from a good mean, so the fault is put into
    // the readings as well as into the channel. This must happen before the next AddAsFoundPoint,
    // whose push_back may move the points and leave cold dangling.
    cold.channels[2] = {NAN, NAN, NAN, 0, cal::ChannelFault::ErrorMarker};
    for (auto& r : cold.samples) r.channels[2] = {NAN, NAN, cal::ChannelFault::ErrorMarker};
    AddAsFoundPoint(s, 49.987, {0.211, -0.046, 0.064, 0.018, 0, 0, 0, 0});

    cal::Proposal proposal{};
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        cal::ChannelProposal& c = proposal[ch];
        c.asFound = s.asFound[ch];
        if (!s.setup.channels[ch]) {
            c.fault = cal::ChannelFault::NotChosen;
            c.proposed = c.asFound;
            continue;
        }
        // These values are chosen, not solved: CH1 gets offset -20 - 12 + 0 = -32 and B 3987, CH4
        // gets 10 - 12 + 3 = 1 and 3984. The errors before do come from the points, mean minus
        // reference, so CH3's first one is NaN and its second about 0.064.
        c.nominalOhm = 10012.5 - ch * 3.25;
        c.proposed = {c.asFound.offsetCenti - 12 + ch, 3987 - ch};
        c.errorBeforeC = {s.points[0].channels[ch].meanC - s.points[0].referenceC,
                          s.points[1].channels[ch].meanC - s.points[1].referenceC};
        c.errorAfterC = {0.002, -0.001};
        c.nominalOhmAtPoint = {c.nominalOhm - 1.5, c.nominalOhm + 1.5};
    }
    // CH3 is changed after the loop has given it ordinary values: fault set, registers put back to
    // as-found, predicted errors NaN. Its nominal resistance and its errors before stay. CH4 keeps
    // its proposal but is marked as not fitting the model.
    proposal[2].fault = cal::ChannelFault::ErrorMarker;
    proposal[2].proposed = proposal[2].asFound;
    proposal[2].errorAfterC = {NAN, NAN};
    proposal[3].modelFits = false;
    s.proposal = proposal;

    cal::Settings written = s.asFound;
    for (int ch : {0, 1, 3}) written[ch] = proposal[ch].proposed;
    s.written = written;
    // The first apply lost the line at its first write; the second wrote every register, one of which
    // did not read back the first time.
    const auto write = [&](int ch, bool b, bool answered, bool kept) {
        const int before = b ? s.asFound[ch].bKelvin : s.asFound[ch].offsetCenti;
        const int value = b ? written[ch].bKelvin : written[ch].offsetCenti;
        s.writes.push_back({cal::WriteKind::Apply, startedMs + 700000 + 100 * std::int64_t(s.writes.size()),
                            ch + 1, b, before, value, answered, kept});
    };
    write(0, false, false, false);
    // Together with the lost first write this makes eight entries: two for CH1, three for CH2,
    // whose B value is written again after not being kept, and two for CH4. The old value told is
    // the as-found one each time, the repeat included.
    for (int ch : {0, 1, 3}) {
        write(ch, false, true, true);
        if (ch == 1) write(ch, true, true, false);
        write(ch, true, true, true);
    }

    // Point 2 was first taken with 150 typed for the 50 degC bath and retaken; an earlier point 1 was
    // deleted.
    cal::RemovedPoint deleted{1, false, "bath not stirred, 张工", startedMs + 30000, s.points[0]};
    // The removed points are copies of the session's points with a few fields changed, so mixing
    // one up with the point kept shows: reference 0.5 against 0.012, two readings against three.
    // This one was taken at 20000 and removed at 30000, before the kept point at 60000.
    deleted.point.takenMs = startedMs + 20000;
    deleted.point.referenceC = 0.5;
    deleted.point.samples.resize(2);
    deleted.point.channels[0].meanC = 0.61;
    cal::RemovedPoint retaken{2, true, "typed 150 for a 50 °C bath", startedMs + 125000, s.points[1]};
    retaken.point.referenceC = 150.0;
    retaken.point.overridden = true;
    retaken.point.takenMs = startedMs + 110000;
    retaken.point.settings[1].bKelvin = 3900;
    retaken.point.channels[2] = {NAN, NAN, NAN, 0, cal::ChannelFault::OpenChannel};
    retaken.point.samples.pop_back();
    s.removed = {deleted, retaken};

    cal::Point left;
    left.phase = cal::Phase::AsLeft;
    left.referenceC = 25.003;
    left.overridden = true;
    left.takenMs = startedMs + 900000;
    left.settings = written;
    const double leftError[] = {0.004, -0.058, 0.0, 0.045};
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        cal::ChannelPoint& c = left.channels[ch];
        if (ch >= 4) {
            c = {NAN, NAN, NAN, 0, cal::ChannelFault::NotChosen};
            continue;
        }
        c = {25.003 + leftError[ch], 0.003, 9990.0 + ch, 3, cal::ChannelFault::None};
    }
    // CH3 got an ordinary value in the loop and is replaced before SampleAt runs, so its readings
    // take the fault from the point by themselves, unlike the first as-found point, whose readings
    // were made earlier.
    left.channels[2] = {NAN, NAN, NAN, 0, cal::ChannelFault::ErrorMarker};
    for (int i = 0; i < 3; ++i) left.samples.push_back(SampleAt(s, left, i));
    s.points.push_back(left);

    // Given directly, not worked out from the errors and the tolerance: changing an error above
    // leaves the decisions as they are. CH3, faulted in both phases, is NotDecided in both.
    s.asFoundDecision = {cal::Decision::Fail, cal::Decision::Indeterminate, cal::Decision::NotDecided,
                         cal::Decision::Pass};
    s.asLeftDecision = {cal::Decision::Pass, cal::Decision::Indeterminate, cal::Decision::NotDecided,
                        cal::Decision::Pass};
    s.notes = {"CH3: 0 ℃ 点读数为错误标记，未写入",
               "as-left point taken on the technician's word, \"CH2\" still drifting",
               "CH4: readings off the B equation; offset only"};
    s.state = cal::SessionState::Finished;
    s.finishedMs = startedMs + 960000;
    return s;
}

namespace {

// Keeps one text, m_diff, which is empty until the first mismatch and is not replaced after it.
// Callers can therefore list their fields one after another without testing in between, and the
// order of the calls decides which difference is named.
class Compare {
  public:
    template <typename T>
    void Field(const std::string& path, const T& a, const T& b) {
        if (!m_diff.empty() || a == b) return;
        std::ostringstream out;
        out << path << ": " << Show(a) << " vs " << Show(b);
        m_diff = out.str();
    }
    // NaN is not equal to itself under ==, so two NaNs are let through by hand: faulted channels
    // hold NaN on both sides and must compare equal. Otherwise the comparison is exact. Seventeen
    // digits tell any two doubles apart, so a difference in the last bit still prints as two
    // different numbers.
    void Field(const std::string& path, double a, double b) {
        if (!m_diff.empty() || a == b || (std::isnan(a) && std::isnan(b))) return;
        std::ostringstream out;
        out.precision(17);
        out << path << ": " << a << " vs " << b;
        m_diff = out.str();
    }
    void Settings(const std::string& path, const cal::ChannelSettings& a, const cal::ChannelSettings& b) {
        Field(path + ".offsetCenti", a.offsetCenti, b.offsetCenti);
        Field(path + ".bKelvin", a.bKelvin, b.bKelvin);
    }
    void AllSettings(const std::string& path, const cal::Settings& a, const cal::Settings& b) {
        for (int ch = 0; ch < cal::kChannels; ++ch) Settings(path + At(ch), a[ch], b[ch]);
    }
    // The sizes are compared first, so vectors of unequal length are reported by length; the loop
    // stops at the shorter one to keep its indexes in range.
    void Numbers(const std::string& path, const std::vector<double>& a, const std::vector<double>& b) {
        Field(path + ".size", a.size(), b.size());
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) Field(path + At(i), a[i], b[i]);
    }
    static std::string At(std::size_t i) { return "[" + std::to_string(i) + "]"; }
    const std::string& diff() const { return m_diff; }

  private:
    template <typename T>
    static std::string Show(const T& v) {
        if constexpr (std::is_enum_v<T>) {
            return std::to_string(static_cast<int>(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
            return "\"" + v + "\"";
        } else {
            return std::to_string(v);
        }
    }
    std::string m_diff;
};

}  // namespace

// Only the fields listed here are compared: a field added to cal::Session or its parts has to be
// added here too, or the store tests cannot notice that it was lost. Values print in argument
// order, a then b.
std::string Difference(const cal::Session& a, const cal::Session& b) {
    Compare c;
    c.Field("id", a.id, b.id);
    c.Field("state", a.state, b.state);
    c.Field("identity.hardwareId", a.identity.hardwareId, b.identity.hardwareId);
    c.Field("identity.station", a.identity.station, b.identity.station);
    c.Field("identity.baud", a.identity.baud, b.identity.baud);
    c.Field("identity.parityCode", a.identity.parityCode, b.identity.parityCode);
    c.Field("identity.stopBitsCode", a.identity.stopBitsCode, b.identity.stopBitsCode);
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        c.Field("setup.channels" + Compare::At(ch), a.setup.channels[ch], b.setup.channels[ch]);
    }
    c.Field("setup.procedure", a.setup.procedure, b.setup.procedure);
    c.Field("setup.toleranceC", a.setup.toleranceC, b.setup.toleranceC);
    c.Field("setup.referenceId", a.setup.referenceId, b.setup.referenceId);
    c.Field("setup.uncertaintyC", a.setup.uncertaintyC, b.setup.uncertaintyC);
    c.Field("setup.referenceK", a.setup.referenceK, b.setup.referenceK);
    c.Field("setup.referenceDriftC", a.setup.referenceDriftC, b.setup.referenceDriftC);
    c.Field("setup.uniformityC", a.setup.uniformityC, b.setup.uniformityC);
    c.Field("setup.decisionRule", a.setup.decisionRule, b.setup.decisionRule);
    c.Field("setup.asLeft", a.setup.asLeft, b.setup.asLeft);
    c.Field("setup.adjustLimitC", a.setup.adjustLimitC, b.setup.adjustLimitC);
    c.Field("setup.customer", a.setup.customer, b.setup.customer);
    c.Field("setup.referenceRegistered", a.setup.referenceRegistered, b.setup.referenceRegistered);
    c.Field("setup.referenceDue", a.setup.referenceDue, b.setup.referenceDue);
    c.Field("setup.referenceCertificate", a.setup.referenceCertificate, b.setup.referenceCertificate);
    c.Field("setup.referenceOverdue", a.setup.referenceOverdue, b.setup.referenceOverdue);
    c.Field("signature", a.signature.has_value(), b.signature.has_value());
    // The signature is compared as a whole with its own ==, so a mismatch reads "signature.fields:
    // 0 vs 1" without naming the part that differs. Testing both sides first keeps the dereference
    // away from an empty optional.
    if (a.signature && b.signature) c.Field("signature.fields", *a.signature == *b.signature, true);
    c.Field("setup.ambientC", a.setup.ambientC, b.setup.ambientC);
    c.Field("setup.humidityPercent", a.setup.humidityPercent, b.setup.humidityPercent);
    c.Field("setup.technician", a.setup.technician, b.setup.technician);
    c.Field("setup.samples", a.setup.samples, b.setup.samples);
    c.Field("setup.windowSeconds", a.setup.windowSeconds, b.setup.windowSeconds);
    c.Field("setup.intervalDays", a.setup.intervalDays, b.setup.intervalDays);
    c.AllSettings("asFound", a.asFound, b.asFound);
    c.Field("points.size", a.points.size(), b.points.size());
    const auto point = [&c](const std::string& path, const cal::Point& x, const cal::Point& y) {
        c.Field(path + ".phase", x.phase, y.phase);
        c.Field(path + ".referenceC", x.referenceC, y.referenceC);
        c.Field(path + ".referenceStddevC", x.referenceStddevC, y.referenceStddevC);
        c.Field(path + ".overridden", x.overridden, y.overridden);
        c.Field(path + ".takenMs", x.takenMs, y.takenMs);
        c.AllSettings(path + ".settings", x.settings, y.settings);
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            const std::string cp = path + ".channels" + Compare::At(ch);
            c.Field(cp + ".meanC", x.channels[ch].meanC, y.channels[ch].meanC);
            c.Field(cp + ".stddevC", x.channels[ch].stddevC, y.channels[ch].stddevC);
            c.Field(cp + ".meanOhm", x.channels[ch].meanOhm, y.channels[ch].meanOhm);
            c.Field(cp + ".count", x.channels[ch].count, y.channels[ch].count);
            c.Field(cp + ".fault", x.channels[ch].fault, y.channels[ch].fault);
        }
        c.Field(path + ".samples.size", x.samples.size(), y.samples.size());
        for (std::size_t i = 0; i < x.samples.size() && i < y.samples.size(); ++i) {
            const std::string sp = path + ".samples" + Compare::At(i);
            c.Field(sp + ".seconds", x.samples[i].seconds, y.samples[i].seconds);
            c.Field(sp + ".wallMs", x.samples[i].wallMs, y.samples[i].wallMs);
            for (int ch = 0; ch < cal::kChannels; ++ch) {
                const std::string cp = sp + ".channels" + Compare::At(ch);
                c.Field(cp + ".temperatureC", x.samples[i].channels[ch].temperatureC,
                        y.samples[i].channels[ch].temperatureC);
                c.Field(cp + ".resistanceOhm", x.samples[i].channels[ch].resistanceOhm,
                        y.samples[i].channels[ch].resistanceOhm);
                c.Field(cp + ".fault", x.samples[i].channels[ch].fault, y.samples[i].channels[ch].fault);
            }
        }
    };
    for (std::size_t p = 0; p < a.points.size() && p < b.points.size(); ++p)
        point("points" + Compare::At(p), a.points[p], b.points[p]);
    c.Field("proposal.present", a.proposal.has_value(), b.proposal.has_value());
    if (a.proposal && b.proposal) {
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            const cal::ChannelProposal& x = (*a.proposal)[ch];
            const cal::ChannelProposal& y = (*b.proposal)[ch];
            const std::string path = "proposal" + Compare::At(ch);
            c.Field(path + ".fault", x.fault, y.fault);
            c.Field(path + ".modelFits", x.modelFits, y.modelFits);
            c.Field(path + ".nominalOhm", x.nominalOhm, y.nominalOhm);
            c.Settings(path + ".asFound", x.asFound, y.asFound);
            c.Settings(path + ".proposed", x.proposed, y.proposed);
            c.Numbers(path + ".errorBeforeC", x.errorBeforeC, y.errorBeforeC);
            c.Numbers(path + ".errorAfterC", x.errorAfterC, y.errorAfterC);
            c.Numbers(path + ".nominalOhmAtPoint", x.nominalOhmAtPoint, y.nominalOhmAtPoint);
        }
    }
    c.Field("written.present", a.written.has_value(), b.written.has_value());
    if (a.written && b.written) c.AllSettings("written", *a.written, *b.written);
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        c.Field("asFoundDecision" + Compare::At(ch), a.asFoundDecision[ch], b.asFoundDecision[ch]);
        c.Field("asLeftDecision" + Compare::At(ch), a.asLeftDecision[ch], b.asLeftDecision[ch]);
    }
    c.Field("startedMs", a.startedMs, b.startedMs);
    c.Field("finishedMs", a.finishedMs, b.finishedMs);
    c.Field("notes.size", a.notes.size(), b.notes.size());
    for (std::size_t i = 0; i < a.notes.size() && i < b.notes.size(); ++i) {
        c.Field("notes" + Compare::At(i), a.notes[i], b.notes[i]);
    }
    c.Field("removed.size", a.removed.size(), b.removed.size());
    for (std::size_t i = 0; i < a.removed.size() && i < b.removed.size(); ++i) {
        const cal::RemovedPoint& x = a.removed[i];
        const cal::RemovedPoint& y = b.removed[i];
        const std::string path = "removed" + Compare::At(i);
        c.Field(path + ".number", x.number, y.number);
        c.Field(path + ".retaken", x.retaken, y.retaken);
        c.Field(path + ".reason", x.reason, y.reason);
        c.Field(path + ".removedMs", x.removedMs, y.removedMs);
        point(path + ".point", x.point, y.point);
    }
    c.Field("writes.size", a.writes.size(), b.writes.size());
    for (std::size_t i = 0; i < a.writes.size() && i < b.writes.size(); ++i) {
        const cal::WriteTrace& x = a.writes[i];
        const cal::WriteTrace& y = b.writes[i];
        const std::string path = "writes" + Compare::At(i);
        c.Field(path + ".kind", x.kind, y.kind);
        c.Field(path + ".wallMs", x.wallMs, y.wallMs);
        c.Field(path + ".channel", x.channel, y.channel);
        c.Field(path + ".bValue", x.bValue, y.bValue);
        c.Field(path + ".before", x.before, y.before);
        c.Field(path + ".value", x.value, y.value);
        c.Field(path + ".answered", x.answered, y.answered);
        c.Field(path + ".kept", x.kept, y.kept);
    }
    return c.diff();
}

}  // namespace recordstest
