#include <cstdint>
#include <string>
#include <string_view>

#include "database/database.h"
#include "logging/logger.h"
#include "transabsensi/transabsensi.h"
#include "util/number_format.h"

namespace transabsensi {
namespace {

// The texts are part of the statement log that operators read.
constexpr std::string_view kSelectCompany =
    "SELECT\n\tM_CompanyLatitude,\n\tM_CompanyLongitude,\n\t"
    "M_CompanyMaxDistance\n\tFROM m_company\n\tWHERE M_CompanyIsActive = "
    "'Y'\n\tAND M_CompanyID = ?";
constexpr std::string_view kSelectDistance = "SELECT distance_v2(?, ?, ?, ?)";
constexpr std::string_view kSelectRangeStatus =
    "SELECT IF(distance_v2(?, ?, ?, ?) < ?, 'range', 'not range') AS "
    "distance_status";

// Runs one statement of the check, logs it once sent, and reads its first
// row into `targets`. A failure is logged as `failure_format` with the
// error, followed by the statement.
template <typename... Targets>
util::Status RunStep(std::string_view sql,
                     std::initializer_list<database::Param> params,
                     std::string_view failure_format, Targets*... targets) {
  util::Result<database::Rows> rows = database::Handle().Query(sql, params);
  database::LogSQL(sql);
  util::Status read = rows.ok() ? database::Scan(*rows, targets...)
                                : util::Status(std::move(rows).error());
  if (!read.ok()) {
    logging::Printf(failure_format, read.error());
    logging::Printf("Executing query: %s\n", sql);
  }
  return read;
}

}  // namespace

util::Result<graph::model::TransAbsensiCheckDistanceResponse>
TransAbsensiCheckDistanceResponse::CheckDistance(
    const std::string& /*staff_id*/, const std::string& company_id,
    const std::string& current_latitude,
    const std::string& current_longitude) const {
  std::string company_latitude;
  std::string company_longitude;
  int64_t max_distance = 0;
  util::Status step = RunStep(
      kSelectCompany, {company_id}, "Error m_company select max distance: %v",
      &company_latitude, &company_longitude, &max_distance);
  if (!step.ok()) return std::move(step).error();

  double current_distance = 0;
  step = RunStep(kSelectDistance,
                 {current_latitude, current_longitude, company_latitude,
                  company_longitude},
                 "Error distance_v2 select current distance: %v",
                 &current_distance);
  if (!step.ok()) return std::move(step).error();

  std::string range_status;
  step = RunStep(kSelectRangeStatus,
                 {current_latitude, current_longitude, company_latitude,
                  company_longitude, max_distance},
                 "Error distance_v2 select distance status: %v", &range_status);
  if (!step.ok()) return std::move(step).error();

  const std::string max = std::to_string(max_distance);
  const std::string current = util::FormatShortestFixed(current_distance);
  graph::model::TransAbsensiCheckDistanceResponse answer;
  answer.Status = "OK";
  // The database decides: only "range" (strictly below the maximum) spares
  // the selfie.
  if (range_status == "range") {
    answer.Message = "Masih dalam jarak absensi";
    answer.Selfie = "FALSE";
  } else {
    answer.Message = "Max Distance : " + max +
                     " meter. Current Distance: " + current +
                     ". Jauh dari area absensi, perlu foto selfie";
    answer.Selfie = "TRUE";
  }
  answer.MaxDistance = max;
  answer.CurrentDistance = current;
  answer.Unit = "m";
  return answer;
}

}  // namespace transabsensi
