// Staff login: a staff member names the account by e-mail address and
// Google sign-in identifier and gets back its record with a fresh access
// token, which is stored in the staff row for the clock-in to match.
//
// Before anything else the login needs the key file named by the setting
// `privatekey` (read afresh at every login): its first well-formed PEM block
// must be labelled "RSA PRIVATE KEY"; the key inside is never used. Then a
// token is issued, stored with the logged-in mark by an update of every
// active staff row with that e-mail address and identifier, and the row is
// read back joined with its company (both active). The update's statement
// is logged before it is sent, the read-back's after.
//
// Failures: "INTERNAL_SERVER_ERROR" for the key file (after "read key file:
// %s", "bad key data: %s" or "unknown key type %q, want %q"),
// "GENERATE_TOKEN_FAILED" (nothing logged, nothing changed),
// "UPDATE_TOKEN_FAILED" (the database's own error is not passed on), and
// the read-back's own error ("sql: no rows in result set", a scan error for
// a NULL in a required column) after "Error m_staff select: %v" and the
// statement. A read-back failure leaves the update done.
//
// Thread safety: holds no state; any number of logins may run at once. It
// blocks on the disk and the database, so it belongs on worker threads.
#ifndef ABSENSI_STAFF_STAFF_H_
#define ABSENSI_STAFF_STAFF_H_

#include <string>

#include "graph/model/models.h"
#include "util/result.h"

namespace staff {

// The receiver of the login: the resolver makes a fresh, empty one for
// every call, and the login never reads or writes it.
struct Staff : graph::model::Staff {
  util::Result<graph::model::Staff> LoginAttendance(
      const std::string& email, const std::string& id_google_sign_in) const;
};

}  // namespace staff

#endif  // ABSENSI_STAFF_STAFF_H_
