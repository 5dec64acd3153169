/*
 * Turns readings, watch rows and failures into what the commands print: aligned text tables or
 * JSON. Text goes through TextOf into Columns and Table; JSON values go through JsonOf and
 * ChannelJson into an object that Stamped marks with format and version just before it is
 * serialized. The format name is shared state, so SetJsonFormat has to run before the first
 * document that should carry it. Failures carry a fixed format of their own instead.
 */
#include "cli/output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <iostream>

namespace cli {

// These words are JSON keys that scripts read, and Heading and Table also make their labels from
// them, so changing one changes both outputs.
std::string KeyOf(ktr::Quantity q) {
    switch (q) {
        case ktr::Quantity::Temperatures:
            return "temperatures";
        case ktr::Quantity::Resistances:
            return "resistances";
        case ktr::Quantity::Offsets:
            return "offsets";
        case ktr::Quantity::BValues:
            return "b_values";
        case ktr::Quantity::ModuleTemperature:
            return "module_temperature";
        case ktr::Quantity::HardwareId:
            return "id";
        case ktr::Quantity::StationAddress:
            return "address";
        case ktr::Quantity::BaudRate:
            return "baud";
        case ktr::Quantity::Parity:
            return "parity";
        case ktr::Quantity::StopBits:
            return "stop";
    }
    return "?";
}

// Only quantities whose wording differs from the key have a case; the others fall back to KeyOf,
// so BaudRate gives "baud".
std::string NameOf(ktr::Quantity q) {
    switch (q) {
        case ktr::Quantity::Temperatures:
            return "temperature";
        case ktr::Quantity::Resistances:
            return "resistance";
        case ktr::Quantity::Offsets:
            return "offset";
        case ktr::Quantity::BValues:
            return "B value";
        case ktr::Quantity::ModuleTemperature:
            return "module temperature";
        default:
            return KeyOf(q);
    }
}

namespace {

std::string g_jsonFormat = "ktr5160-cli";

// A failure that ends a command before it has anything to show is a document of its own format.
constexpr char kErrorFormat[] = "ktr5160-cli.error";

// The default argument is evaluated at each call, so it follows the latest SetJsonFormat. The
// insertions replace a "format" or "version" the object already has.
QJsonObject Stamped(const QJsonObject& object, const std::string& format = g_jsonFormat) {
    QJsonObject o = object;
    o.insert("format", QString::fromStdString(format));
    o.insert("version", kJsonVersion);
    return o;
}

}  // namespace

// "cal point" gives ktr5160-cli.cal-point and "write offset" gives ktr5160-cli.write; with no
// words the bare program name stays, without a dot.
void SetJsonFormat(const std::string& commandWords) {
    // Every write is one output, which names its target ("write": "offset").
    const std::string words = commandWords.rfind("write ", 0) == 0 ? "write" : commandWords;
    std::string format = "ktr5160-cli";
    if (!words.empty()) format += ".";
    for (char c : words) format += c == ' ' ? '-' : c;
    g_jsonFormat = format;
}

const char* StateWord(ktr::ValueState state) {
    switch (state) {
        case ktr::ValueState::Good:
            return "good";
        case ktr::ValueState::ErrorMarker:
            return "error";
        case ktr::ValueState::NotSupported:
            return "not_supported";
        case ktr::ValueState::Missing:
            return "missing";
        case ktr::ValueState::OverRange:
            return "over_range";
        case ktr::ValueState::NotInList:
            return "not_in_list";
    }
    return "missing";
}

// Several outcomes share a word: a cancelled exchange and a lost line both read as no_reply, and
// NotKept as mismatch. The JSON alone cannot tell them apart.
const char* OutcomeWord(ktr::Outcome outcome) {
    switch (outcome) {
        case ktr::Outcome::Good:
            return "good";
        case ktr::Outcome::NoReply:
        case ktr::Outcome::Cancelled:
        case ktr::Outcome::LineLost:
            return "no_reply";
        case ktr::Outcome::BadFrame:
            return "bad_frame";
        case ktr::Outcome::Exception:
            return "exception";
        case ktr::Outcome::Mismatch:
        case ktr::Outcome::NotKept:
            return "mismatch";
    }
    return "no_reply";
}

// The number wins over the text, so the text is used only for a good value without a number, such
// as a parity word.
QJsonValue JsonOf(const ktr::Value& v) {
    if (!v.present || v.reading.state != ktr::ValueState::Good) return QJsonValue(QJsonValue::Null);
    if (v.number) return QJsonValue(*v.number);
    return QJsonValue(QString::fromStdString(v.text));
}

QJsonObject ChannelJson(int channel, const ktr::Reading& reading) {
    return QJsonObject{{"channel", channel},
                       {"value", reading.Good() ? QJsonValue(reading.value) : QJsonValue(QJsonValue::Null)},
                       {"state", StateWord(reading.state)}};
}

QJsonArray ChannelsJson(const std::vector<ktr::Value>& values) {
    QJsonArray a;
    for (const auto& v : values) {
        // ChannelJson sees only the reading. The value is then replaced by JsonOf, which also
        // knows list words and absent values, and an absent value's state is forced to missing
        // whatever its reading says.
        QJsonObject o = ChannelJson(v.reading.channel, v.reading);
        o.insert("value", JsonOf(v));
        if (!v.present) o.insert("state", StateWord(ktr::ValueState::Missing));
        a.append(o);
    }
    return a;
}

void InsertValues(QJsonObject& o, const std::string& key, const std::vector<ktr::Value>& values,
                  bool perChannel) {
    const QString name = QString::fromStdString(key);
    if (perChannel) {
        o.insert(name, ChannelsJson(values));
        return;
    }
    // An empty list is treated as one default-constructed value, so front() is not called on an
    // empty vector.
    const ktr::Value none;
    const ktr::Value& v = values.empty() ? none : values.front();
    o.insert(name, JsonOf(v));
    const ktr::ValueState state = v.present ? v.reading.state : ktr::ValueState::Missing;
    // The state key is written only for a value that is not good, so its absence means good. An
    // absent baud gives "baud": null and "baud_state": "missing".
    if (state != ktr::ValueState::Good) o.insert(name + QLatin1String("_state"), StateWord(state));
}

// A JSON number here is a double, which holds whole numbers exactly up to 2^53, about 9.007e15.
// Fifteen digits stay below that; a longer ID could be rounded, so it stays text. The digit check
// also keeps std::stoll from throwing.
QJsonValue IdJson(const std::string& hardwareId) {
    if (hardwareId.empty() || hardwareId.size() > 15 ||
        hardwareId.find_first_not_of("0123456789") != std::string::npos)
        return QString::fromStdString(hardwareId);
    return static_cast<double>(std::stoll(hardwareId));
}

QJsonObject MeasurementRowJson(const ktr::MeasurementRow& row) {
    // A disconnected row keeps its full set of channels, numbered from 1, but each shows a default
    // reading instead of what the row holds.
    auto channels = [&](const ktr::ChannelReadings& readings) {
        QJsonArray a;
        for (std::size_t k = 0; k < readings.size(); ++k)
            a.append(ChannelJson(static_cast<int>(k) + 1, row.disconnected ? ktr::Reading{} : readings[k]));
        return a;
    };
    return QJsonObject{{"time", QString::fromStdString(row.time)},
                       {"station", row.station},
                       {"temperatures", channels(row.temperatures)},
                       {"resistances", channels(row.resistances)},
                       {"outcome", row.disconnected ? "disconnected" : OutcomeWord(row.outcome)}};
}

// The unit follows only a numeric value, so a list word stands alone. A present value that is not
// good still shows its own text.
std::string TextOf(const ktr::Value& v, const std::string& unit) {
    if (!v.present) return "-";
    if (!v.number || unit.empty()) return v.text;
    return v.text + " " + unit;
}

namespace {

// A heading set by the caller wins; otherwise the key is used with blanks for underscores, so
// b_values becomes "b values", followed by the unit if there is one.
std::string Heading(const ReadBlock& b) {
    if (!b.heading.empty()) return b.heading;
    const std::string unit = ktr::UnitOf(b.quantity);
    std::string name = KeyOf(b.quantity);
    for (char& c : name)
        if (c == '_') c = ' ';
    return unit.empty() ? name : name + " " + unit;
}

// Display width: every UTF-8 lead byte counts one column, a CJK character two.
std::size_t Width(const std::string& s) {
    std::size_t w = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes of the form 10xxxxxx continue a character whose lead byte has already been
        // counted.
        if ((c & 0xC0) == 0x80) continue;
        // Lead bytes from 0xE3 up begin U+3000 and above, where the CJK characters lie. "错误" is
        // six bytes but counts four columns, while "°C" is three bytes and counts two.
        w += c >= 0xE3 ? 2 : 1;
    }
    return w;
}

// Pads by display width, as byte counts would misalign cells with ° or CJK text. A text already
// too wide is returned whole; the comparison keeps the unsigned subtraction from wrapping.
std::string Pad(const std::string& s, std::size_t width) {
    const std::size_t w = Width(s);
    return s + std::string(w < width ? width - w : 0, ' ');
}

}  // namespace

// The first pass finds the widths, the second writes. Rows may differ in length, so the width list
// grows to the longest.
std::string Columns(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        // Each cell but the row's last is padded to its column plus two blanks, so "channel" alone
        // makes a column of 9; the last stays unpadded to avoid trailing blanks.
        for (std::size_t c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? Pad(row[c], widths[c] + 2) : row[c];
        out += line + "\n";
    }
    return out;
}

std::string Table(const std::vector<ReadBlock>& blocks) {
    std::string out;
    std::vector<const ReadBlock*> channels;
    for (const auto& b : blocks)
        if (ktr::PerChannel(b.quantity)) channels.push_back(&b);
    if (!channels.empty()) {
        std::vector<std::vector<std::string>> rows;
        rows.push_back({"channel"});
        for (const auto* b : channels) rows[0].push_back(Heading(*b));
        // The first block sets the number of rows and their labels; a later block that is shorter
        // shows "-" in the rows it lacks.
        for (std::size_t i = 0; i < channels.front()->values.size(); ++i) {
            std::vector<std::string> row{channels.front()->values[i].label};
            for (const auto* b : channels)
                row.push_back(i < b->values.size() ? TextOf(b->values[i], "") : "-");
            rows.push_back(row);
        }
        out += Columns(rows);
    }
    for (const auto& b : blocks) {
        if (ktr::PerChannel(b.quantity)) continue;
        std::string name = KeyOf(b.quantity);
        for (char& c : name)
            if (c == '_') c = ' ';
        // "module temperature:" takes 19 of the 20 columns, which leaves one blank; a label of 20
        // or more would touch its value.
        out += Pad(name + ":", 20) +
               (b.values.empty() ? "-" : TextOf(b.values.front(), ktr::UnitOf(b.quantity))) + "\n";
    }
    return out;
}

std::string ExceptionNameOf(int code) {
    switch (code) {
        case 0x01:
            return "illegal function";
        case 0x02:
            return "illegal data address";
        case 0x03:
            return "illegal data value";
        case 0x04:
            return "server device failure";
        case 0x05:
            return "acknowledge";
        case 0x06:
            return "server device busy";
        case 0x08:
            return "memory parity error";
        case 0x0A:
            return "gateway path unavailable";
        case 0x0B:
            return "gateway target device failed to respond";
        default:
            return "";
    }
}

void PrintJson(const QJsonObject& object) {
    const QByteArray text = QJsonDocument(Stamped(object)).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

QJsonObject ErrorJson(const Failure& failure) {
    return QJsonObject{{"kind", QString::fromStdString(failure.kind)},
                       {"message", QString::fromStdString(failure.message)},
                       {"exit", failure.exitCode}};
}

// Returns the failure's exit code, so a command can end with return Report(...). The message goes
// to standard error with or without JSON, which keeps standard output parseable.
int Report(const Failure& failure, bool json) {
    std::cerr << "ktr5160-cli: " << failure.message << std::endl;
    if (json) {
        const QByteArray text =
            QJsonDocument(Stamped(QJsonObject{{"error", ErrorJson(failure)}}, kErrorFormat)).toJson();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        std::fflush(stdout);
    }
    return failure.exitCode;
}

// Only builds the line; writing and flushing are the caller's. Compact output has no line breaks
// of its own, so one object stays one line.
std::string JsonLine(const QJsonObject& object) {
    return QJsonDocument(Stamped(object)).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

// Differs from Report in the compact form: an indented error would break a reader that takes one
// object per line.
int ReportLine(const Failure& failure, bool json) {
    std::cerr << "ktr5160-cli: " << failure.message << std::endl;
    if (json) {
        const std::string line =
            QJsonDocument(Stamped(QJsonObject{{"error", ErrorJson(failure)}}, kErrorFormat))
                .toJson(QJsonDocument::Compact)
                .toStdString() +
            "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    return failure.exitCode;
}

}  // namespace cli
