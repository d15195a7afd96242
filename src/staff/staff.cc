#include "staff/staff.h"

#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "database/database.h"
#include "jwt/jwt.h"
#include "logging/logger.h"
#include "util/fiber.h"
#include "util/file.h"
#include "util/pem.h"

namespace staff {
namespace {

// The texts are part of the statement log that operators read.
constexpr std::string_view kUpdateToken =
    "UPDATE m_staff \n\tSET \n\tM_StaffToken = ?,\n\tM_StaffIsLogin = "
    "'Y'\n\tWHERE\n\tM_StaffIsActive = 'Y' \n\tAND M_StaffEmail = ? \n\tAND "
    "M_StaffIDGoogleSignIn = ?\n\t";
constexpr std::string_view kSelectStaff =
    "SELECT\n\tM_StaffID,\n\tM_StaffNIP,\n\tM_StaffName,\n\tM_StaffEmail,\n\t"
    "M_StaffNoHp,\n\tM_CompanyID,\n\tM_CompanyName,\n\tM_StaffIsActive,\n\t"
    "M_StaffIsLogin,\n\tM_StaffToken,\n\tM_StaffIDGoogleSignIn,\n\t"
    "M_StaffCreated,\n\tM_StaffLastUpdated\n\tFROM m_staff \n\tjoin "
    "m_company\n\tON M_StaffM_CompanyID = M_CompanyID\n\tAND "
    "M_CompanyIsActive = 'Y'\n\tAND M_StaffIsActive = 'Y'\n\tAND "
    "M_StaffIDGoogleSignIn = ?\n\tAND M_StaffEmail = ?";

constexpr std::string_view kWantedKeyType = "RSA PRIVATE KEY";

util::Error InternalError() { return util::MakeError("INTERNAL_SERVER_ERROR"); }

// The login's guard: the key file must hold, first, a PEM block of the
// wanted type.
util::Status CheckKeyFile() {
  const config::Reader* settings = config::Data();
  const std::string path = settings ? settings->Get("privatekey") : "";
  // Read here when the kernel has it cached, as it has after the first
  // login; otherwise on a worker when called on a fiber: the disk may be
  // slow.
  util::Result<std::string> data = [&]() -> util::Result<std::string> {
    if (std::optional<std::string> cached = util::ReadFileIfCached(path)) {
      return *std::move(cached);
    }
    return util::fiber::RunBlocking([&] { return util::ReadFile(path); });
  }();
  if (!data.ok()) {
    logging::Printf("read key file: %s", data.error().message);
    return InternalError();
  }
  auto block = util::FirstPemBlock(*data);
  if (!block) {
    logging::Printf("bad key data: %s", "not PEM-encoded");
    return InternalError();
  }
  if (block->label != kWantedKeyType) {
    logging::Printf("unknown key type %q, want %q", block->label,
                    kWantedKeyType);
    return InternalError();
  }
  return util::OkStatus();
}

}  // namespace

util::Result<graph::model::Staff> Staff::LoginAttendance(
    const std::string& email, const std::string& id_google_sign_in) const {
  if (util::Status key = CheckKeyFile(); !key.ok()) return key.error();

  auto issued = jwt::GenerateToken(email, id_google_sign_in);
  if (!issued.ok()) return std::move(issued).error();

  database::Pool& db = database::Handle();
  database::LogSQL(kUpdateToken);
  auto updated =
      db.Exec(kUpdateToken, {issued->token, email, id_google_sign_in});
  if (!updated.ok()) return util::MakeError("UPDATE_TOKEN_FAILED");

  auto rows = db.Query(kSelectStaff, {id_google_sign_in, email});
  database::LogSQL(kSelectStaff);
  graph::model::Staff record;
  util::Status read =
      rows.ok() ? database::Scan(
                      *rows, &record.StaffID, &record.Nip, &record.Name,
                      &record.Email, &record.PhoneNumber, &record.CompanyID,
                      &record.CompanyName, &record.IsActive, &record.IsLogin,
                      &record.Token, &record.IDGoogleSignIn, &record.CreatedAt,
                      &record.LastUpdatedAt)
                : util::Status(std::move(rows).error());
  if (!read.ok()) {
    logging::Printf("Error m_staff select: %v", read.error());
    logging::Printf("Executing query: %s\n", kSelectStaff);
    return std::move(read).error();
  }
  return record;
}

}  // namespace staff
