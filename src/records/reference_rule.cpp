/*
 * Looks up the setup's reference in the store and copies its data into the setup if it may be
 * used; a missing or refused reference still returns Done, so the caller must read standing too.
 */
#include "records/reference_rule.h"

namespace records {

Status TakeRegisteredReference(Store& store, const ReferenceChoice& choice, cal::Setup& setup,
                               ReferenceStanding& standing, RegisteredReference* found) {
    RegisteredReference r;
    bool registered = false;
    if (const Status read = store.FindReference(QString::fromStdString(setup.referenceId), r, registered);
        !read)
        return read;
    if (found) *found = r;
    if (!registered) {
        standing = ReferenceStanding::NotRegistered;
        return Status::Done();
    }
    const QDate today = choice.today.isValid() ? choice.today : QDate::currentDate();
    // Strictly before today: a reference due today still counts as in date.
    const bool overdue = QDate::fromString(r.due, Qt::ISODate) < today;
    if (overdue && !choice.allowOverdue) {
        standing = ReferenceStanding::OverdueRefused;
        return Status::Done();
    }
    // Reached only for a usable reference; the returns above leave setup unchanged.
    setup.referenceRegistered = true;
    setup.referenceDue = r.due.toStdString();
    setup.referenceCertificate = r.certificate.toStdString();
    // Values given by the caller win over the registered ones.
    if (!choice.uncertaintyGiven) setup.uncertaintyC = r.uncertaintyC;
    if (!choice.kGiven) setup.referenceK = r.k;
    setup.referenceOverdue = overdue;
    standing = overdue ? ReferenceStanding::Overdue : ReferenceStanding::Registered;
    return Status::Done();
}

}  // namespace records
