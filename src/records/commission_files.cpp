/*
 * Turns one commissioning into three forms: a JSON result, a CSV table with a row per unit, and a
 * CommissionRun. Each reads the same Commissioning through const access, so the forms agree as
 * long as it does not change between the calls. What the Commissioning is not asked for, such as
 * the checked flag, the times and the technician, comes from the caller.
 */
#include "records/commission_files.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QUuid>

#include "transmitter/measurement_csv.h"

namespace records {

using ktr::bus::Commissioning;
using ktr::bus::CommissionPlan;
using ktr::bus::UnitRecord;
using ktr::bus::UnitState;

// Any state but Done and Failed reads "pending", a newly added one included. The JSON, the CSV and
// the run's outcome share these words, so a changed word changes in all three.
const char* CommissionStateName(UnitState s) {
    return s == UnitState::Done ? "done" : s == UnitState::Failed ? "failed" : "pending";
}

// An unset option leaves its key out instead of writing null, so a reader must test for the key;
// "factory" and "stations" are always there.
QJsonObject CommissionPlanJson(const CommissionPlan& p) {
    QJsonArray stations;
    for (int a : p.stations) stations.append(a);
    QJsonObject o{{"factory", p.factoryAddress}, {"stations", stations}};
    if (p.baud) o.insert("baud", *p.baud);
    if (p.parity) o.insert("parity", QString::fromStdString(*p.parity));
    if (p.stopBits) o.insert("stop", *p.stopBits);
    if (!p.profile.empty()) o.insert("profile", QString::fromStdString(p.profile));
    return o;
}

namespace {

QJsonArray Strings(const std::vector<std::string>& texts) {
    QJsonArray a;
    for (const auto& t : texts) a.append(QString::fromStdString(t));
    return a;
}

}  // namespace

// Unlike the plan's options, a unit's missing id or found_at is written as null. An id of 0 is
// still written, because its presence is tested, while a foundAt of 0 means none.
QJsonObject CommissionResultJson(const Commissioning& c, bool checked) {
    QJsonArray units;
    for (const UnitRecord& r : c.Records())
        units.append(
            QJsonObject{{"address", r.address},
                        {"id", r.id ? QJsonValue(static_cast<int>(*r.id)) : QJsonValue(QJsonValue::Null)},
                        {"found_at", r.foundAt ? QJsonValue(r.foundAt) : QJsonValue(QJsonValue::Null)},
                        {"state", CommissionStateName(r.state)},
                        {"note", QString::fromStdString(r.note)}});
    // The file's own format; ktr5160-cli's output of the same stamps its own over it.
    return QJsonObject{{"format", "ktr5160-commission-result"},
                       {"version", 1},
                       {"plan", CommissionPlanJson(c.Plan())},
                       {"units", units},
                       {"warnings", Strings(c.WarningTexts())},
                       {"problems", Strings(c.ProblemTexts())},
                       {"checked", checked},
                       {"ok", c.Succeeded()}};
}

// Only the note goes through CsvField: the other fields are numbers or fixed words that need no
// quoting. A pending unit at address 5 with no id and foundAt 0 starts "5,,,pending,".
std::string CommissionResultCsv(const Commissioning& c) {
    std::string out = "address,id,found_at,state,note\r\n";
    for (const UnitRecord& r : c.Records())
        out += std::to_string(r.address) + "," + (r.id ? std::to_string(*r.id) : "") + "," +
               (r.foundAt ? std::to_string(r.foundAt) : "") + "," + CommissionStateName(r.state) + "," +
               ktr::CsvField(r.note) + "\r\n";
    return out;
}

CommissionRun CommissionRunOf(const Commissioning& c, bool checked, const CommissionContext& context) {
    const CommissionPlan& p = c.Plan();
    CommissionRun run;
    // Local start time plus eight hex digits of a random UUID, so runs begun in the same second
    // still differ. A second call for the same run gives another id.
    run.id = QStringLiteral("C-%1-%2").arg(
        QDateTime::fromMSecsSinceEpoch(context.startedMs).toString(QStringLiteral("yyyyMMdd-HHmmss")),
        QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    // A relative path is resolved against the working directory at the time of this call.
    run.planFile = context.planFile.isEmpty() ? QString() : QFileInfo(context.planFile).absoluteFilePath();
    run.factoryAddress = p.factoryAddress;
    // Here 0 stands for an unset option.
    run.baud = p.baud.value_or(0);
    if (p.parity) run.parity = QString::fromStdString(*p.parity);
    run.stopBits = p.stopBits.value_or(0);
    run.profile = QString::fromStdString(p.profile);
    run.stations = p.stations;
    run.technician = context.technician;
    run.startedMs = context.startedMs;
    run.finishedMs = context.finishedMs;
    run.checked = checked;
    run.ok = c.Succeeded();
    for (std::size_t i = 0; i < c.Records().size(); ++i) {
        const UnitRecord& r = c.Records()[i];
        CommissionedUnit& u = run.units.emplace_back();
        u.address = r.address;
        // idTexts pairs with Records() by index and may be shorter; a missing or empty text falls
        // back to the decimal id.
        const std::string idText = i < context.idTexts.size() ? context.idTexts[i] : std::string();
        if (r.id) u.hardwareId = QString::fromStdString(idText.empty() ? std::to_string(*r.id) : idText);
        u.foundAt = r.foundAt;
        // Only a finished unit gets the planned line settings; the others keep the defaults of
        // CommissionedUnit.
        if (r.state == UnitState::Done) {
            u.baud = context.plannedBaud;
            u.parity = context.plannedParity;
            u.stopBits = context.plannedStopBits;
        }
        u.outcome = QString::fromLatin1(CommissionStateName(r.state));
        u.note = QString::fromStdString(r.note);
    }
    for (const auto& w : c.WarningTexts()) run.warnings.push_back(QString::fromStdString(w));
    for (const auto& q : c.ProblemTexts()) run.problems.push_back(QString::fromStdString(q));
    return run;
}

}  // namespace records
