#include <cstdint>
#include <string>
#include <string_view>

#include "database/database.h"
#include "logging/logger.h"
#include "transabsensi/distance.h"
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
// row into `targets`. A failure is logged, when asked, as `failure_format`
// with the error, followed by the statement.
template <typename... Targets>
util::Status RunStep(std::string_view sql,
                     std::initializer_list<database::Param> params,
                     StepFailures failures, std::string_view failure_format,
                     Targets*... targets) {
  util::Result<database::Rows> rows = database::Handle().Query(sql, params);
  database::LogSQL(sql);
  util::Status read = rows.ok() ? database::Scan(*rows, targets...)
                                : util::Status(std::move(rows).error());
  if (!read.ok() && failures == StepFailures::kLogged) {
    logging::Printf(failure_format, read.error());
    logging::Printf("Executing query: %s\n", sql);
  }
  return read;
}

}  // namespace

util::Result<Distance> MeasureDistance(const std::string& company_id,
                                       const std::string& latitude,
                                       const std::string& longitude,
                                       StepFailures failures) {
  std::string company_latitude;
  std::string company_longitude;
  Distance measured;
  util::Status step =
      RunStep(kSelectCompany, {company_id}, failures,
              "Error m_company select max distance: %v", &company_latitude,
              &company_longitude, &measured.max_distance);
  if (!step.ok()) return std::move(step).error();

  step = RunStep(kSelectDistance,
                 {latitude, longitude, company_latitude, company_longitude},
                 failures, "Error distance_v2 select current distance: %v",
                 &measured.current_distance);
  if (!step.ok()) return std::move(step).error();

  std::string range_status;
  step = RunStep(kSelectRangeStatus,
                 {latitude, longitude, company_latitude, company_longitude,
                  measured.max_distance},
                 failures, "Error distance_v2 select distance status: %v",
                 &range_status);
  if (!step.ok()) return std::move(step).error();
  // The database decides: only "range" (strictly below the maximum) spares
  // the selfie.
  measured.in_range = range_status == "range";
  return measured;
}

std::string DistanceText(double metres) {
  return util::FormatShortestFixed(metres);
}

std::string OutOfRangeMessage(const Distance& measured) {
  return "Max Distance : " + std::to_string(measured.max_distance) +
         " meter. Current Distance: " +
         DistanceText(measured.current_distance) +
         ". Jauh dari area absensi, perlu foto selfie";
}

util::Result<graph::model::TransAbsensiCheckDistanceResponse>
TransAbsensiCheckDistanceResponse::CheckDistance(
    const std::string& /*staff_id*/, const std::string& company_id,
    const std::string& current_latitude,
    const std::string& current_longitude) const {
  util::Result<Distance> measured = MeasureDistance(
      company_id, current_latitude, current_longitude, StepFailures::kLogged);
  if (!measured.ok()) return std::move(measured).error();

  graph::model::TransAbsensiCheckDistanceResponse answer;
  answer.Status = "OK";
  if (measured->in_range) {
    answer.Message = "Masih dalam jarak absensi";
    answer.Selfie = "FALSE";
  } else {
    answer.Message = OutOfRangeMessage(*measured);
    answer.Selfie = "TRUE";
  }
  answer.MaxDistance = std::to_string(measured->max_distance);
  answer.CurrentDistance = DistanceText(measured->current_distance);
  answer.Unit = "m";
  return answer;
}

}  // namespace transabsensi
