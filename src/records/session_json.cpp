/*
 * Converts a calibration session to JSON and back, and tells where two sessions first differ. On
 * the way out, small builders make the parts that SessionToJson puts together. On the way in,
 * ReadSession walks the tree with an Obj for each JSON object, and they all report to one shared
 * Reader, which keeps the first fault. Reading may go on with defaults after a fault;
 * SessionFromJson then drops the half-filled session, so a caller gets a whole one or none. The
 * keys written and the keys accepted must change together.
 */
#include "records/session_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

#include "records/names.h"
#include "records/strict_json.h"

namespace records {

namespace {

// ---- writing ----

QJsonValue Number(double v) {
    // Infinities become null too. Measured and ReadNumbers take null back as NaN, but Num refuses
    // it, so a value that is read with Num must be finite when it is written.
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);  // JSON has no NaN
}

QJsonValue Text(const std::string& s) {
    return QString::fromStdString(s);
}

// ReadSettings takes these back and demands whole numbers for both.
QJsonObject SettingsOf(const cal::ChannelSettings& s) {
    return {{"offsetCenti", s.offsetCenti}, {"bKelvin", s.bKelvin}};
}

// One entry per channel in channel order, so entry 0 is channel 1; ReadSettingsArray refuses any
// other length.
QJsonArray SettingsArray(const cal::Settings& settings) {
    QJsonArray a;
    for (const auto& s : settings) a.append(SettingsOf(s));
    return a;
}

QJsonArray Numbers(const std::vector<double>& values) {
    QJsonArray a;
    for (double v : values) a.append(Number(v));
    return a;
}

// Decisions go out by name and not by enum value, so reordering the enum does not change what a
// stored file means.
QJsonArray Decisions(const std::array<cal::Decision, cal::kChannels>& d) {
    QJsonArray a;
    for (auto v : d) a.append(DecisionName(v));
    return a;
}

// Keeps the raw samples beside the channel means made from the point, so a stored point still
// shows its single readings. ReadPoint is the counterpart and has to know each key written here.
QJsonObject PointOf(const cal::Point& p) {
    QJsonArray channels;
    for (const auto& c : p.channels) {
        channels.append(QJsonObject{{"meanC", Number(c.meanC)},
                                    {"stddevC", Number(c.stddevC)},
                                    {"meanOhm", Number(c.meanOhm)},
                                    {"count", c.count},
                                    {"fault", FaultName(c.fault)}});
    }
    QJsonArray samples;
    for (const auto& s : p.samples) {
        QJsonArray readings;
        for (const auto& c : s.channels) {
            readings.append(QJsonObject{{"temperatureC", Number(c.temperatureC)},
                                        {"resistanceOhm", Number(c.resistanceOhm)},
                                        {"fault", FaultName(c.fault)}});
        }
        // A double holds whole numbers exactly up to 2^53, about 9.0e15, so a millisecond time
        // such as 1700000000000 passes through the cast unchanged. Ms checks the same limit on
        // reading.
        samples.append(QJsonObject{
            {"seconds", Number(s.seconds)}, {"wallMs", double(s.wallMs)}, {"channels", readings}});
    }
    return {{"phase", PhaseName(p.phase)},
            {"referenceC", Number(p.referenceC)},
            {"referenceStddevC", Number(p.referenceStddevC)},
            {"overridden", p.overridden},
            {"takenMs", double(p.takenMs)},
            {"settings", SettingsArray(p.settings)},
            {"channels", channels},
            {"samples", samples}};
}

// The three lists at the end have no fixed length in the file, so ReadProposal takes them as they
// come, without comparing their lengths.
QJsonArray ProposalOf(const cal::Proposal& proposal) {
    QJsonArray a;
    for (const auto& c : proposal) {
        a.append(QJsonObject{{"fault", FaultName(c.fault)},
                             {"modelFits", c.modelFits},
                             {"nominalOhm", Number(c.nominalOhm)},
                             {"asFound", SettingsOf(c.asFound)},
                             {"proposed", SettingsOf(c.proposed)},
                             {"errorBeforeC", Numbers(c.errorBeforeC)},
                             {"errorAfterC", Numbers(c.errorAfterC)},
                             {"nominalOhmAtPoint", Numbers(c.nominalOhmAtPoint)}});
    }
    return a;
}

// ---- reading ----

// Collects the first fault with the path it was found at; every later read gives a default.
class Reader {
  public:
    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    // Later faults are ignored, because they are often just the result of a default that the first
    // fault left behind.
    void Fail(const QString& path, const QString& what) {
        if (!failed()) m_error = path + QStringLiteral(": ") + what;
    }

  private:
    // Empty means no fault. A recorded message holds at least the colon, so it can never be
    // mistaken for none.
    QString m_error;
};

constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53: JSON numbers beyond are not exact

class Obj {
  public:
    // A value that is no object leaves m_o empty and the reader failed, so the Keys call that
    // follows returns false at once. The object keeps a reference to the reader, which must
    // outlive it.
    Obj(const QJsonValue& v, QString path, Reader& r) : m_path(std::move(path)), m_r(r) {
        if (!v.isObject()) {
            m_r.Fail(m_path, QStringLiteral("expected an object"));
            return;
        }
        m_o = v.toObject();
    }

    // Every key present and no other: a field this program does not know means a file it does not know.
    // An optional key may be absent (a file written before it existed).
    bool Keys(std::initializer_list<const char*> keys, std::initializer_list<const char*> optional = {}) {
        // A fault anywhere in the file counts here, not just one in this object. That is how the
        // nested readers stop: each asks Keys first and returns when it is false.
        if (m_r.failed()) return false;
        QSet<QString> known;
        // Optional names are entered as known but not looked for, so the loop over the file's
        // fields lets them pass when they are there.
        for (const char* k : optional) known.insert(QString::fromLatin1(k));
        for (const char* k : keys) {
            known.insert(QString::fromLatin1(k));
            if (!m_o.contains(QLatin1String(k))) {
                m_r.Fail(m_path, QStringLiteral("\"%1\" is missing").arg(QLatin1String(k)));
                return false;
            }
        }
        // Looks from the other side, at what the file holds, so a misspelled optional key is
        // refused and not silently taken as absent.
        for (auto it = m_o.begin(); it != m_o.end(); ++it) {
            if (!known.contains(it.key())) {
                m_r.Fail(m_path, QStringLiteral("unknown field \"%1\"").arg(it.key()));
                return false;
            }
        }
        return true;
    }

    // Gives paths such as session.setup.samples, which the error message shows to the user.
    QString At(const char* key) const { return m_path + QLatin1Char('.') + QLatin1String(key); }
    // A missing key gives an undefined value, which is different from null. The callers use this
    // to tell a field an older file lacks from one written as having no value.
    QJsonValue Value(const char* key) const { return m_o.value(QLatin1String(key)); }

    // A number the session needs (a setting, a reference, a time): null is refused, never made NaN.
    double Num(const char* key) { return NumberAt(Value(key), At(key), m_r, false); }
    // An optional setting: a file written before it existed holds the value the setting had then.
    double NumOr(const char* key, double absent) { return Value(key).isUndefined() ? absent : Num(key); }
    // A measured value, which a reading that gave none leaves without a number (written as null).
    double Measured(const char* key) { return NumberAt(Value(key), At(key), m_r, true); }
    // Static, so that entries of an array, which have no key, go through the same check. A missing
    // value is undefined and not null, so it is refused even where null is allowed.
    static double NumberAt(const QJsonValue& v, const QString& path, Reader& r, bool nullIsNone) {
        if (v.isNull() && nullIsNone) return std::numeric_limits<double>::quiet_NaN();
        if (!v.isDouble()) {
            r.Fail(path, v.isNull() ? QStringLiteral("expected a number, not null")
                                    : QStringLiteral("expected a number"));
            return 0.0;
        }
        return v.toDouble();
    }

    // JSON has one kind of number, so wholeness is tested on the double: 3 and 3.0 pass, while 3.5
    // fails because trunc gives 3. The range is checked before the cast, so the cast cannot
    // overflow. The bounds are doubles and are shown without decimals in the message.
    qint64 Integer(const char* key, double min, double max) {
        const QJsonValue v = Value(key);
        const double d = v.toDouble();
        if (!v.isDouble() || d != std::trunc(d) || d < min || d > max) {
            m_r.Fail(At(key), QStringLiteral("expected a whole number from %1 to %2")
                                  .arg(QString::number(min, 'f', 0), QString::number(max, 'f', 0)));
            return 0;
        }
        return qint64(d);
    }
    int Int(const char* key, int min = std::numeric_limits<int>::min(),
            int max = std::numeric_limits<int>::max()) {
        // The bounds are ints themselves, so the accepted value fits.
        return int(Integer(key, min, max));
    }
    std::int64_t Ms(const char* key) { return Integer(key, -kMaxExactInteger, kMaxExactInteger); }

    // A value of another kind records the fault and reads as false; the caller may go on, since
    // the session is dropped in the end.
    bool Bool(const char* key) {
        const QJsonValue v = Value(key);
        if (!v.isBool()) m_r.Fail(At(key), QStringLiteral("expected true or false"));
        return v.toBool();
    }

    // An empty text is accepted here. Where it is not allowed, as for the session's id, the caller
    // has to check.
    std::string Str(const char* key) {
        const QJsonValue v = Value(key);
        if (!v.isString()) m_r.Fail(At(key), QStringLiteral("expected a text"));
        return v.toString().toStdString();
    }

    // The parse function decides which names are valid, so a new enum value needs its name there
    // before a file can hold it.
    template <typename E>
    E Name(const char* key, std::optional<E> (*parse)(const std::string&)) {
        return NameAt(Value(key), At(key), m_r, parse);
    }
    // Static for the same reason as NumberAt: ReadDecisions uses it on array entries. The E{}
    // returned on a fault is a mere filler, as the failed reader keeps it from reaching the
    // caller's session.
    template <typename E>
    static E NameAt(const QJsonValue& v, const QString& path, Reader& r,
                    std::optional<E> (*parse)(const std::string&)) {
        if (!v.isString()) {
            r.Fail(path, QStringLiteral("expected a name"));
            return E{};
        }
        const auto parsed = parse(v.toString().toStdString());
        if (!parsed) {
            r.Fail(path, QStringLiteral("\"%1\" is not a known name").arg(v.toString()));
            return E{};
        }
        return *parsed;
    }

    // An array; with `size` >= 0, of exactly that many entries.
    QJsonArray Arr(const char* key, int size = -1) {
        // Every fault gives an empty array, so a caller's loop over it does not run at all.
        const QJsonValue v = Value(key);
        if (!v.isArray()) {
            m_r.Fail(At(key), QStringLiteral("expected an array"));
            return {};
        }
        const QJsonArray a = v.toArray();
        // The exact length is what lets callers write into fixed arrays with the same index: seven
        // entries where eight channels are expected are refused before any is used.
        if (size >= 0 && a.size() != size) {
            m_r.Fail(At(key), QStringLiteral("expected %1 entries, found %2").arg(size).arg(a.size()));
            return {};
        }
        return a;
    }

  private:
    QJsonObject m_o;
    QString m_path;
    Reader& m_r;
};

// Counts from 0, as JSON does, so the first channel of the third point is
// session.points[2].channels[0].
QString Index(const QString& path, qsizetype i) {
    return path + QStringLiteral("[%1]").arg(i);
}

// On a fault the settings come back with their defaults, or partly read, and the caller goes on;
// the shared reader remembers that they do not count.
cal::ChannelSettings ReadSettings(const QJsonValue& v, const QString& path, Reader& r) {
    cal::ChannelSettings s;
    Obj o(v, path, r);
    if (!o.Keys({"offsetCenti", "bKelvin"})) return s;
    s.offsetCenti = o.Int("offsetCenti");
    s.bKelvin = o.Int("bKelvin");
    return s;
}

// Arr has checked the length, so i stays inside the settings array.
cal::Settings ReadSettingsArray(Obj& parent, const char* key, Reader& r) {
    cal::Settings settings{};
    const QJsonArray a = parent.Arr(key, cal::kChannels);
    for (qsizetype i = 0; i < a.size(); ++i) settings[i] = ReadSettings(a[i], Index(parent.At(key), i), r);
    return settings;
}

// A null entry becomes NaN and is not skipped, so each later number keeps its place in the list.
std::vector<double> ReadNumbers(Obj& parent, const char* key, Reader& r) {
    std::vector<double> values;
    const QJsonArray a = parent.Arr(key);
    for (qsizetype i = 0; i < a.size(); ++i)
        values.push_back(Obj::NumberAt(a[i], Index(parent.At(key), i), r, true));
    return values;
}

// Starts from value-initialized decisions, so the array has defined contents even when the length
// is wrong and the loop does not run.
std::array<cal::Decision, cal::kChannels> ReadDecisions(Obj& parent, const char* key, Reader& r) {
    std::array<cal::Decision, cal::kChannels> d{};
    const QJsonArray a = parent.Arr(key, cal::kChannels);
    for (qsizetype i = 0; i < a.size(); ++i)
        d[i] = Obj::NameAt(a[i], Index(parent.At(key), i), r, &ParseDecision);
    return d;
}

// Time and wall clock are required numbers, while a channel's temperature and resistance may be
// null, which is how a reading without a value was written.
cal::Sample ReadSample(const QJsonValue& v, const QString& path, Reader& r) {
    cal::Sample s;
    Obj o(v, path, r);
    if (!o.Keys({"seconds", "wallMs", "channels"})) return s;
    s.seconds = o.Num("seconds");
    s.wallMs = o.Ms("wallMs");
    const QJsonArray a = o.Arr("channels", cal::kChannels);
    for (qsizetype i = 0; i < a.size(); ++i) {
        Obj c(a[i], Index(o.At("channels"), i), r);
        // Returning with a half-filled sample is harmless: Keys is false only after a fault, and a
        // fault drops the whole session.
        if (!c.Keys({"temperatureC", "resistanceOhm", "fault"})) return s;
        s.channels[i].temperatureC = c.Measured("temperatureC");
        s.channels[i].resistanceOhm = c.Measured("resistanceOhm");
        s.channels[i].fault = c.Name("fault", &ParseFault);
    }
    return s;
}

// Reads one point in the form PointOf writes. It serves the session's points and also the point
// inside each removed entry, so a change here applies to both.
cal::Point ReadPoint(const QJsonValue& v, const QString& path, Reader& r) {
    cal::Point p;
    Obj o(v, path, r);
    if (!o.Keys({"phase", "referenceC", "overridden", "takenMs", "settings", "channels", "samples"},
                {"referenceStddevC"}))
        return p;
    p.phase = o.Name("phase", &ParsePhase);
    p.referenceC = o.Num("referenceC");
    // Null, or absent from a file written before a readout's scatter was kept: none.
    if (!o.Value("referenceStddevC").isUndefined()) p.referenceStddevC = o.Measured("referenceStddevC");
    p.overridden = o.Bool("overridden");
    p.takenMs = o.Ms("takenMs");
    p.settings = ReadSettingsArray(o, "settings", r);
    const QJsonArray channels = o.Arr("channels", cal::kChannels);
    for (qsizetype i = 0; i < channels.size(); ++i) {
        Obj c(channels[i], Index(o.At("channels"), i), r);
        if (!c.Keys({"meanC", "stddevC", "meanOhm", "count", "fault"})) return p;
        p.channels[i].meanC = c.Measured("meanC");
        p.channels[i].stddevC = c.Measured("stddevC");
        p.channels[i].meanOhm = c.Measured("meanOhm");
        // The lower bound refuses a negative count, while 0 is allowed for a channel that gave no
        // readings.
        p.channels[i].count = c.Int("count", 0);
        p.channels[i].fault = c.Name("fault", &ParseFault);
    }
    const QJsonArray samples = o.Arr("samples");
    // Stops at the first fault. The list has no fixed length, and reading on would cost time for
    // samples that are thrown away.
    for (qsizetype i = 0; i < samples.size() && !r.failed(); ++i) {
        p.samples.push_back(ReadSample(samples[i], Index(o.At("samples"), i), r));
    }
    return p;
}

// Called when the field is not null; the caller keeps the optional empty otherwise. A proposal
// covers all channels, so an incomplete list is refused.
cal::Proposal ReadProposal(Obj& parent, Reader& r) {
    cal::Proposal proposal{};
    const QJsonArray a = parent.Arr("proposal", cal::kChannels);
    for (qsizetype i = 0; i < a.size(); ++i) {
        Obj c(a[i], Index(parent.At("proposal"), i), r);
        if (!c.Keys({"fault", "modelFits", "nominalOhm", "asFound", "proposed", "errorBeforeC", "errorAfterC",
                     "nominalOhmAtPoint"})) {
            return proposal;
        }
        auto& p = proposal[i];
        p.fault = c.Name("fault", &ParseFault);
        p.modelFits = c.Bool("modelFits");
        p.nominalOhm = c.Measured("nominalOhm");
        // The nested object goes in as a plain value, and ReadSettings wraps it in an Obj of its
        // own, so a value that is missing or no object is reported under this path.
        p.asFound = ReadSettings(c.Value("asFound"), c.At("asFound"), r);
        p.proposed = ReadSettings(c.Value("proposed"), c.At("proposed"), r);
        p.errorBeforeC = ReadNumbers(c, "errorBeforeC", r);
        p.errorAfterC = ReadNumbers(c, "errorAfterC", r);
        p.nominalOhmAtPoint = ReadNumbers(c, "nominalOhmAtPoint", r);
    }
    return proposal;
}

// Keeps the order of the list, and ReadWrites appends in that order, so the sequence of writes
// survives the round trip. The channel goes out as it is stored, counted from 1, as the reader's
// range shows.
QJsonArray WritesOf(const std::vector<cal::WriteTrace>& writes) {
    QJsonArray a;
    for (const cal::WriteTrace& w : writes)
        a.append(QJsonObject{{"kind", WriteKindName(w.kind)},
                             {"wallMs", double(w.wallMs)},
                             {"channel", w.channel},
                             {"register", RegisterName(w.bValue)},
                             {"before", w.before},
                             {"value", w.value},
                             {"answered", w.answered},
                             {"kept", w.kept}});
    return a;
}

std::vector<cal::WriteTrace> ReadWrites(Obj& parent, Reader& r) {
    std::vector<cal::WriteTrace> writes;
    const QJsonArray a = parent.Arr("writes");
    for (qsizetype i = 0; i < a.size() && !r.failed(); ++i) {
        Obj o(a[i], Index(parent.At("writes"), i), r);
        if (!o.Keys({"kind", "wallMs", "channel", "register", "before", "value", "answered", "kept"}))
            return writes;
        cal::WriteTrace w;
        w.kind = o.Name("kind", &ParseWriteKind);
        w.wallMs = o.Ms("wallMs");
        // Unlike the indexes in this code, the channel here runs from 1, so 0 is refused.
        w.channel = o.Int("channel", 1, cal::kChannels);
        w.bValue = o.Name("register", &ParseRegisterName);
        w.before = o.Int("before");
        w.value = o.Int("value");
        w.answered = o.Bool("answered");
        w.kept = o.Bool("kept");
        writes.push_back(w);
    }
    return writes;
}

// Fills s step by step and may leave it half done, so it must be given a fresh session and its
// result used only after r.failed() was asked. After the tag and version, a fault mostly does not
// end the function: the later blocks find the reader failed and add nothing that counts.
void ReadSession(const QJsonObject& json, cal::Session& s, Reader& r) {
    Obj top(json, QStringLiteral("session"), r);
    // The tag and version first, so that a foreign or newer file is told as such, not by its first field.
    if (top.Value("format").toString() != QLatin1String(kSessionFormat)) {
        r.Fail(QStringLiteral("session"),
               QStringLiteral("not a calibration session file (no \"format\": \"%1\")")
                   .arg(QLatin1String(kSessionFormat)));
        return;
    }
    const QJsonValue version = top.Value("version");
    // The version must match exactly, so an older number is refused as well as a newer one. A new
    // field can still come in without a new version if it is listed as optional and its absence
    // has a meaning.
    if (!version.isDouble() || version.toDouble() != kSessionFormatVersion) {
        r.Fail(top.At("version"),
               QStringLiteral("version %1 is not the version this program reads (%2)")
                   .arg(version.isDouble() ? QString::number(version.toDouble()) : QStringLiteral("(none)"))
                   .arg(kSessionFormatVersion));
        return;
    }
    // Proposal and written are required keys although they may be null: a session without them
    // says so openly. The three optional keys are left out by SessionToJson when there is nothing
    // to store.
    if (!top.Keys({"format", "version", "id", "state", "identity", "setup", "asFound", "points", "proposal",
                   "written", "asFoundDecision", "asLeftDecision", "startedMs", "finishedMs", "notes"},
                  {"removed", "writes", "signature"})) {
        return;
    }
    s.id = top.Str("id");
    // WriteSessionFile tells sessions apart by their id, and two empty ids would pass for the same
    // session.
    if (!r.failed() && s.id.empty()) r.Fail(top.At("id"), QStringLiteral("is empty"));
    s.state = top.Name("state", &ParseState);

    Obj identity(top.Value("identity"), top.At("identity"), r);
    // When Keys fails, the block is skipped and the identity keeps its defaults; the fault is
    // already recorded.
    if (identity.Keys({"hardwareId", "station", "baud", "parityCode", "stopBitsCode"})) {
        s.identity.hardwareId = identity.Str("hardwareId");
        s.identity.station = identity.Int("station", 0, 255);
        s.identity.baud = identity.Int("baud", 0);
        s.identity.parityCode = identity.Int("parityCode");
        s.identity.stopBitsCode = identity.Int("stopBitsCode");
    }

    Obj setup(top.Value("setup"), top.At("setup"), r);
    if (setup.Keys({"channels", "procedure", "toleranceC", "referenceId", "uncertaintyC", "technician",
                    "samples", "windowSeconds"},
                   {"referenceK", "referenceDriftC", "uniformityC", "decisionRule", "customer", "ambientC",
                    "humidityPercent", "referenceRegistered", "referenceDue", "referenceCertificate",
                    "referenceOverdue", "intervalDays", "asLeft", "adjustLimitC"})) {
        const QJsonArray channels = setup.Arr("channels");
        // The file lists the chosen channels by number, not a flag for each. The range is tested
        // before the array is looked at, so the index n - 1 is valid there. For [1,3,3] the third
        // entry finds channel 3 already set and fails at session.setup.channels[2].
        for (qsizetype i = 0; i < channels.size(); ++i) {
            const QJsonValue c = channels[i];
            const double n = c.toDouble();
            if (!c.isDouble() || n != std::trunc(n) || n < 1 || n > cal::kChannels ||
                s.setup.channels[int(n) - 1]) {
                r.Fail(
                    Index(setup.At("channels"), i),
                    QStringLiteral("expected a channel number from 1 to %1, each once").arg(cal::kChannels));
                break;
            }
            s.setup.channels[int(n) - 1] = true;
        }
        s.setup.procedure = setup.Name("procedure", &cal::ParseProcedure);
        s.setup.toleranceC = setup.Num("toleranceC");
        s.setup.referenceId = setup.Str("referenceId");
        s.setup.uncertaintyC = setup.Num("uncertaintyC");
        // The default comes from a fresh Setup, so it is stated in one place. NumOr uses it for a
        // missing key; a null is still refused.
        s.setup.referenceK = setup.NumOr("referenceK", cal::Setup{}.referenceK);
        s.setup.referenceDriftC = setup.NumOr("referenceDriftC", 0.0);
        s.setup.uniformityC = setup.NumOr("uniformityC", 0.0);
        // Sessions written before there was a choice were decided with a guard band.
        if (!setup.Value("decisionRule").isUndefined())
            s.setup.decisionRule = setup.Name("decisionRule", &cal::ParseDecisionRule);
        // Here and in the similar lines below, a missing key leaves the value that Setup starts
        // with, so changing a default there also changes how older files are read.
        if (!setup.Value("customer").isUndefined()) s.setup.customer = setup.Str("customer");
        if (!setup.Value("referenceRegistered").isUndefined())
            s.setup.referenceRegistered = setup.Bool("referenceRegistered");
        if (!setup.Value("referenceDue").isUndefined()) s.setup.referenceDue = setup.Str("referenceDue");
        if (!setup.Value("referenceCertificate").isUndefined())
            s.setup.referenceCertificate = setup.Str("referenceCertificate");
        if (!setup.Value("referenceOverdue").isUndefined())
            s.setup.referenceOverdue = setup.Bool("referenceOverdue");
        // Not recorded: null, or absent in a file written before they were kept.
        if (!setup.Value("ambientC").isUndefined()) s.setup.ambientC = setup.Measured("ambientC");
        if (!setup.Value("humidityPercent").isUndefined())
            s.setup.humidityPercent = setup.Measured("humidityPercent");
        // Sessions written before there was a choice were measured as left once, every channel adjusted.
        if (!setup.Value("asLeft").isUndefined()) s.setup.asLeft = setup.Name("asLeft", &cal::ParseAsLeftAt);
        // A NaN limit is written as null, so Measured is needed here: Num would refuse a session
        // that has no limit.
        if (!setup.Value("adjustLimitC").isUndefined()) s.setup.adjustLimitC = setup.Measured("adjustLimitC");
        s.setup.technician = setup.Str("technician");
        s.setup.samples = setup.Int("samples", 0);
        s.setup.windowSeconds = setup.Num("windowSeconds");
        // A file written before intervals were kept is due the default interval after its calibration.
        if (!setup.Value("intervalDays").isUndefined()) s.setup.intervalDays = setup.Int("intervalDays");
    }

    s.asFound = ReadSettingsArray(top, "asFound", r);
    const QJsonArray points = top.Arr("points");
    // Stops at the first fault, so a damaged point is not followed by reading all the others.
    for (qsizetype i = 0; i < points.size() && !r.failed(); ++i) {
        s.points.push_back(ReadPoint(points[i], Index(top.At("points"), i), r));
    }
    // The key is known to exist when no fault came before, so null is the one way to say that
    // there is no proposal. The optional then stays empty, which is different from a proposal full
    // of defaults.
    if (!top.Value("proposal").isNull()) s.proposal = ReadProposal(top, r);
    if (!top.Value("written").isNull()) s.written = ReadSettingsArray(top, "written", r);
    // Both decision lists cover all channels, chosen or not, so each must have kChannels entries.
    s.asFoundDecision = ReadDecisions(top, "asFoundDecision", r);
    s.asLeftDecision = ReadDecisions(top, "asLeftDecision", r);
    s.startedMs = top.Ms("startedMs");
    s.finishedMs = top.Ms("finishedMs");
    const QJsonArray notes = top.Arr("notes");
    // Notes are checked one by one, as a value of another kind would otherwise turn into an empty
    // note without a word.
    for (qsizetype i = 0; i < notes.size(); ++i) {
        if (!notes[i].isString()) {
            r.Fail(Index(top.At("notes"), i), QStringLiteral("expected a text"));
            break;
        }
        s.notes.push_back(notes[i].toString().toStdString());
    }
    if (!top.Value("writes").isUndefined() && !r.failed()) s.writes = ReadWrites(top, r);
    if (!top.Value("signature").isUndefined() && !r.failed()) {
        Obj o(top.Value("signature"), top.At("signature"), r);
        if (o.Keys({"name", "role", "signedMs"})) {
            // Built apart and assigned after its keys were found, so the session gets no signature
            // from an object that lacks a field.
            cal::Session::Signature signature;
            signature.name = o.Str("name");
            signature.role = o.Str("role");
            signature.signedMs = o.Ms("signedMs");
            s.signature = signature;
        }
    }
    // Ends the function for a session without removed points, so anything read after this line
    // would be missed in such files. Further fields have to be read above it.
    if (top.Value("removed").isUndefined()) return;
    const QJsonArray removed = top.Arr("removed");
    for (qsizetype i = 0; i < removed.size() && !r.failed(); ++i) {
        Obj o(removed[i], Index(top.At("removed"), i), r);
        if (!o.Keys({"number", "retaken", "reason", "removedMs", "point"})) return;
        cal::RemovedPoint p;
        // Numbers start at 1, so 0 is refused.
        p.number = o.Int("number", 1);
        p.retaken = o.Bool("retaken");
        p.reason = o.Str("reason");
        p.removedMs = o.Ms("removedMs");
        // The removed point is kept whole, samples included, and goes through the same checks as a
        // point that still counts.
        p.point = ReadPoint(o.Value("point"), o.At("point"), r);
        s.removed.push_back(std::move(p));
    }
}

}  // namespace

// Each key written here has to be listed in ReadSession too, as required or optional; otherwise
// Keys refuses the program's own files as holding an unknown field. Values that may be missing go
// through Number, which turns NaN into null.
QJsonObject SessionToJson(const cal::Session& s) {
    QJsonArray chosen;
    // Writes channel numbers from 1 and leaves out those not chosen: flags set at index 0 and 2
    // give [1,3].
    for (int i = 0; i < cal::kChannels; ++i) {
        if (s.setup.channels[i]) chosen.append(i + 1);
    }
    QJsonArray points;
    for (const auto& p : s.points) points.append(PointOf(p));
    QJsonArray notes;
    for (const auto& n : s.notes) notes.append(Text(n));
    QJsonObject json{
        {"format", kSessionFormat},
        {"version", kSessionFormatVersion},
        {"id", Text(s.id)},
        {"state", StateName(s.state)},
        {"identity", QJsonObject{{"hardwareId", Text(s.identity.hardwareId)},
                                 {"station", s.identity.station},
                                 {"baud", s.identity.baud},
                                 {"parityCode", s.identity.parityCode},
                                 {"stopBitsCode", s.identity.stopBitsCode}}},
        {"setup", QJsonObject{{"channels", chosen},
                              {"procedure", cal::ProcedureName(s.setup.procedure)},
                              {"toleranceC", Number(s.setup.toleranceC)},
                              {"referenceId", Text(s.setup.referenceId)},
                              {"uncertaintyC", Number(s.setup.uncertaintyC)},
                              {"referenceK", Number(s.setup.referenceK)},
                              {"referenceDriftC", Number(s.setup.referenceDriftC)},
                              {"uniformityC", Number(s.setup.uniformityC)},
                              {"decisionRule", cal::DecisionRuleName(s.setup.decisionRule)},
                              {"customer", Text(s.setup.customer)},
                              {"referenceRegistered", s.setup.referenceRegistered},
                              {"referenceDue", Text(s.setup.referenceDue)},
                              {"referenceCertificate", Text(s.setup.referenceCertificate)},
                              {"referenceOverdue", s.setup.referenceOverdue},
                              {"ambientC", Number(s.setup.ambientC)},
                              {"humidityPercent", Number(s.setup.humidityPercent)},
                              {"asLeft", cal::AsLeftAtName(s.setup.asLeft)},
                              {"adjustLimitC", Number(s.setup.adjustLimitC)},
                              {"technician", Text(s.setup.technician)},
                              {"samples", s.setup.samples},
                              {"windowSeconds", Number(s.setup.windowSeconds)},
                              {"intervalDays", s.setup.intervalDays}}},
        {"asFound", SettingsArray(s.asFound)},
        {"points", points},
        {"proposal", s.proposal ? QJsonValue(ProposalOf(*s.proposal)) : QJsonValue(QJsonValue::Null)},
        {"written", s.written ? QJsonValue(SettingsArray(*s.written)) : QJsonValue(QJsonValue::Null)},
        {"asFoundDecision", Decisions(s.asFoundDecision)},
        {"asLeftDecision", Decisions(s.asLeftDecision)},
        {"startedMs", double(s.startedMs)},
        {"finishedMs", double(s.finishedMs)},
        {"notes", notes},
    };
    // Only a session that wrote to the unit lists its writes.
    if (!s.writes.empty()) json.insert(QStringLiteral("writes"), WritesOf(s.writes));
    // An unsigned session has no such key at all, in line with ReadSession, which takes a missing
    // key as unsigned but refuses a null.
    if (s.signature)
        json.insert(QStringLiteral("signature"), QJsonObject{{"name", Text(s.signature->name)},
                                                             {"role", Text(s.signature->role)},
                                                             {"signedMs", double(s.signature->signedMs)}});
    // Only a session that took a point out carries the field, so that every other reads as before.
    if (!s.removed.empty()) {
        QJsonArray removed;
        for (const auto& r : s.removed)
            removed.append(QJsonObject{{"number", r.number},
                                       {"retaken", r.retaken},
                                       {"reason", Text(r.reason)},
                                       {"removedMs", double(r.removedMs)},
                                       {"point", PointOf(r.point)}});
        // The field is added after the rest, but its place in the text does not depend on that, as
        // QJsonObject orders its keys itself.
        json.insert(QStringLiteral("removed"), removed);
    }
    return json;
}

// Reads into a session of its own and moves it to out after the reader is found without a fault,
// so out is never left half changed.
Status SessionFromJson(const QJsonObject& json, cal::Session& out) {
    Reader r;
    cal::Session s;
    ReadSession(json, s, r);
    if (r.failed()) return Status::Fail(Problem::BadFile, r.error());
    out = std::move(s);
    return Status::Done();
}

namespace {

// Walks both values together and returns the path of the first difference, or an empty text when
// there is none. First means in the order of the keys, not in the order in which the session was
// filled.
QString FirstDifference(const QJsonValue& a, const QJsonValue& b, const QString& path) {
    // A key that one side lacks reads as undefined there, so a missing field is found here as a
    // difference of type, even against null.
    if (a.type() != b.type()) return path;
    if (a.isObject()) {
        const QJsonObject x = a.toObject(), y = b.toObject();
        QStringList keys = x.keys();
        // Adds the keys that just the second object has; without this step a field that is missing
        // from the first would go unnoticed.
        for (const QString& k : y.keys())
            if (!x.contains(k)) keys << k;
        for (const QString& k : keys) {
            // The empty path of the top level gets no dot in front, so the result reads
            // setup.samples and not .setup.samples.
            const QString at = path.isEmpty() ? k : path + QLatin1Char('.') + k;
            if (const QString d = FirstDifference(x.value(k), y.value(k), at); !d.isEmpty()) return d;
        }
        return QString();
    }
    if (a.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
            // One list is shorter and all entries before were equal. Lists of two and three
            // entries with the same first two differ at index 2.
            if (i >= x.size() || i >= y.size()) return Index(path, i);
            if (const QString d = FirstDifference(x[i], y[i], Index(path, i)); !d.isEmpty()) return d;
        }
        return QString();
    }
    return a == b ? QString() : path;
}

}  // namespace

// Compares what a file would hold, not the structs in memory. Two NaN values are both null there
// and count as equal, which a direct comparison of doubles would not give; a field that is not
// written cannot show up as a difference.
QString SessionDifference(const cal::Session& a, const cal::Session& b) {
    return FirstDifference(SessionToJson(a), SessionToJson(b), QString());
}

QByteArray SessionToBytes(const cal::Session& session) {
    return QJsonDocument(SessionToJson(session)).toJson(QJsonDocument::Indented);
}

// Refuses in three stages, each with its own message: text that is not JSON, JSON that is no
// object, and an object that is no valid session. No stage touches out before SessionFromJson
// succeeds.
Status SessionFromBytes(const QByteArray& bytes, cal::Session& out) {
    std::string error;
    const std::optional<QJsonDocument> doc = StrictJsonDocument(bytes, error);
    if (!doc)
        return Status::Fail(Problem::BadFile, QStringLiteral("not JSON: ") + QString::fromStdString(error));
    // A list or another value at the top level may be good JSON, but it has no fields to check, so
    // it is told as a foreign file here.
    if (!doc->isObject()) {
        return Status::Fail(Problem::BadFile,
                            QStringLiteral("not a calibration session file (no JSON object)"));
    }
    return SessionFromJson(doc->object(), out);
}

}  // namespace records
