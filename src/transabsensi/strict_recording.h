// The checks a clock-in or clock-out passes under the setting
// `strictRecording`, before anything is written: the server then trusts the
// phone with neither the token's age, nor the company, nor the position.
//
//   1. The token verifies as an access token (signature and expiry, as
//      request authentication verifies a bearer token).
//   2. The active staff member whose stored token it is and whose id was
//      sent is found, as without the setting; the token's identity claims
//      (e-mail address and Google sign-in id) must be that row's, compared
//      as the login compared them, by the database.
//   3. The company sent is the staff member's own (`M_StaffM_CompanyID`)
//      and is active.
//   4. The distance check's statements run for the position sent and that
//      company; outside the permitted distance a photograph is required
//      whatever `isSelfie` says.
//
// A check that fails refuses the recording: status "ERR", a message
// "ERROR : " and the reason, no error, one log line. The row then stores
// the server's distance, not the client's.
//
// Thread safety: stateless; any number may run at once, from any thread.
#ifndef ABSENSI_TRANSABSENSI_STRICT_RECORDING_H_
#define ABSENSI_TRANSABSENSI_STRICT_RECORDING_H_

#include <string>
#include <string_view>
#include <variant>

#include "config/config.h"
#include "transabsensi/transabsensi.h"

namespace transabsensi {

// Whether the setting is on in `settings` (config::Data() at the moment of
// the recording): the YAML boolean true, or a text (the environment's
// `STRICTRECORDING` included) that reads "true" or "1" in any case.
// Anything else, a missing key or no settings included, is off.
bool StrictRecordingOn(const config::Reader* settings);

// The reasons of a refusal, as the answer's message carries them after
// "ERROR : ". Out of range, the message is the distance check's own.
inline constexpr std::string_view kTokenExpired =
    "Token sudah kedaluwarsa, silahkan login ulang";
inline constexpr std::string_view kTokenInvalid =
    "Token tidak valid, silahkan login ulang";
inline constexpr std::string_view kTokenOfAnotherStaff =
    "Token bukan milik staff ini, silahkan login ulang";
inline constexpr std::string_view kAnotherCompany =
    "Perusahaan bukan perusahaan staff ini";
inline constexpr std::string_view kCompanyInactive = "Perusahaan tidak aktif";

// What the recording goes on with once every check has passed.
struct StrictApproval {
  std::string nip;       // lower-cased by the database, as without the setting
  std::string distance;  // the server's, as the distance check writes it
  bool photo_required = false;  // outside the permitted distance
};

struct StrictRequest {
  std::string_view recording;  // "clock-in" or "clock-out", for the log
  const std::string& staff_id;
  const std::string& company_id;
  const std::string& latitude;
  const std::string& longitude;
  const std::string& selfie_photo;
  const std::string& token;
};

// Runs the checks. Either the approval, or the outcome to answer at once: a
// refusal, or the failure of the staff lookup (as without the setting) or of
// a statement.
std::variant<StrictApproval, RecordingOutcome> CheckStrictly(
    const StrictRequest& request);

}  // namespace transabsensi

#endif  // ABSENSI_TRANSABSENSI_STRICT_RECORDING_H_
