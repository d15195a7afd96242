// The distance check's three statements, shared by the distance check and
// by a recording under `strictRecording`: the office of an active company,
// the distance between it and the phone (`distance_v2`, in metres), and
// whether that distance is strictly below the company's maximum, as the
// database decides.
//
// Thread safety: stateless; any number may run at once, from any thread.
// Each statement waits for the database (a fiber parks).
#ifndef ABSENSI_TRANSABSENSI_DISTANCE_H_
#define ABSENSI_TRANSABSENSI_DISTANCE_H_

#include <cstdint>
#include <string>

#include "util/result.h"

namespace transabsensi {

struct Distance {
  int64_t max_distance = 0;     // metres, the company's maximum
  double current_distance = 0;  // metres
  bool in_range = false;        // strictly below the maximum
};

// How a failing statement is reported.
enum class StepFailures {
  kLogged,  // its failure line and the statement, as the distance check does
  kSilent,  // left to the caller
};

// Sends the statements for the phone at (`latitude`, `longitude`), passed
// on as texts, and the office of `company_id`; each is logged once sent.
// The error is that of the first statement that failed, "sql: no rows in
// result set" for a company that is missing or inactive; no later
// statement is sent.
util::Result<Distance> MeasureDistance(const std::string& company_id,
                                       const std::string& latitude,
                                       const std::string& longitude,
                                       StepFailures failures);

// The distance as the distance check writes it: the shortest digits that
// read back as the same number, without exponent (150.0 -> "150").
std::string DistanceText(double metres);

// The distance check's message for a phone out of range: "Max Distance :
// 100 meter. Current Distance: 150.25. Jauh dari area absensi, perlu foto
// selfie".
std::string OutOfRangeMessage(const Distance& measured);

}  // namespace transabsensi

#endif  // ABSENSI_TRANSABSENSI_DISTANCE_H_
