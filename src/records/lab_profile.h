// The calibration laboratory a certificate is issued by: its name and address, and what it states of
// itself, from a small JSON file the lab keeps (cal report --lab FILE, and the window's settings).
#pragma once

#include <QString>

#include "records/status.h"

namespace records {

// Each text in Chinese and, for the English certificate, in English (the Chinese one stands in when no
// English is given, and is said to be missing).
struct LabProfile {
    QString name, nameEn;
    QString address, addressEn;
    QString accreditation;  // e.g. "CNAS L1234"; empty when the lab states none
    QString phone;
    // How the lab's references are traceable, printed beside each reference.
    QString traceability, traceabilityEn;
};

// {"name": "...", "address": "...", and optionally "name_en", "address_en", "accreditation", "phone",
// "traceability", "traceability_en"}: every value a text, no other key. A name is needed.
Status LabProfileFromJson(const QByteArray& json, LabProfile& out);
Status ReadLabProfile(const QString& path, LabProfile& out);

}  // namespace records
