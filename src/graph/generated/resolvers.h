// The resolver interfaces through which the executable schema reaches the
// attendance domain: one operation per root field, taking the request
// context and the field's arguments in schema order (a required argument as
// a text, an optional one as an optional text or whole number) and
// answering the field's record or an error. An absent record without an
// error is reported to the client as a null in a non-null field.
//
// `ResolverRoot` hands out a fresh `QueryResolver` or `MutationResolver`
// for every field call. An operation may throw: the executor contains the
// exception at the field and answers "internal system error".
//
// Header-only, so that the resolver implementations depend on no part of
// the engine.
//
// Thread safety: query fields of one request run concurrently; every
// implementation must be safe to call from several threads at once.
#ifndef ABSENSI_GRAPH_GENERATED_RESOLVERS_H_
#define ABSENSI_GRAPH_GENERATED_RESOLVERS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/model/models.h"
#include "util/result.h"

namespace graph::generated {

// The request as resolvers see it; opaque, and read by none of them today.
struct RequestContext {
  const void* request = nullptr;
};

class QueryResolver {
 public:
  virtual ~QueryResolver() = default;

  virtual util::Result<std::optional<model::Staff>> SearchStaffByEmail(
      const RequestContext& ctx, const std::string& email) = 0;
  virtual util::Result<std::optional<model::Staff>> StaffGetByStaffID(
      const RequestContext& ctx, const std::string& staff_id) = 0;
  virtual util::Result<std::vector<std::optional<model::Staff>>>
  StaffListBySearch(const RequestContext& ctx,
                    const std::optional<std::string>& search,
                    const std::optional<int>& page,
                    const std::optional<int>& max_per_page) = 0;
  virtual util::Result<std::optional<model::TransAbsensiCheckDistanceResponse>>
  QueryCheckDistance(const RequestContext& ctx, const std::string& m_staff_id,
                     const std::string& m_company_id,
                     const std::string& current_latitude,
                     const std::string& current_longitude) = 0;
};

class MutationResolver {
 public:
  virtual ~MutationResolver() = default;

  virtual util::Result<std::optional<model::Staff>> LoginAttendance(
      const RequestContext& ctx, const std::string& email,
      const std::string& id_google_sign_in) = 0;
  virtual util::Result<std::optional<model::TransAbsensiResponse>>
  MutationClockInAttendance(
      const RequestContext& ctx, const std::string& staff_id,
      const std::string& company_id, const std::string& latitude,
      const std::string& longitude, const std::string& distance,
      const std::optional<std::string>& selfie_photo, const std::string& token,
      const std::string& is_selfie) = 0;
  virtual util::Result<std::optional<model::TransAbsensiResponse>>
  MutationClockOutAttendance(
      const RequestContext& ctx, const std::string& staff_id,
      const std::string& company_id, const std::string& latitude,
      const std::string& longitude, const std::string& distance,
      const std::optional<std::string>& selfie_photo, const std::string& token,
      const std::string& is_selfie) = 0;
};

class ResolverRoot {
 public:
  virtual ~ResolverRoot() = default;
  virtual std::unique_ptr<MutationResolver> Mutation() const = 0;
  virtual std::unique_ptr<QueryResolver> Query() const = 0;
};

}  // namespace graph::generated

#endif  // ABSENSI_GRAPH_GENERATED_RESOLVERS_H_
