// Attendance recording: the distance check that tells the phone whether a
// selfie is needed, and the clock-in and clock-out that store a recording
// (one row of t_transaction, and a JPEG file when a selfie comes with it).
//
// Every statement sent is written to the log through `database::LogSQL`
// (the insert excepted, which carries the photo's place), and every failure
// with a line of its own; those texts are read by operators and kept fixed.
//
// The operations belong to receiver records of the same shape as the API
// records they answer with; a resolver makes a fresh, empty receiver for
// every call, and the operations never read or write it. Every statement
// goes through `database::Handle()`; settings are read from `config::Data()`
// at the moment of use.
//
// Thread safety: the operations hold no state; any number may run at once,
// from any thread. They wait for the database and the disk: on a fiber
// (util/fiber.h) the fiber parks and the disk work goes to its pool;
// elsewhere the calling thread blocks, so never call them on an I/O thread
// outside a fiber.
#ifndef ABSENSI_TRANSABSENSI_TRANSABSENSI_H_
#define ABSENSI_TRANSABSENSI_TRANSABSENSI_H_

#include <optional>
#include <string>

#include "graph/model/models.h"
#include "util/result.h"

namespace transabsensi {

// The receiver of the distance check.
struct TransAbsensiCheckDistanceResponse
    : graph::model::TransAbsensiCheckDistanceResponse {
  // Asks the database for the distance between the phone and the office of
  // `company_id` and whether it is strictly below the company's maximum.
  // The coordinates are passed on as texts, unparsed; `staff_id` is not
  // used. Answers a record with every member present, or the error of the
  // first statement that failed ("sql: no rows in result set" for a company
  // that is missing or inactive); each failure is logged with its
  // statement, and no later statement is sent.
  util::Result<graph::model::TransAbsensiCheckDistanceResponse> CheckDistance(
      const std::string& staff_id, const std::string& company_id,
      const std::string& current_latitude,
      const std::string& current_longitude) const;
};

// What a clock-in or clock-out hands back: a record, an error, both (a
// refused insert answers "ERR" beside the error) or neither (an empty token
// that matched an empty stored one).
struct RecordingOutcome {
  std::optional<graph::model::TransAbsensiResponse> record;
  std::optional<util::Error> error;
};

// The receiver of the clock-in and clock-out.
struct TransAbsensiResponse : graph::model::TransAbsensiResponse {
  // Records an arrival (type "1") or a departure (type "2") of the active
  // staff member `staff_id` whose stored token is `token`: with `is_selfie`
  // exactly "TRUE", the base64 payload after the first comma of
  // `selfie_photo` is stored as a JPEG file below the `document` folder
  // (written whole or not at all; a later photo of the same name replaces
  // it whole), then one t_transaction row is inserted. The other texts are
  // stored as sent. With the setting `strictRecording` on, the token, the
  // company and the position are checked first, a photo is required out of
  // range, and the server's distance is stored (strict_recording.h).
  RecordingOutcome ClockInAbsensi(
      const std::string& staff_id, const std::string& company_id,
      const std::string& latitude, const std::string& longitude,
      const std::string& distance, const std::string& selfie_photo,
      const std::string& token, const std::string& is_selfie) const;
  RecordingOutcome ClockOutAbsensi(
      const std::string& staff_id, const std::string& company_id,
      const std::string& latitude, const std::string& longitude,
      const std::string& distance, const std::string& selfie_photo,
      const std::string& token, const std::string& is_selfie) const;
};

}  // namespace transabsensi

#endif  // ABSENSI_TRANSABSENSI_TRANSABSENSI_H_
