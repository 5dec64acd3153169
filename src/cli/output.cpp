#include "cli/output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <iostream>

namespace cli {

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

QJsonValue JsonOf(const ktr::Value& v) {
    if (!v.present || v.errorMarker) return QJsonValue(QJsonValue::Null);
    if (v.number) return QJsonValue(*v.number);
    return QJsonValue(QString::fromStdString(v.text));
}

QJsonValue JsonOf(const std::vector<ktr::Value>& values, bool perChannel) {
    if (!perChannel) return values.empty() ? QJsonValue(QJsonValue::Null) : JsonOf(values.front());
    QJsonObject o;
    for (const auto& v : values) o.insert(QString::fromStdString(v.label), JsonOf(v));
    return o;
}

std::string TextOf(const ktr::Value& v, const std::string& unit) {
    if (!v.present) return "-";
    if (!v.number || unit.empty()) return v.text;
    return v.text + " " + unit;
}

namespace {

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
        if ((c & 0xC0) == 0x80) continue;
        w += c >= 0xE3 ? 2 : 1;
    }
    return w;
}

std::string Pad(const std::string& s, std::size_t width) {
    const std::size_t w = Width(s);
    return s + std::string(w < width ? width - w : 0, ' ');
}

}  // namespace

std::string Columns(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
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
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

QJsonObject ErrorJson(const Failure& failure) {
    return QJsonObject{{"kind", QString::fromStdString(failure.kind)},
                       {"message", QString::fromStdString(failure.message)},
                       {"exit", failure.exitCode}};
}

int Report(const Failure& failure, bool json) {
    std::cerr << "ktr5160-cli: " << failure.message << std::endl;
    if (json) PrintJson(QJsonObject{{"error", ErrorJson(failure)}});
    return failure.exitCode;
}

int ReportLine(const Failure& failure, bool json) {
    std::cerr << "ktr5160-cli: " << failure.message << std::endl;
    if (json) {
        const QByteArray line =
            QJsonDocument(QJsonObject{{"error", ErrorJson(failure)}}).toJson(QJsonDocument::Compact);
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return failure.exitCode;
}

}  // namespace cli
