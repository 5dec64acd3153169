/*
 * Reads a lab profile from JSON, driven by one table that gives each key, the member it fills and
 * whether it must be there. ReadLabProfile loads the file and puts its path before any parsing
 * error from LabProfileFromJson. The caller's profile is assigned only once all checks have
 * passed.
 */
#include "records/lab_profile.h"

#include <QFile>
#include <QJsonObject>

#include "records/strict_json.h"

namespace records {

namespace {

// member points to a QString of LabProfile, so lab.*f.member is the field the row names; a new
// text needs a member there and a row here.
struct Field {
    const char* key;
    QString LabProfile::*member;
    bool needed;
};
// The address is required as well as the name.
const Field kFields[] = {
    {"name", &LabProfile::name, true},
    {"name_en", &LabProfile::nameEn, false},
    {"address", &LabProfile::address, true},
    {"address_en", &LabProfile::addressEn, false},
    {"accreditation", &LabProfile::accreditation, false},
    {"phone", &LabProfile::phone, false},
    {"traceability", &LabProfile::traceability, false},
    {"traceability_en", &LabProfile::traceabilityEn, false},
};

}  // namespace

Status LabProfileFromJson(const QByteArray& json, LabProfile& out) {
    std::string error;
    const std::optional<QJsonDocument> doc = StrictJsonDocument(json, error);
    if (!doc)
        return Status::Fail(Problem::BadFile, QStringLiteral("not JSON: ") + QString::fromStdString(error));
    if (!doc->isObject())
        return Status::Fail(Problem::BadFile, QStringLiteral("a lab profile is a JSON object"));
    const QJsonObject o = doc->object();
    // Unknown keys are refused before any field is read; otherwise a misspelt optional key would
    // be dropped without a word.
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool known = false;
        for (const Field& f : kFields) known = known || it.key() == QLatin1String(f.key);
        if (!known)
            return Status::Fail(Problem::BadFile, QStringLiteral("unknown field \"%1\"").arg(it.key()));
    }
    LabProfile lab;
    for (const Field& f : kFields) {
        const QJsonValue v = o.value(QLatin1String(f.key));
        // Undefined means the key is absent. A JSON null is not undefined, so "phone": null fails
        // the text test below.
        if (v.isUndefined()) {
            if (f.needed)
                return Status::Fail(Problem::BadFile,
                                    QStringLiteral("\"%1\" is missing").arg(QLatin1String(f.key)));
            continue;
        }
        if (!v.isString())
            return Status::Fail(Problem::BadFile,
                                QStringLiteral("%1: expected a text").arg(QLatin1String(f.key)));
        // Trimmed before the empty test, so a name of blanks is refused; an optional text may be
        // empty.
        lab.*f.member = v.toString().trimmed();
        if (f.needed && (lab.*f.member).isEmpty())
            return Status::Fail(Problem::BadFile, QStringLiteral("%1: is empty").arg(QLatin1String(f.key)));
    }
    out = lab;
    return Status::Done();
}

Status ReadLabProfile(const QString& path, LabProfile& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const Status read = LabProfileFromJson(file.readAll(), out);
    if (!read) return Status::Fail(read.problem, path + QStringLiteral(": ") + read.message);
    return read;
}

}  // namespace records
