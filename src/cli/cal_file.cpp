/*
 * Turns a calibration session into JSON text and back, and keeps that text on disk. Saving builds
 * one object tree, from the session down to points, channels and samples, and QSaveFile swaps it
 * in for the old file. Loading runs in stages: a strict check of the raw text, Qt's parser, then
 * SessionOf, which draws the fields out through a single Reader. The Reader notes the first
 * problem and lets the walk go on with default values, so a half-read session lives only inside
 * SessionOf and is dropped there. Keys and name tables tie the two directions together.
 */
#include "cli/cal_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

#include "cli/backup_json.h"
#include "cli/exit_codes.h"

namespace cli {

namespace {

// Both are written into the file and compared on loading before any other field is looked at.
// Raising kVersion makes SessionOf refuse the files saved under the old number, unless it is
// taught to read them too.
constexpr const char* kFormat = "ktr5160-calibration";
constexpr int kVersion = 1;

// Pairs an enum value with its name in the file. Saving searches by value and loading by name, and
// both stop at the first match, so neither column of a table may hold a duplicate.
template <typename E>
struct Named {
    E value;
    const char* name;
};

// The names are part of the file format: renaming one makes SessionOf refuse the files that hold
// the old name. The enum's own order is free to change, as no number of it is stored.
constexpr Named<cal::SessionState> kStates[] = {
    {cal::SessionState::Started, "started"},         {cal::SessionState::Measuring, "measuring"},
    {cal::SessionState::Solved, "solved"},           {cal::SessionState::Applied, "applied"},
    {cal::SessionState::Finished, "finished"},       {cal::SessionState::Restored, "restored"},
    {cal::SessionState::Interrupted, "interrupted"},
};
constexpr Named<cal::ChannelFault> kFaults[] = {
    {cal::ChannelFault::None, "none"},
    {cal::ChannelFault::NotChosen, "not_chosen"},
    {cal::ChannelFault::ErrorMarker, "error_marker"},
    {cal::ChannelFault::OpenChannel, "open_channel"},
    {cal::ChannelFault::NoReading, "no_reading"},
    {cal::ChannelFault::TooFewPoints, "too_few_points"},
    {cal::ChannelFault::NoSolution, "no_solution"},
    {cal::ChannelFault::BOutOfRange, "b_out_of_range"},
    {cal::ChannelFault::OffsetOutOfRange, "offset_out_of_range"},
    {cal::ChannelFault::NotWritten, "not_written"},
};
constexpr Named<cal::Decision> kDecisions[] = {
    {cal::Decision::NotDecided, "not_decided"},
    {cal::Decision::Pass, "pass"},
    {cal::Decision::Fail, "fail"},
    {cal::Decision::Indeterminate, "indeterminate"},
};
constexpr Named<cal::Phase> kPhases[] = {{cal::Phase::AsFound, "as_found"}, {cal::Phase::AsLeft, "as_left"}};

// The length N is deduced from the array itself, so adding a row to a table needs no count kept
// beside it.
template <typename E, std::size_t N>
QString NameOf(const Named<E> (&table)[N], E value) {
    for (const auto& row : table)
        if (row.value == value) return QLatin1String(row.name);
    return QString();
}

QJsonArray Doubles(const std::vector<double>& values) {
    QJsonArray a;
    for (double v : values) a.append(v);
    return a;
}

// The position tells the channel, so an entry is written for each one, chosen or not. The offset
// stays a whole number of hundredths, which spares the round trip any rounding.
QJsonArray SettingsJson(const cal::Settings& s) {
    QJsonArray a;
    for (const auto& c : s) a.append(QJsonObject{{"offset_centi", c.offsetCenti}, {"b", c.bKelvin}});
    return a;
}

// The averages are stored beside the samples they came from; PointOf takes the stored means as
// they are and does not work them out again.
QJsonObject PointJson(const cal::Point& p) {
    QJsonArray channels;
    for (const auto& c : p.channels)
        channels.append(QJsonObject{{"mean", c.meanC},
                                    {"stddev", c.stddevC},
                                    {"mean_ohm", c.meanOhm},
                                    {"count", c.count},
                                    {"fault", NameOf(kFaults, c.fault)}});
    QJsonArray samples;
    for (const auto& sample : p.samples) {
        // A sample becomes three parallel arrays in which index k means the same channel. PointOf
        // relies on that and demands the full number of entries in each.
        QJsonArray temps, ohms, faults;
        for (const auto& c : sample.channels) {
            temps.append(c.temperatureC);
            ohms.append(c.resistanceOhm);
            faults.append(NameOf(kFaults, c.fault));
        }
        // JSON numbers are read back as doubles, so the 64-bit time is written as one. Whole
        // milliseconds stay exact up to 2^53, some 285,000 years, and Time therefore gets back the
        // same count.
        samples.append(QJsonObject{{"seconds", sample.seconds},
                                   {"wall_ms", static_cast<double>(sample.wallMs)},
                                   {"temperatures", temps},
                                   {"resistances", ohms},
                                   {"faults", faults}});
    }
    return QJsonObject{{"phase", NameOf(kPhases, p.phase)},
                       {"samples", samples},
                       {"reference", p.referenceC},
                       {"overridden", p.overridden},
                       {"taken_ms", static_cast<double>(p.takenMs)},
                       {"settings", SettingsJson(p.settings)},
                       {"channels", channels}};
}

QJsonObject SessionJson(const cal::Session& s) {
    // Channels count from 1 in the file and from 0 in memory: with channels[0] and channels[2] set
    // this gives [1, 3], and SessionOf takes the 1 off again.
    QJsonArray chosen;
    for (int k = 0; k < cal::kChannels; ++k)
        if (s.setup.channels[k]) chosen.append(k + 1);
    QJsonArray points;
    for (const auto& p : s.points) points.append(PointJson(p));
    QJsonArray found, left, notes;
    for (int k = 0; k < cal::kChannels; ++k) {
        found.append(NameOf(kDecisions, s.asFoundDecision[k]));
        left.append(NameOf(kDecisions, s.asLeftDecision[k]));
    }
    for (const auto& n : s.notes) notes.append(QString::fromStdString(n));
    // SessionOf asks for each of these keys and refuses a file that lacks one, so a key renamed or
    // dropped here has to change there as well. Their order has no effect, since QJsonObject sorts
    // its keys.
    QJsonObject o{
        {"format", kFormat},
        {"version", kVersion},
        {"id", QString::fromStdString(s.id)},
        {"state", NameOf(kStates, s.state)},
        {"identity", QJsonObject{{"hardware_id", QString::fromStdString(s.identity.hardwareId)},
                                 {"station", s.identity.station},
                                 {"baud", s.identity.baud},
                                 {"parity_code", s.identity.parityCode},
                                 {"stop_bits_code", s.identity.stopBitsCode}}},
        {"setup", QJsonObject{{"channels", chosen},
                              {"procedure", QLatin1String(cal::ProcedureName(s.setup.procedure))},
                              {"tolerance", s.setup.toleranceC},
                              {"reference_id", QString::fromStdString(s.setup.referenceId)},
                              {"uncertainty", s.setup.uncertaintyC},
                              {"technician", QString::fromStdString(s.setup.technician)},
                              {"samples", s.setup.samples},
                              {"window", s.setup.windowSeconds}}},
        {"as_found", SettingsJson(s.asFound)},
        {"points", points},
        {"as_found_decisions", found},
        {"as_left_decisions", left},
        {"started_ms", static_cast<double>(s.startedMs)},
        {"finished_ms", static_cast<double>(s.finishedMs)},
        {"notes", notes},
    };
    // An unset proposal or written is left out altogether. Writing null or an empty array instead
    // would make the file unreadable, because SessionOf holds a key that is present to a full
    // array of channels.
    if (s.proposal) {
        QJsonArray channels;
        // SettingsJson takes the settings of all channels, so a single pair is wrapped as entry 0
        // of a Settings and first() picks its object out again; the zeroed rest is thrown away.
        // The pair thus gets the same two keys as in as_found.
        for (const auto& c : *s.proposal)
            channels.append(QJsonObject{{"fault", NameOf(kFaults, c.fault)},
                                        {"model_fits", c.modelFits},
                                        {"nominal_ohm", c.nominalOhm},
                                        {"as_found", SettingsJson({c.asFound}).first()},
                                        {"proposed", SettingsJson({c.proposed}).first()},
                                        {"error_before", Doubles(c.errorBeforeC)},
                                        {"error_after", Doubles(c.errorAfterC)}});
        o.insert("proposal", channels);
    }
    if (s.written) o.insert("written", SettingsJson(*s.written));
    return o;
}

// Reads one object's fields, keeping the first thing that is wrong and where.
class Reader {
  public:
    // Empty as long as nothing is wrong. The typed readers return a value either way, so this text
    // is the one sign that a result must not be used.
    std::string error;

    // where is the path so far, either empty or ending in a dot, which gives messages such as
    // "points[0].samples[3].seconds is missing". A key that holds null is not undefined: it passes
    // here and is caught by the caller's type test.
    QJsonValue At(const QJsonObject& o, const char* key, const std::string& where) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) Fail(where + key + " is missing");
        return v;
    }
    // After a failure Qt's conversion yields 0, and likewise false or an empty text, object or
    // array in the readers below, so the walk can go on without branching.
    double Number(const QJsonObject& o, const char* key, const std::string& where) {
        const QJsonValue v = At(o, key, where);
        if (!v.isUndefined() && !v.isDouble()) Fail(where + key + " is not a number");
        return v.toDouble();
    }
    // 2.0 is taken as 2, while 2.5 is refused because its floor is 2. A missing setup.samples
    // comes in as 0 and breaks the minimum of 1 too, but the message stays "is missing", as Fail
    // keeps the first.
    int Whole(const QJsonObject& o, const char* key, const std::string& where, int min, int max) {
        const double d = Number(o, key, where);
        if (std::floor(d) != d || d < min || d > max)
            Fail(where + key + " is not a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max));
        return static_cast<int>(d);
    }
    std::int64_t Time(const QJsonObject& o, const char* key, const std::string& where) {
        const double d = Number(o, key, where);
        if (std::floor(d) != d || d < 0) Fail(where + key + " is not a time in ms");
        return static_cast<std::int64_t>(d);
    }
    bool Bool(const QJsonObject& o, const char* key, const std::string& where) {
        const QJsonValue v = At(o, key, where);
        if (!v.isUndefined() && !v.isBool()) Fail(where + key + " is not true or false");
        return v.toBool();
    }
    std::string Text(const QJsonObject& o, const char* key, const std::string& where) {
        const QJsonValue v = At(o, key, where);
        if (!v.isUndefined() && !v.isString()) Fail(where + key + " is not a text");
        return v.toString().toStdString();
    }
    QJsonObject Object(const QJsonObject& o, const char* key, const std::string& where) {
        const QJsonValue v = At(o, key, where);
        if (!v.isUndefined() && !v.isObject()) Fail(where + key + " is not an object");
        return v.toObject();
    }
    // A size of -1 accepts any length. A wrong length is noted, yet the array is returned as it
    // is, so callers still have to bound their index by its size.
    QJsonArray Array(const QJsonObject& o, const char* key, const std::string& where, int size = -1) {
        const QJsonValue v = At(o, key, where);
        if (!v.isUndefined() && !v.isArray()) Fail(where + key + " is not an array");
        const QJsonArray a = v.toArray();
        if (size >= 0 && a.size() != size)
            Fail(where + key + " does not hold " + std::to_string(size) + " entries");
        return a;
    }
    // Compares whole JSON values, so a number, a null or a missing key matches no row. The first
    // row is then returned merely to have a value of the type.
    template <typename E, std::size_t N>
    E Enum(const Named<E> (&table)[N], const QJsonValue& v, const std::string& what) {
        for (const auto& row : table)
            if (v == QJsonValue(QLatin1String(row.name))) return row.value;
        Fail(what + " is not one of its names");
        return table[0].value;
    }
    // Accepts the span of a signed 16-bit word for the offset and of an unsigned one for B. It
    // stops at the end of a short array, whose length the caller has checked, and leaves the
    // remaining entries zero.
    cal::Settings Settings(const QJsonArray& a, const std::string& where) {
        cal::Settings s{};
        for (int k = 0; k < cal::kChannels && k < a.size(); ++k) {
            const std::string at = where + "[" + std::to_string(k) + "].";
            // An entry that is no object becomes an empty one in toObject and is reported through
            // its first key, as in "as_found[2].offset_centi is missing".
            s[k].offsetCenti = Whole(a[k].toObject(), "offset_centi", at, -32768, 32767);
            s[k].bKelvin = Whole(a[k].toObject(), "b", at, 0, 65535);
        }
        return s;
    }
    // Later complaints are often mere results of the first: a missing array, for example, also has
    // the wrong length.
    void Fail(const std::string& what) {
        if (error.empty()) error = what;
    }
};

// Problems go to r and not into the result, so the point is usable only if r.error is still empty
// once the walk is over. at must end in a dot, as the keys are appended to it directly.
cal::Point PointOf(Reader& r, const QJsonObject& o, const std::string& at) {
    cal::Point p;
    p.phase = r.Enum(kPhases, r.At(o, "phase", at), at + "phase");
    p.referenceC = r.Number(o, "reference", at);
    p.overridden = r.Bool(o, "overridden", at);
    p.takenMs = r.Time(o, "taken_ms", at);
    p.settings = r.Settings(r.Array(o, "settings", at, cal::kChannels), at + "settings");
    const QJsonArray channels = r.Array(o, "channels", at, cal::kChannels);
    for (int k = 0; k < cal::kChannels && k < channels.size(); ++k) {
        const QJsonObject c = channels[k].toObject();
        const std::string w = at + "channels[" + std::to_string(k) + "].";
        p.channels[k].meanC = r.Number(c, "mean", w);
        p.channels[k].stddevC = r.Number(c, "stddev", w);
        p.channels[k].meanOhm = r.Number(c, "mean_ohm", w);
        p.channels[k].count = r.Whole(c, "count", w, 0, 1000000);
        p.channels[k].fault = r.Enum(kFaults, r.At(c, "fault", w), w + "fault");
    }
    const QJsonArray samples = r.Array(o, "samples", at);
    for (int i = 0; i < samples.size(); ++i) {
        const QJsonObject so = samples[i].toObject();
        const std::string w = at + "samples[" + std::to_string(i) + "].";
        cal::Sample sample;
        sample.seconds = r.Number(so, "seconds", w);
        sample.wallMs = r.Time(so, "wall_ms", w);
        const QJsonArray temps = r.Array(so, "temperatures", w, cal::kChannels);
        const QJsonArray ohms = r.Array(so, "resistances", w, cal::kChannels);
        const QJsonArray faults = r.Array(so, "faults", w, cal::kChannels);
        // Any of the three arrays may be short, with the failure already noted, so each one bounds
        // the index.
        for (int k = 0; k < cal::kChannels && k < temps.size() && k < ohms.size() && k < faults.size(); ++k) {
            if (!temps[k].isDouble() || !ohms[k].isDouble())
                r.Fail(w + "temperatures or resistances hold no number");
            sample.channels[k].temperatureC = temps[k].toDouble();
            sample.channels[k].resistanceOhm = ohms[k].toDouble();
            sample.channels[k].fault = r.Enum(kFaults, faults[k], w + "faults");
        }
        p.samples.push_back(sample);
    }
    return p;
}

// Gives the session or the text of the first problem; LoadSessionFile adds the path and the exit
// code.
std::variant<cal::Session, std::string> SessionOf(const QJsonObject& o) {
    Reader r;
    // A missing key is undefined and equals neither constant, so some other program's JSON gets
    // this one message and not a complaint about whichever field is absent first.
    if (o.value("format") != QJsonValue(QLatin1String(kFormat)) || o.value("version") != QJsonValue(kVersion))
        return std::string("not a calibration session (format \"") + kFormat + "\", version " +
               std::to_string(kVersion) + ")";
    cal::Session s;
    s.id = r.Text(o, "id", "");
    // Text accepts an empty string, so emptiness is tested separately here.
    if (r.error.empty() && s.id.empty()) r.Fail("id is empty");
    s.state = r.Enum(kStates, r.At(o, "state", ""), "state");
    const QJsonObject id = r.Object(o, "identity", "");
    s.identity.hardwareId = r.Text(id, "hardware_id", "identity.");
    s.identity.station = r.Whole(id, "station", "identity.", 0, 255);
    s.identity.baud = r.Whole(id, "baud", "identity.", 0, 4000000);
    s.identity.parityCode = r.Whole(id, "parity_code", "identity.", 0, 65535);
    s.identity.stopBitsCode = r.Whole(id, "stop_bits_code", "identity.", 0, 65535);
    const QJsonObject setup = r.Object(o, "setup", "");
    // An entry of 3 sets channels[2]. Anything that is no number becomes 0, and 0 and 2.5 are
    // refused before the cast could make an index of them. A channel listed twice just sets its
    // flag again.
    for (const QJsonValue c : r.Array(setup, "channels", "setup.")) {
        const double n = c.toDouble(0);
        if (!c.isDouble() || n < 1 || n > cal::kChannels || std::floor(n) != n)
            r.Fail("setup.channels holds something that is no channel 1 to 8");
        else
            s.setup.channels[static_cast<int>(n) - 1] = true;
    }
    // The fallback to CheckOnly only keeps the walk going: r.error is set by then, so a session
    // with it is not returned.
    const auto procedure = cal::ParseProcedure(r.Text(setup, "procedure", "setup."));
    if (!procedure) r.Fail("setup.procedure is not check, offset, two-point or multi");
    s.setup.procedure = procedure.value_or(cal::Procedure::CheckOnly);
    s.setup.toleranceC = r.Number(setup, "tolerance", "setup.");
    s.setup.referenceId = r.Text(setup, "reference_id", "setup.");
    s.setup.uncertaintyC = r.Number(setup, "uncertainty", "setup.");
    s.setup.technician = r.Text(setup, "technician", "setup.");
    s.setup.samples = r.Whole(setup, "samples", "setup.", 1, 100000);
    s.setup.windowSeconds = r.Number(setup, "window", "setup.");
    s.asFound = r.Settings(r.Array(o, "as_found", "", cal::kChannels), "as_found");
    const QJsonArray points = r.Array(o, "points", "");
    for (int i = 0; i < points.size(); ++i)
        s.points.push_back(PointOf(r, points[i].toObject(), "points[" + std::to_string(i) + "]."));
    const QJsonArray found = r.Array(o, "as_found_decisions", "", cal::kChannels);
    const QJsonArray left = r.Array(o, "as_left_decisions", "", cal::kChannels);
    for (int k = 0; k < cal::kChannels && k < found.size() && k < left.size(); ++k) {
        s.asFoundDecision[k] = r.Enum(kDecisions, found[k], "as_found_decisions");
        s.asLeftDecision[k] = r.Enum(kDecisions, left[k], "as_left_decisions");
    }
    s.startedMs = r.Time(o, "started_ms", "");
    s.finishedMs = r.Time(o, "finished_ms", "");
    for (const QJsonValue n : r.Array(o, "notes", "")) {
        if (!n.isString()) r.Fail("notes holds something that is no text");
        s.notes.push_back(n.toString().toStdString());
    }
    // contains is asked first because Array would report an absent key as an error, while here
    // absence means that the session has no proposal.
    if (o.contains("proposal")) {
        const QJsonArray channels = r.Array(o, "proposal", "", cal::kChannels);
        cal::Proposal p{};
        for (int k = 0; k < cal::kChannels && k < channels.size(); ++k) {
            const QJsonObject c = channels[k].toObject();
            const std::string w = "proposal[" + std::to_string(k) + "].";
            p[k].fault = r.Enum(kFaults, r.At(c, "fault", w), w + "fault");
            p[k].modelFits = r.Bool(c, "model_fits", w);
            p[k].nominalOhm = r.Number(c, "nominal_ohm", w);
            // The reverse of the wrapping in SessionJson: a one-entry array goes through Settings,
            // so the same keys and ranges apply, and entry 0 is taken. A message then reads
            // "proposal[1].as_found[0].b is missing".
            p[k].asFound = r.Settings(QJsonArray{r.Object(c, "as_found", w)}, w + "as_found")[0];
            p[k].proposed = r.Settings(QJsonArray{r.Object(c, "proposed", w)}, w + "proposed")[0];
            for (const QJsonValue e : r.Array(c, "error_before", w))
                p[k].errorBeforeC.push_back(e.toDouble());
            for (const QJsonValue e : r.Array(c, "error_after", w)) p[k].errorAfterC.push_back(e.toDouble());
        }
        s.proposal = p;
    }
    if (o.contains("written")) s.written = r.Settings(r.Array(o, "written", "", cal::kChannels), "written");
    // The whole walk is judged here. With an error noted, s may hold zeros and first-row names
    // that look like real data, so it is given up entirely.
    if (!r.error.empty()) return r.error;
    return s;
}

Failure FileFailure(const std::string& message) {
    return Failure{kExitSession, "session file error", message};
}

}  // namespace

std::variant<cal::Session, Failure> LoadSessionFile(const std::string& path) {
    QFile in(QString::fromStdString(path));
    if (!in.open(QIODevice::ReadOnly))
        return FileFailure("cannot read " + path + ": " + in.errorString().toStdString());
    const QByteArray text = in.readAll();
    // The raw text is checked before Qt's parser sees it; an empty result means there was no
    // complaint.
    const std::string strict = StrictJsonError(text);
    if (!strict.empty()) return FileFailure(path + ": not JSON: " + strict);
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    // fromJson gives a null document for text it cannot parse. isObject is false for that as well
    // as for an array at the top level.
    if (!doc.isObject()) return FileFailure(path + ": not a calibration session (not a JSON object)");
    auto session = SessionOf(doc.object());
    if (auto* e = std::get_if<std::string>(&session)) return FileFailure(path + ": " + *e);
    return std::get<cal::Session>(session);
}

// QSaveFile writes to a temporary file and puts it in the target's place at commit, so a reader of
// path meets either the old session or the new one.
std::optional<Failure> SaveSessionFile(const std::string& path, const cal::Session& session) {
    QSaveFile out(QString::fromStdString(path));
    const QByteArray text = QJsonDocument(SessionJson(session)).toJson(QJsonDocument::Indented);
    // The order counts: a failed open or a short write skips commit, and the destructor then
    // discards the temporary file and leaves the old session untouched.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        return FileFailure("cannot write " + path + ": " + out.errorString().toStdString());
    return std::nullopt;
}

}  // namespace cli
