/*
 * Builds the broker-side text of the service: topic names from a port, parsed write commands from
 * incoming topics, and JSON payloads for readings and write results. The functions share no state
 * and return their results by value. ValidPrefix and ParseSetTopic report refusals through an
 * error string. ReadingJson relies on ChannelState for each channel and on the session's ViewOf
 * for the outcome's wording, so readings and command-line failures use the same terms.
 */
#include "cli/serve_topics.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "cli/line.h"
#include "cli/session.h"
#include "transmitter/number_text.h"

namespace cli {

namespace {

// Control characters below 0x20 are replaced too. The cast to unsigned char keeps UTF-8 bytes from
// 0x80 up, which a signed char would see as negative, from being replaced.
std::string TopicSafe(std::string text) {
    for (char& c : text)
        if (c == '+' || c == '#' || c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return text;
}

// Gives 1 to kChannels, or 0 for anything else, which ParseSetTopic takes as failure. Letters
// match in either case, so "ch3" gives 3. The single-digit test holds only while kChannels is at
// most 9.
int ChannelOf(const std::string& text) {
    if (text.size() != 3 || (text[0] != 'C' && text[0] != 'c') || (text[1] != 'H' && text[1] != 'h') ||
        text[2] < '1' || text[2] > static_cast<char>('0' + ktr::reg::kChannels))
        return 0;
    return text[2] - '0';
}

}  // namespace

std::string DefaultPrefix(const std::string& port) {
    std::string error;
    // A port that does not parse keeps its whole text as the name; the parse error is dropped
    // because a default is still needed.
    const auto target = ParsePortTarget(port, error);
    std::string name = port;
    if (target && target->kind == PortTarget::Kind::Com) name = "COM" + std::to_string(target->com);
    if (target && target->kind == PortTarget::Kind::Path) {
        // Only the part after the last slash is kept: "/dev/ttyUSB0" gives "ktr5160/ttyUSB0". A
        // path that ends in a slash stays whole, and TopicSafe turns its slashes into underscores.
        const auto slash = port.find_last_of('/');
        if (slash != std::string::npos && slash + 1 < port.size()) name = port.substr(slash + 1);
    }
    if (target && target->kind == PortTarget::Kind::Tcp)
        name = target->host.toStdString() + "_" + std::to_string(target->tcpPort);
    return "ktr5160/" + TopicSafe(name);
}

bool ValidPrefix(const std::string& prefix, std::string& error) {
    if (prefix.empty() || prefix.find_first_of("+#") != std::string::npos || prefix.front() == '/' ||
        prefix.back() == '/' || prefix.find("//") != std::string::npos) {
        error =
            "--topic '" + prefix + "': a topic prefix has no '+' or '#' and no empty level (ktr5160/line1)";
        return false;
    }
    return true;
}

SetCommand ParseSetTopic(const ServeTopics& topics, const std::string& topic) {
    SetCommand c;
    const std::string head = topics.prefix + "/";
    // rfind from position 0 tests only the start of the topic; the slash in head keeps "line10"
    // from matching the prefix "line1".
    if (topic.rfind(head, 0) != 0) {
        c.error = "not a topic of this service";
        return c;
    }
    // ADDR/set/KIND/CHn
    std::string rest = topic.substr(head.size());
    std::vector<std::string> levels;
    // Splits at each slash and keeps empty levels: "7/set/b/CH3" gives four levels. At least one
    // level is pushed even for an empty rest, so front() below has an element.
    for (std::size_t at = 0;;) {
        const auto slash = rest.find('/', at);
        levels.push_back(rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    const std::string& a = levels.front();
    // At most three digits and nothing else, so stoi can neither throw nor overflow.
    if (a.empty() || a.size() > 3 || a.find_first_not_of("0123456789") != std::string::npos) {
        c.error = "no station address in the topic";
        return c;
    }
    // Set before the remaining checks, so an error further down still carries the station it was
    // meant for.
    c.address = std::stoi(a);
    if (levels.size() != 4 || levels[1] != "set" || (levels[2] != "offset" && levels[2] != "b") ||
        !(c.channel = ChannelOf(levels[3]))) {
        c.error =
            "no such write: give set/offset/CHn or set/b/CHn, n 1 to " + std::to_string(ktr::reg::kChannels);
        return c;
    }
    const bool offset = levels[2] == "offset";
    c.target = offset ? ktr::WriteTarget::Offset : ktr::WriteTarget::BValue;
    c.label = std::string(offset ? "offset" : "B value") + " CH" + std::to_string(c.channel);
    return c;
}

std::string ChannelState(const ktr::Reading& temperature, const ktr::Reading& resistance) {
    const bool marker = temperature.state == ktr::ValueState::ErrorMarker;
    const bool over = resistance.state == ktr::ValueState::OverRange;
    // Both signs together must be tested before each one alone, or "open" would never be returned.
    if (marker && over) return "open";
    if (marker) return "error";
    if (over) return "over range";
    return "";
}

QByteArray ReadingJson(const ktr::MeasurementRow& row, long long seq, int id) {
    QJsonObject temperature, resistance, state;
    // Both arrays are indexed by the temperatures' size, so a row needs as many resistances as
    // temperatures.
    for (std::size_t k = 0; k < row.temperatures.size(); ++k) {
        const QString ch = QStringLiteral("CH%1").arg(k + 1);
        const ktr::Reading& t = row.temperatures[k];
        const ktr::Reading& r = row.resistances[k];
        temperature.insert(ch, t.Good() ? QJsonValue(t.value) : QJsonValue(QJsonValue::Null));
        resistance.insert(ch, r.Good() ? QJsonValue(r.value) : QJsonValue(QJsonValue::Null));
        const std::string s = ChannelState(t, r);
        if (!s.empty()) state.insert(ch, QString::fromStdString(s));
    }
    // JSON numbers are doubles, so seq stays exact up to 2^53.
    const QJsonObject o{{"seq", static_cast<double>(seq)},
                        {"time", QString::fromStdString(row.time)},
                        {"station", row.station},
                        {"id", id >= 0 ? QJsonValue(id) : QJsonValue(QJsonValue::Null)},
                        {"temperature", temperature},
                        {"resistance", resistance},
                        {"state", state},
                        {"outcome", QString::fromUtf8(ViewOf(row.outcome).kind)}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray ResultJson(bool ok, const std::string& message, const std::string& label,
                      const std::string& payload) {
    // A payload of "1.5" is returned as a number, one that does not parse as a string, so the
    // sender sees what was refused.
    const auto number = ktr::ParseDecimalText(payload);
    const QJsonObject o{
        {"ok", ok},
        {"message", QString::fromStdString(message)},
        {"register", QString::fromStdString(label)},
        {"value", number ? QJsonValue(*number) : QJsonValue(QString::fromStdString(payload))}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace cli
