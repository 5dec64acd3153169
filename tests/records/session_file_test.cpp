// The session file: the whole session back as it was written, or refused whole with where it went wrong.
#include "records/session_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <csignal>
#include <functional>

#include "records/session_json.h"
#include "session_samples.h"

namespace {

using records::Problem;

// A file that cannot be opened gives empty bytes, the same as an empty file, so the comparisons
// below use files whose content is not empty.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held. A failed ASSERT returns from this helper only, and the calling test
// goes on.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The files in a folder, so that a failed write can be seen to leave nothing (no temporary file either).
QStringList FilesIn(const QString& dir) {
    // Hidden files are listed as well, because a temporary file may begin with a dot; sorting by
    // name makes the result comparable with a fixed list.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Writes beyond `bytes` fail with EFBIG, as on a full disk, for as long as the object lives.
class FullDisk {
  public:
    explicit FullDisk(rlim_t bytes) {
        // Going over the size limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, write() fails with EFBIG instead. The signal stays ignored after the
        // object is gone; only the limit is put back.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        // Only the soft limit is lowered: a process without privileges can raise that again up to
        // the hard limit, which the destructor relies on.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Puts back the whole limit as it was before, so checks that write files belong after the
    // object's block.
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &m_saved); }

  private:
    rlimit m_saved{};
};

// The three sessions share the id S-2 because they go to one path, and WriteSessionFile() refuses
// to replace another session's file.
TEST(SessionFile, HoldsTheWholeSession) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unit.session"));
    // The same session as it starts and when it is finished.
    for (const cal::Session& s : {recordstest::Started("S-2", "unit", 5),
                                  recordstest::FinishedTwoPoint("S-2"), recordstest::RackTwoPoint("S-2")}) {
        const records::Status written = records::WriteSessionFile(path, s);
        ASSERT_TRUE(written.ok()) << written.message.toStdString();
        // A fresh session each time round, so that nothing read before can hide a field that was
        // not read.
        cal::Session read;
        const records::Status status = records::ReadSessionFile(path, read);
        ASSERT_TRUE(status.ok()) << status.message.toStdString();
        EXPECT_EQ(recordstest::Difference(read, s), "");
    }
    // After three writes to the same path there is one file, so no write left a temporary one
    // beside it.
    EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("unit.session")});
}

// A point's reference scatter is kept in the file; a file written before there was one reads as none.
TEST(SessionFile, AFileWithoutTheReferencesScatterReadsAsNone) {
    cal::Session s = recordstest::RackTwoPoint("S-5");
    QJsonObject json = records::SessionToJson(s);
    QJsonArray points = json.value(QStringLiteral("points")).toArray();
    QJsonObject first = points[0].toObject();
    // The sample has a scatter for its first point and none for its second, which covers both
    // forms in one file.
    EXPECT_EQ(first.value(QStringLiteral("referenceStddevC")).toDouble(), 0.0031);
    // isNull() is false for a key that is missing, so this also shows that the field is written,
    // as null, when there is no scatter.
    EXPECT_TRUE(points[1].toObject().value(QStringLiteral("referenceStddevC")).isNull());
    first.remove(QStringLiteral("referenceStddevC"));
    // Qt's JSON values are copies: the changed point has to go back into the array, and the array
    // into the object, or the edit is lost.
    points[0] = first;
    json.insert(QStringLiteral("points"), points);
    cal::Session read;
    ASSERT_TRUE(records::SessionFromJson(json, read).ok());
    // In memory no scatter is NaN, so this is what the file without the field should read as.
    s.points[0].referenceStddevC = NAN;
    EXPECT_EQ(recordstest::Difference(read, s), "");
}

// A point taken out of a session is kept in its file with why; a session without one is written with no
// such field, as before there was one, and such a file reads back alike.
TEST(SessionFile, APointTakenOutIsKeptWithItsReason) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unit.session"));
    cal::Session s = recordstest::FinishedTwoPoint("S-3");
    // Cleared so that the check on the next line does not depend on what the sample holds.
    s.removed.clear();
    EXPECT_FALSE(records::SessionToJson(s).contains(QStringLiteral("removed")));
    cal::RemovedPoint retaken;
    retaken.number = 2;
    retaken.retaken = true;
    retaken.reason = "typed 150 for a 50 °C bath, 张工";
    // Milliseconds since the epoch, too large for 32 bits; the number has to come through JSON
    // without being cut or rounded.
    retaken.removedMs = 1798736500000;
    // The whole point is kept with its readings, here with the wrongly typed reference of 150 in
    // place of its own.
    retaken.point = s.points[1];
    retaken.point.referenceC = 150.0;
    // Shares the time and the point with the first entry and differs in number, flag and reason,
    // so that both kinds of removal stand in one list.
    cal::RemovedPoint deleted = retaken;
    deleted.number = 1;
    deleted.retaken = false;
    deleted.reason = "bath not stirred";
    s.removed = {retaken, deleted};
    ASSERT_TRUE(records::WriteSessionFile(path, s).ok());
    cal::Session read;
    const records::Status status = records::ReadSessionFile(path, read);
    ASSERT_TRUE(status.ok()) << status.message.toStdString();
    EXPECT_EQ(recordstest::Difference(read, s), "");

    // Strictness reaches into the removed points: a field the format does not have is refused
    // there too, and not silently dropped.
    QJsonObject json = records::SessionToJson(s);
    QJsonArray removed = json.value(QStringLiteral("removed")).toArray();
    QJsonObject first = removed[0].toObject();
    first.insert(QStringLiteral("why"), QStringLiteral("unknown"));
    removed[0] = first;
    json.insert(QStringLiteral("removed"), removed);
    EXPECT_FALSE(records::SessionFromJson(json, read).ok());
}

// Every register written is in the file, and a file written before writes were traced still reads.
TEST(SessionFile, HoldsEveryWriteAndReadsAFileWithoutThem) {
    cal::Session s = recordstest::FinishedTwoPoint("S-3");
    // The state goes with the writes below, the last of which is a restore.
    s.state = cal::SessionState::Restored;
    // Two writes when the adjustment is applied and one that restores: the last has the first
    // one's 0 and -18 the other way round. The flags vary between the entries, so that swapped
    // ones would show.
    s.writes = {{cal::WriteKind::Apply, 1'700'000'000'000, 2, false, 0, -18, true, true},
                {cal::WriteKind::Apply, 1'700'000'000'100, 2, true, 3950, 3961, true, false},
                {cal::WriteKind::Restore, 1'700'000'100'000, 2, false, -18, 0, false, false}};
    cal::Session read;
    // Goes through the bytes, and so through the text parser as well, where the edits below work
    // on the JSON object alone.
    ASSERT_TRUE(records::SessionFromBytes(records::SessionToBytes(s), read).ok());
    EXPECT_EQ(recordstest::Difference(read, s), "");

    QJsonObject old = records::SessionToJson(s);
    // Leaving the list out is allowed and means no writes.
    old.remove("writes");
    cal::Session older;
    const records::Status status = records::SessionFromJson(old, older);
    ASSERT_TRUE(status.ok()) << status.message.toStdString();
    EXPECT_TRUE(older.writes.empty());

    QJsonObject bad = records::SessionToJson(s);
    QJsonArray writes = bad["writes"].toArray();
    QJsonObject first = writes[0].toObject();
    // There are eight channels, so 9 is out of range. The message has to give the full path with
    // the index, writes[0], counted from 0.
    first["channel"] = 9;
    writes[0] = first;
    bad["writes"] = writes;
    const records::Status refused = records::SessionFromJson(bad, older);
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.message.contains(QStringLiteral("session.writes[0].channel")))
        << refused.message.toStdString();
}

// The calibration interval is in the file; a file written before it was is due the default year after its
// calibration, and an interval that is no whole number is refused at its path.
TEST(SessionFile, TheIntervalIsKeptAndAnOlderFileIsDueTheDefault) {
    cal::Session s = recordstest::FinishedTwoPoint("S-5");
    // Different from the default of 365, so that an interval lost on the way would show.
    s.setup.intervalDays = 90;
    cal::Session read;
    ASSERT_TRUE(records::SessionFromJson(records::SessionToJson(s), read).ok());
    EXPECT_EQ(read.setup.intervalDays, 90);
    EXPECT_EQ(recordstest::Difference(read, s), "");

    QJsonObject json = records::SessionToJson(s);
    QJsonObject setup = json.value(QStringLiteral("setup")).toObject();
    setup.remove(QStringLiteral("intervalDays"));
    json.insert(QStringLiteral("setup"), setup);
    // The session read into still holds 90 from the first read, so the 365 below has to be set by
    // the reader and cannot be a leftover.
    ASSERT_TRUE(records::SessionFromJson(json, read).ok());
    EXPECT_EQ(read.setup.intervalDays, 365);

    // A missing interval gets the default, but a null one does not: it is refused like a fraction,
    // a text, or a number as large as 1e12.
    for (const QJsonValue& bad :
         {QJsonValue(365.5), QJsonValue(QStringLiteral("365")), QJsonValue(), QJsonValue(1e12)}) {
        // insert() replaces the value under an existing key, so each round tests one bad interval
        // and not a pile of them.
        setup.insert(QStringLiteral("intervalDays"), bad);
        json.insert(QStringLiteral("setup"), setup);
        const records::Status wrong = records::SessionFromJson(json, read);
        EXPECT_EQ(wrong.problem, Problem::BadFile) << bad.toVariant().toString().toStdString();
        EXPECT_TRUE(wrong.message.contains(QLatin1String("session.setup.intervalDays")))
            << wrong.message.toStdString();
    }
}

// The budget's inputs and the decision rule are in the file; a file written before they were reads as
// the sessions were made then (k = 2, no drift, no uniformity, a guard band), and a value of the wrong
// kind is refused.
TEST(SessionFile, TheBudgetsInputsAndRuleAreKeptAndAnOlderFileReadsThemAsThen) {
    // Each value differs from what an older file is read as, for instance k = 2.5 against 2, so a
    // field that is not written cannot pass for one that is.
    cal::Session s = recordstest::FinishedTwoPoint("S-4");
    s.setup.referenceK = 2.5;
    s.setup.referenceDriftC = 0.006;
    s.setup.uniformityC = 0.009;
    s.setup.decisionRule = cal::DecisionRule::Simple;
    s.signature = cal::Session::Signature{"林主任", "技术负责人", 1798740000000};
    s.setup.customer = "华东计量所";
    s.setup.ambientC = 21.5;
    s.setup.humidityPercent = 45;
    cal::Session read;
    ASSERT_TRUE(records::SessionFromJson(records::SessionToJson(s), read).ok());
    EXPECT_EQ(recordstest::Difference(read, s), "");

    QJsonObject json = records::SessionToJson(s);
    QJsonObject setup = json.value(QStringLiteral("setup")).toObject();
    // The keys are taken out of the copy of the setup, which then has to be put back into the
    // session's object.
    for (const char* key : {"referenceK", "referenceDriftC", "uniformityC", "decisionRule", "customer",
                            "ambientC", "humidityPercent"})
        setup.remove(QLatin1String(key));
    json.insert(QStringLiteral("setup"), setup);
    // Read once with the signature still there: the setup's fields may be missing whether or not
    // the session is signed.
    ASSERT_TRUE(records::SessionFromJson(json, read).ok());
    // From here s is turned into what the older file should read as, to be compared as a whole
    // below.
    s.setup.referenceK = 2.0;
    s.setup.referenceDriftC = s.setup.uniformityC = 0.0;
    s.setup.decisionRule = cal::DecisionRule::GuardBand;
    json.remove(QStringLiteral("signature"));
    ASSERT_TRUE(records::SessionFromJson(json, read).ok());
    s.signature.reset();
    s.setup.customer.clear();
    // Room conditions that were not recorded are NaN, not 0, which would be a real temperature.
    s.setup.ambientC = s.setup.humidityPercent = NAN;
    EXPECT_EQ(recordstest::Difference(read, s), "");

    // A number written as text is not converted, even when it would parse.
    setup.insert(QStringLiteral("referenceK"), QStringLiteral("2"));
    json.insert(QStringLiteral("setup"), setup);
    const records::Status wrong = records::SessionFromJson(json, read);
    EXPECT_FALSE(wrong.ok());
    EXPECT_TRUE(wrong.message.contains(QLatin1String("setup.referenceK"))) << wrong.message.toStdString();
    // The first fault is taken out again, so that the next refusal can only come from the decision
    // rule.
    setup.remove(QStringLiteral("referenceK"));
    setup.insert(QStringLiteral("decisionRule"), QStringLiteral("lenient"));
    json.insert(QStringLiteral("setup"), setup);
    const records::Status rule = records::SessionFromJson(json, read);
    EXPECT_TRUE(rule.message.contains(QLatin1String("setup.decisionRule"))) << rule.message.toStdString();
}

// Where the session is measured as left and its adjustment limit are in the file, with a channel the
// limit kept; a file written before they were reads as the sessions were made then (as left once, every
// channel adjusted), and a value of the wrong kind is refused with where it is.
TEST(SessionFile, TheAsLeftChoiceAndAdjustLimitAreKeptAndAnOlderFileReadsThemAsThen) {
    cal::Session s = recordstest::FinishedTwoPoint("S-5");
    s.setup.asLeft = cal::AsLeftAt::All;
    s.setup.adjustLimitC = 0.02;
    // The sample must hold a proposal with at least two channels, as it is dereferenced without a
    // check.
    cal::ChannelProposal& kept = (*s.proposal)[1];
    kept.fault = cal::ChannelFault::WithinAdjustLimit;
    // A channel within the limit is left alone, so what is proposed for it equals what was found.
    kept.proposed = kept.asFound;
    cal::Session read;
    ASSERT_TRUE(records::SessionFromJson(records::SessionToJson(s), read).ok());
    EXPECT_EQ(recordstest::Difference(read, s), "");
    // Checked by itself too, as this fault must have a name of its own in the file for the reader
    // to find it again.
    EXPECT_EQ((*read.proposal)[1].fault, cal::ChannelFault::WithinAdjustLimit);

    QJsonObject json = records::SessionToJson(s);
    QJsonObject setup = json.value(QStringLiteral("setup")).toObject();
    EXPECT_EQ(setup.value(QStringLiteral("asLeft")).toString(), QStringLiteral("all"));
    // Null is a valid value here and reads as NaN, no limit, unlike the tolerance or the
    // uncertainty, where null is refused. A missing field reads the same way.
    setup.insert(QStringLiteral("adjustLimitC"), QJsonValue::Null);  // no limit
    json.insert(QStringLiteral("setup"), setup);
    ASSERT_TRUE(records::SessionFromJson(json, read).ok());
    EXPECT_TRUE(std::isnan(read.setup.adjustLimitC));
    setup.remove(QStringLiteral("asLeft"));
    setup.remove(QStringLiteral("adjustLimitC"));
    json.insert(QStringLiteral("setup"), setup);
    ASSERT_TRUE(records::SessionFromJson(json, read).ok());
    // Only the two setup fields go back to the older meaning; the kept channel stays in the
    // proposal and has to read back as before.
    s.setup.asLeft = cal::AsLeftAt::Last;
    s.setup.adjustLimitC = NAN;
    EXPECT_EQ(recordstest::Difference(read, s), "");

    // Both a name that is not known and a value of the wrong type are tried for asLeft; the limit
    // takes neither text nor a boolean.
    const struct {
        const char* key;
        QJsonValue value;
    } wrong[] = {
        {"asLeft", QStringLiteral("every")},
        {"asLeft", 1},
        {"adjustLimitC", QStringLiteral("0.02")},
        {"adjustLimitC", true},
    };
    for (const auto& w : wrong) {
        // Starts from the setup without either field, so that each case holds one wrong value and
        // the message can only be about that.
        QJsonObject bad = setup;
        bad.insert(QLatin1String(w.key), w.value);
        json.insert(QStringLiteral("setup"), bad);
        const records::Status refused = records::SessionFromJson(json, read);
        EXPECT_FALSE(refused.ok()) << w.key;
        EXPECT_TRUE(refused.message.contains(QStringLiteral("setup.") + QLatin1String(w.key)))
            << refused.message.toStdString();
    }
}

// Starting a session never wipes out another one's file, nor a file that is no session at all; the
// session's own file is replaced as it progresses.
TEST(SessionFile, AFileOfAnotherSessionIsNotReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.session"));
    // Whether a file may be replaced goes by the session's id: the progressed copy below has the
    // same one, while "new" does not.
    const cal::Session running = recordstest::Started("running", "unit-1", 5);
    ASSERT_TRUE(records::WriteSessionFile(path, running).ok());
    cal::Session progressed = running;
    progressed.state = cal::SessionState::Measuring;
    EXPECT_TRUE(records::WriteSessionFile(path, progressed).ok()) << "its own file";

    // Taken after the progressed session was written, to compare byte for byte once the refusal is
    // back.
    const QByteArray before = ReadAll(path);
    const records::Status other = records::WriteSessionFile(path, recordstest::Started("new", "unit-2", 9));
    EXPECT_EQ(other.problem, Problem::Refused);
    // The message names the session and the unit already in the file, so that whoever chose the
    // path can tell whose record is in the way.
    EXPECT_TRUE(other.message.contains(QLatin1String("holds session running of unit unit-1")))
        << other.message.toStdString();
    EXPECT_EQ(ReadAll(path), before);

    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    WriteAll(notes, "a technician's notes");
    // A file that cannot be read as a session might be anything, so it is refused as well and not
    // treated as free to overwrite.
    EXPECT_EQ(records::WriteSessionFile(notes, running).problem, Problem::Refused);
    EXPECT_EQ(ReadAll(notes), QByteArray("a technician's notes"));

    // Agreed to: replaced.
    EXPECT_TRUE(records::WriteSessionFile(notes, running, records::Replace::Anything).ok());
    cal::Session read;
    ASSERT_TRUE(records::ReadSessionFile(notes, read).ok());
    EXPECT_EQ(read.id, "running");
}

// Covers two failures: one in the middle of writing, where the old file must survive, and one
// where the file cannot be created at all.
TEST(SessionFile, AWriteThatCannotFinishLeavesTheFileAsItWas) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unit.session"));
    const cal::Session small = recordstest::Started("S-1", "unit", 5);
    ASSERT_TRUE(records::WriteSessionFile(path, small).ok());
    const QByteArray before = ReadAll(path);
    // Declared outside the block, because it is checked after the limit is lifted.
    records::Status status;
    {
        // The limit applies to the size of each file written. The finished session is larger than
        // the started one by more than the 100 bytes, so its write is cut off partway.
        const FullDisk full(before.size() + 100);  // room for the old file, not for the finished session
        status = records::WriteSessionFile(path, recordstest::FinishedTwoPoint("S-1"));
    }
    EXPECT_EQ(status.problem, Problem::WriteFailed);
    EXPECT_TRUE(status.message.contains(path)) << status.message.toStdString();
    // Had the file been written in place, it would be truncated by now; the same bytes and a
    // single file mean the failed write was kept apart and cleaned up.
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("unit.session")});

    // A regular file stands where the path needs a folder, which fails even for root, unlike a
    // folder without write permission.
    WriteAll(dir.filePath(QStringLiteral("plain")), "a file, not a folder");
    const records::Status nowhere =
        records::WriteSessionFile(dir.filePath(QStringLiteral("plain/unit.session")), small);
    EXPECT_EQ(nowhere.problem, Problem::CannotOpen);
    EXPECT_TRUE(nowhere.message.contains(QLatin1String("plain/unit.session")))
        << nowhere.message.toStdString();
}

// Each case changes one thing in a good file's JSON; each is refused with the field it names, and the
// session read into is left as it was.
TEST(SessionFile, ACorruptOrForeignFileIsRefusedWhole) {
    // Built once; the loop edits a copy of it, so no case sees the change of another.
    const QJsonObject good = records::SessionToJson(recordstest::FinishedTwoPoint());
    using Edit = std::function<void(QJsonObject&)>;
    // Objects taken out of a QJsonObject are copies, so the helper takes the inner one, edits it
    // and puts it back under its key.
    const auto at = [](QJsonObject& o, const char* key, const std::function<void(QJsonObject&)>& edit) {
        QJsonObject inner = o[QLatin1String(key)].toObject();
        edit(inner);
        o[QLatin1String(key)] = inner;
    };
    // The same for the first entry of the points, with one more level to put back: point into
    // array, array into session.
    const auto firstPoint = [](QJsonObject& o, const std::function<void(QJsonObject&)>& edit) {
        QJsonArray points = o[QLatin1String("points")].toArray();
        QJsonObject p = points[0].toObject();
        edit(p);
        points[0] = p;
        o[QLatin1String("points")] = points;
    };
    // Each message is a part of the expected text, mostly the path of the field. Indexes in a path
    // count from 0, so channels[1] is the second entry.
    const struct {
        const char* what;
        Edit edit;
        const char* message;
    } cases[] = {
        {"another program's JSON",
         [](QJsonObject& o) {
             // Replaces the whole object. It has to be reported as not being a session file,
             // rather than by its unknown field "name".
             o = QJsonObject{{"name", "x"}};
         },
         "not a calibration session file"},
        {"a newer version", [](QJsonObject& o) { o["version"] = 2; }, "version 2 is not the version"},
        {"an unknown field", [](QJsonObject& o) { o["colour"] = "red"; }, "unknown field \"colour\""},
        {"a missing field", [](QJsonObject& o) { o.remove("notes"); }, "\"notes\" is missing"},
        {"an empty id", [](QJsonObject& o) { o["id"] = ""; }, "session.id: is empty"},
        {"a state of no name", [](QJsonObject& o) { o["state"] = "paused"; }, "session.state: \"paused\""},
        {"a station as text",
         [&](QJsonObject& o) { at(o, "identity", [](QJsonObject& i) { i["station"] = "7"; }); },
         "session.identity.station: expected a whole number"},
        {"a fractional count",
         [&](QJsonObject& o) {
             firstPoint(o, [](QJsonObject& p) {
                 QJsonArray c = p["channels"].toArray();
                 QJsonObject ch = c[1].toObject();
                 // Counts are whole numbers: 2.5 is refused and not rounded or cut to 2.
                 ch["count"] = 2.5;
                 c[1] = ch;
                 p["channels"] = c;
             });
         },
         "session.points[0].channels[1].count"},
        {"seven channels",
         [&](QJsonObject& o) {
             // One entry less than the eight channels; a shorter list is not filled up with
             // defaults.
             QJsonArray a = o["asFound"].toArray();
             a.removeLast();
             o["asFound"] = a;
         },
         "session.asFound: expected 8 entries, found 7"},
        {"channel 9 chosen",
         [&](QJsonObject& o) { at(o, "setup", [](QJsonObject& s) {
                                   // Channels are numbered from 1 to 8 in the file. The 1 is good
                                   // and the 9 is not, hence index 1 in the path.
                                   s["channels"] = QJsonArray{1, 9};
                               }); },
         "session.setup.channels[1]"},
        {"a channel chosen twice",
         [&](QJsonObject& o) { at(o, "setup", [](QJsonObject& s) {
                                   // Both numbers are in range; the second is refused for
                                   // repeating the first.
                                   s["channels"] = QJsonArray{2, 2};
                               }); },
         "session.setup.channels[1]"},
        {"a procedure of no name",
         [&](QJsonObject& o) { at(o, "setup", [](QJsonObject& s) { s["procedure"] = "three-point"; }); },
         "session.setup.procedure"},
        {"a reading's fault of no name",
         [&](QJsonObject& o) {
             firstPoint(o, [](QJsonObject& p) {
                 QJsonArray samples = p["samples"].toArray();
                 QJsonObject sample = samples[0].toObject();
                 QJsonArray c = sample["channels"].toArray();
                 QJsonObject ch = c[0].toObject();
                 // Four levels down, from session to point to reading to channel, and each copy
                 // has to be put back in turn for the edit to reach the file.
                 ch["fault"] = "smoke";
                 c[0] = ch;
                 sample["channels"] = c;
                 samples[0] = sample;
                 p["samples"] = samples;
             });
         },
         "session.points[0].samples[0].channels[0].fault"},
        {"a note that is no text",
         [](QJsonObject& o) {
             // The first note is good, so the path must name the second: one entry of the wrong
             // type refuses the whole session.
             o["notes"] = QJsonArray{"ok", 5};
         },
         "session.notes[1]"},
        // A number the session needs is never read from null: NaN would reach the stability window's
        // duration and every decision.
        {"a null window",
         [&](QJsonObject& o) { at(o, "setup", [](QJsonObject& s) { s["windowSeconds"] = QJsonValue(); }); },
         "session.setup.windowSeconds: expected a number, not null"},
        {"a null tolerance",
         [&](QJsonObject& o) { at(o, "setup", [](QJsonObject& s) { s["toleranceC"] = QJsonValue(); }); },
         "session.setup.toleranceC: expected a number, not null"},
        {"a null uncertainty",
         [&](QJsonObject& o) { at(o, "setup", [](QJsonObject& s) { s["uncertaintyC"] = QJsonValue(); }); },
         "session.setup.uncertaintyC: expected a number, not null"},
        {"a point's null reference",
         [&](QJsonObject& o) { firstPoint(o, [](QJsonObject& p) { p["referenceC"] = QJsonValue(); }); },
         "session.points[0].referenceC: expected a number, not null"},
        {"a reading's null time",
         [&](QJsonObject& o) {
             firstPoint(o, [](QJsonObject& p) {
                 QJsonArray samples = p["samples"].toArray();
                 QJsonObject sample = samples[0].toObject();
                 sample["seconds"] = QJsonValue();
                 samples[0] = sample;
                 p["samples"] = samples;
             });
         },
         "session.points[0].samples[0].seconds: expected a number, not null"},
    };
    for (const auto& c : cases) {
        QJsonObject edited = good;
        c.edit(edited);
        // An id that no case contains, so that a reader that filled in part of the session before
        // it failed would be caught.
        cal::Session out = recordstest::Started("untouched", "u", 1);
        // Turned back into bytes first, so each case passes the text parser and is refused by the
        // checks on the fields.
        const records::Status status = records::SessionFromBytes(QJsonDocument(edited).toJson(), out);
        EXPECT_EQ(status.problem, Problem::BadFile) << c.what;
        EXPECT_TRUE(status.message.contains(QLatin1String(c.message)))
            << c.what << ": " << status.message.toStdString();
        EXPECT_EQ(out.id, "untouched") << c.what;
    }
}

// `whole` with its one `from` replaced by `to`; empty (and a failure) when `from` is not in it once.
QByteArray Edited(const QByteArray& whole, const QByteArray& from, const QByteArray& to) {
    // Without this check, a change in how the writer lays out its JSON would leave the bytes
    // unedited, and the case would test a good file without saying why it fails.
    EXPECT_EQ(whole.count(from), 1) << from.toStdString();
    // EXPECT does not stop the test, so empty bytes are returned: they read as "not JSON" and do
    // not match the message of the case.
    if (whole.count(from) != 1) return {};
    return QByteArray(whole).replace(from, to);
}

TEST(SessionFile, BytesThatAreNoSessionAreRefused) {
    QTemporaryDir dir;
    const QByteArray whole = records::SessionToBytes(recordstest::FinishedTwoPoint());
    // The cases go through the parser on the raw bytes, before any field is looked at. In the one
    // with asFound twice, seven repeated entries and one more make the full eight, so the list
    // itself is valid and only the repeated key can be at fault. The binary one gives its length
    // of 10, as the text would otherwise end at its first NUL.
    const struct {
        const char* what;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"cut short", whole.left(whole.size() / 2), "not JSON"},
        {"empty", QByteArray(), "not JSON"},
        {"binary", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), "not JSON"},
        {"a JSON array", "[1, 2, 3]", "no JSON object"},
        // The backup's strictness: a file that says a thing twice or in a form the grammar lacks is
        // refused, never read as Qt would guess it.
        {"asFound twice (the second would win)",
         Edited(whole, "\"asFoundDecision\"",
                "\"asFound\": [" + QByteArray("{\"bKelvin\": 3000, \"offsetCenti\": 1000},").repeated(7) +
                    "{\"bKelvin\": 3000, \"offsetCenti\": 1000}],\n    \"asFoundDecision\""),
         "the key \"asFound\" appears twice in one object"},
        {"a byte-order mark", "\xEF\xBB\xBF" + whole, "not JSON: the file starts with a byte-order mark"},
        {"a number written 30.", Edited(whole, "\"windowSeconds\": 30", "\"windowSeconds\": 30."),
         "a number needs a digit after its point"},
        {"a number written .05", Edited(whole, "\"toleranceC\": 0.05", "\"toleranceC\": .05"),
         "a number needs a digit before its point"},
        {"a NUL written \\u0000 in a text",
         Edited(whole, "\"technician\": \"张伟\"", "\"technician\": \"张\\u0000伟\""),
         "a NUL character inside a string"},
        {"a NUL byte in a text",
         Edited(whole, "\"technician\": \"张伟\"", QByteArray("\"technician\": \"张") + '\0' + "伟\""),
         "a NUL character inside a string"},
    };
    for (const auto& c : cases) {
        // One path for all cases, overwritten each time round.
        const QString path = dir.filePath(QStringLiteral("bad.session"));
        WriteAll(path, c.bytes);
        cal::Session out = recordstest::Started("untouched", "u", 1);
        const records::Status status = records::ReadSessionFile(path, out);
        EXPECT_EQ(status.problem, Problem::BadFile) << c.what;
        // The message begins with the path, so that the user sees which file is meant before what
        // is wrong with it.
        EXPECT_TRUE(status.message.startsWith(path)) << c.what << ": " << status.message.toStdString();
        EXPECT_TRUE(status.message.contains(QString::fromUtf8(c.message)))
            << c.what << ": " << status.message.toStdString();
        EXPECT_EQ(out.id, "untouched") << c.what;
    }
    // A file that is not there is a problem of opening it, not a bad file.
    cal::Session out;
    EXPECT_EQ(records::ReadSessionFile(dir.filePath(QStringLiteral("missing.session")), out).problem,
              Problem::CannotOpen);
    // No file at all: told at once, never read without end or waited on.
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
    // A plain open of the pipe would wait for a writer that does not come, and /dev/zero has no
    // end. A reader that does not look at what the path is would hang here rather than fail.
    for (const QString& path :
         {dir.path(), QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("pipe"))}) {
        const records::Status status = records::ReadSessionFile(path, out);
        EXPECT_EQ(status.problem, Problem::BadFile) << path.toStdString();
        EXPECT_TRUE(status.message.contains(QLatin1String("no file that holds a session")))
            << status.message.toStdString();
    }
}

}  // namespace
