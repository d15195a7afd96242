// The API records: what the attendance domain returns and the GraphQL layer
// writes out.
//
// A member for a non-null GraphQL field is a plain text that is always
// present (an empty text is a valid value); a member for a nullable field is
// an optional text whose absence is written as null. Members are declared in
// the order of the schema's fields.
//
// Thread safety: plain values.
#ifndef ABSENSI_GRAPH_MODEL_MODELS_H_
#define ABSENSI_GRAPH_MODEL_MODELS_H_

#include <optional>
#include <string>

namespace graph::model {

// One staff member together with the company it belongs to.
struct Staff {
  std::string StaffID;
  std::string Nip;
  std::string Name;
  std::string Email;
  std::optional<std::string> PhoneNumber;
  std::string CompanyID;
  std::optional<std::string> CompanyName;
  std::optional<std::string> IsActive;
  std::optional<std::string> IsLogin;
  std::optional<std::string> Token;
  std::optional<std::string> Expired;
  std::string IDGoogleSignIn;
  std::optional<std::string> DisplayNameGoogleSignIn;
  std::optional<std::string> CreatedAt;
  std::optional<std::string> LastUpdatedAt;

  friend bool operator==(const Staff&, const Staff&) = default;
};

// The outcome of a clock-in or clock-out.
struct TransAbsensiResponse {
  std::optional<std::string> Status;
  std::optional<std::string> Message;

  friend bool operator==(const TransAbsensiResponse&,
                         const TransAbsensiResponse&) = default;
};

// The outcome of a distance check.
struct TransAbsensiCheckDistanceResponse {
  std::optional<std::string> Status;
  std::optional<std::string> Message;
  std::optional<std::string> Selfie;
  std::optional<std::string> MaxDistance;
  std::optional<std::string> CurrentDistance;
  std::optional<std::string> Unit;

  friend bool operator==(const TransAbsensiCheckDistanceResponse&,
                         const TransAbsensiCheckDistanceResponse&) = default;
};

}  // namespace graph::model

#endif  // ABSENSI_GRAPH_MODEL_MODELS_H_
