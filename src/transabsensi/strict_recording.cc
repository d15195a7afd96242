#include "transabsensi/strict_recording.h"

#include <string>
#include <string_view>
#include <utility>

#include "config/config.h"
#include "jwt/jwt.h"
#include "logging/logger.h"
#include "transabsensi/distance.h"
#include "transabsensi/staff_lookup.h"
#include "util/ascii.h"

namespace transabsensi {
namespace {

// The lookup of a recording, which also has the database compare the
// token's identity claims with the row, as the login compared them, and the
// company sent with the staff member's own. The text is part of the
// statement log that operators read.
constexpr std::string_view kSelectStaffForStrictRecording =
    "SELECT\n\tM_StaffToken,\n\tLOWER(M_StaffNIP) AS M_StaffNIP,\n\t"
    "IF(M_StaffEmail = ? AND M_StaffIDGoogleSignIn = ?, 'Y', 'N') AS "
    "M_StaffTokenIsOwn,\n\tIF(M_StaffM_CompanyID = ?, 'Y', 'N') AS "
    "M_StaffCompanyIsOwn\n\tFROM m_staff\n\tWHERE M_StaffIsActive = 'Y'\n\t"
    "AND M_StaffToken = ?\n\tAND M_StaffID = ?";

constexpr std::string_view kNoRows = "sql: no rows in result set";

// The answer to a refused recording, after its one log line.
RecordingOutcome Refuse(const StrictRequest& request, std::string_view reason) {
  logging::Printf("strictRecording: %s of staff %q at company %q refused: %s",
                  request.recording, request.staff_id, request.company_id,
                  reason);
  graph::model::TransAbsensiResponse record;
  record.Status = "ERR";
  record.Message = "ERROR : " + std::string(reason);
  return {std::move(record), std::nullopt};
}

}  // namespace

bool StrictRecordingOn(const config::Reader* settings) {
  if (settings == nullptr) return false;
  const std::string value =
      util::AsciiToLower(settings->Get("strictRecording"));
  return value == "true" || value == "1";
}

std::variant<StrictApproval, RecordingOutcome> CheckStrictly(
    const StrictRequest& request) {
  // The verifier logs why a token fails, as for a bearer token.
  util::Result<jwt::TokenIdentity> identity = jwt::ParseToken(request.token);
  if (!identity.ok()) {
    return Refuse(request, identity.error().message == "TOKEN_EXPIRED"
                               ? kTokenExpired
                               : kTokenInvalid);
  }

  std::string found_token;
  StrictApproval approval;
  std::string token_is_own;
  std::string company_is_own;
  util::Status found =
      LookUpStaff(kSelectStaffForStrictRecording,
                  {identity->email, identity->id_google_sign_in,
                   request.company_id, request.token, request.staff_id},
                  request.token, &found_token, &approval.nip, &token_is_own,
                  &company_is_own);
  if (!found.ok())
    return RecordingOutcome{std::nullopt, std::move(found).error()};
  if (token_is_own != "Y") return Refuse(request, kTokenOfAnotherStaff);
  if (company_is_own != "Y") return Refuse(request, kAnotherCompany);

  util::Result<Distance> measured =
      MeasureDistance(request.company_id, request.latitude, request.longitude,
                      StepFailures::kSilent);
  if (!measured.ok()) {
    if (measured.error().message == kNoRows) {
      return Refuse(request, kCompanyInactive);
    }
    logging::Printf("Error strictRecording distance check: %v",
                    measured.error());
    return RecordingOutcome{std::nullopt, std::move(measured).error()};
  }
  approval.distance = DistanceText(measured->current_distance);
  approval.photo_required = !measured->in_range;
  if (approval.photo_required && request.selfie_photo.empty()) {
    return Refuse(request, OutOfRangeMessage(*measured));
  }
  return approval;
}

}  // namespace transabsensi
