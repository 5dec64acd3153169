// The lab's rule for the reference a new session names, the one both the window and cal start follow:
// a registered reference brings its uncertainty and k (unless they were given), its due date and its
// certificate; one past its due date is refused unless the technician takes it on their word, which the
// session keeps (the certificate prints it); one not registered is taken as given, and the certificate
// says that it is not registered.
#pragma once

#include <QDate>

#include "calibration/calibration.h"
#include "records/status.h"
#include "records/store.h"

namespace records {

// How the reference stands in the register.
enum class ReferenceStanding {
    NotRegistered,   // taken as given
    Registered,      // within its due date
    Overdue,         // past its due date, used on the technician's word
    OverdueRefused,  // past its due date and not allowed: no session is to be made
};

struct ReferenceChoice {
    bool uncertaintyGiven = false;  // the setup's uncertainty was entered: it stands over the register's
    bool kGiven = false;            // the same for its coverage factor
    bool allowOverdue = false;      // the technician takes a reference past its due date
    QDate today;                    // invalid: today's date
};

// Looks up setup.referenceId and fills the setup's reference from the register; on OverdueRefused the
// setup is left as it was. `found` (may be null) gets the register's row when there is one. Fails only
// when the register cannot be read, and then changes nothing.
Status TakeRegisteredReference(Store& store, const ReferenceChoice& choice, cal::Setup& setup,
                               ReferenceStanding& standing, RegisteredReference* found = nullptr);

}  // namespace records
