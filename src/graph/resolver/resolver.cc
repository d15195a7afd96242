#include "graph/resolver/resolver.h"

#include <stdexcept>
#include <string>

#include "staff/staff.h"
#include "transabsensi/transabsensi.h"

namespace graph::resolver {
namespace {

using generated::RequestContext;

// The fault of an operation with no implementation (yet).
[[noreturn]] void NotImplemented(const char* operation, const char* field) {
  throw std::runtime_error(std::string("not implemented: ") + operation +
                           " - " + field);
}

// An absent or null selfie photo is an empty text; a photo is passed on
// without a copy of its (large) text.
const std::string& PhotoText(const std::optional<std::string>& photo) {
  static const std::string kNone;
  return photo ? *photo : kNone;
}

// A recording's error when it has one (the record beside it is dropped),
// else its record, which may be absent.
util::Result<std::optional<model::TransAbsensiResponse>> Answer(
    transabsensi::RecordingOutcome outcome) {
  if (outcome.error) return std::move(*outcome.error);
  return std::move(outcome.record);
}

class MutationResolver : public generated::MutationResolver {
 public:
  util::Result<std::optional<model::Staff>> LoginAttendance(
      const RequestContext&, const std::string& email,
      const std::string& id_google_sign_in) override {
    auto staff = staff::Staff{}.LoginAttendance(email, id_google_sign_in);
    if (!staff.ok()) return std::move(staff).error();
    return std::optional(std::move(staff).value());
  }

  util::Result<std::optional<model::TransAbsensiResponse>>
  MutationClockInAttendance(const RequestContext&, const std::string& staff_id,
                            const std::string& company_id,
                            const std::string& latitude,
                            const std::string& longitude,
                            const std::string& distance,
                            const std::optional<std::string>& selfie_photo,
                            const std::string& token,
                            const std::string& is_selfie) override {
    return Answer(transabsensi::TransAbsensiResponse{}.ClockInAbsensi(
        staff_id, company_id, latitude, longitude, distance,
        PhotoText(selfie_photo), token, is_selfie));
  }

  util::Result<std::optional<model::TransAbsensiResponse>>
  MutationClockOutAttendance(const RequestContext&, const std::string& staff_id,
                             const std::string& company_id,
                             const std::string& latitude,
                             const std::string& longitude,
                             const std::string& distance,
                             const std::optional<std::string>& selfie_photo,
                             const std::string& token,
                             const std::string& is_selfie) override {
    return Answer(transabsensi::TransAbsensiResponse{}.ClockOutAbsensi(
        staff_id, company_id, latitude, longitude, distance,
        PhotoText(selfie_photo), token, is_selfie));
  }
};

class QueryResolver : public generated::QueryResolver {
 public:
  util::Result<std::optional<model::Staff>> SearchStaffByEmail(
      const RequestContext&, const std::string&) override {
    NotImplemented("SearchStaffByEmail", "searchStaffByEmail");
  }
  util::Result<std::optional<model::Staff>> StaffGetByStaffID(
      const RequestContext&, const std::string&) override {
    NotImplemented("StaffGetByStaffID", "staffGetByStaffId");
  }
  util::Result<std::vector<std::optional<model::Staff>>> StaffListBySearch(
      const RequestContext&, const std::optional<std::string>&,
      const std::optional<int>&, const std::optional<int>&) override {
    NotImplemented("StaffListBySearch", "staffListBySearch");
  }
  util::Result<std::optional<model::TransAbsensiCheckDistanceResponse>>
  QueryCheckDistance(const RequestContext&, const std::string& m_staff_id,
                     const std::string& m_company_id,
                     const std::string& current_latitude,
                     const std::string& current_longitude) override {
    auto answer =
        transabsensi::TransAbsensiCheckDistanceResponse{}.CheckDistance(
            m_staff_id, m_company_id, current_latitude, current_longitude);
    if (!answer.ok()) return std::move(answer).error();
    return std::optional(std::move(answer).value());
  }
};

}  // namespace

std::unique_ptr<generated::MutationResolver> Resolver::Mutation() const {
  return std::make_unique<MutationResolver>();
}

std::unique_ptr<generated::QueryResolver> Resolver::Query() const {
  return std::make_unique<QueryResolver>();
}

}  // namespace graph::resolver
