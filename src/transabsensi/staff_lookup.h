// Finding the staff member a recording is for: the active one whose stored
// token is the one sent and whose id is the one sent.
//
// Thread safety: stateless; any number may run at once, from any thread.
#ifndef ABSENSI_TRANSABSENSI_STAFF_LOOKUP_H_
#define ABSENSI_TRANSABSENSI_STAFF_LOOKUP_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "database/database.h"
#include "logging/logger.h"
#include "util/result.h"

namespace transabsensi {

// Byte for byte and in constant time for equal lengths, so that neither a
// collation nor the time taken tells how much of a token matched.
bool SameToken(std::string_view found, std::string_view given);

// Sends `statement`, whose first column is the stored token, binding
// `params`; logs its text once sent; reads the first row into `found_token`
// and `more`. A stored token that is not `token` byte for byte counts as no
// row. A failure is logged as "Error m_staff select token: %v" followed by
// the statement.
template <typename... More>
util::Status LookUpStaff(std::string_view statement,
                         std::initializer_list<database::Param> params,
                         std::string_view token, std::string* found_token,
                         More*... more) {
  util::Result<database::Rows> rows =
      database::Handle().Query(statement, params);
  database::LogSQL(statement);
  util::Status read = rows.ok() ? database::Scan(*rows, found_token, more...)
                                : util::Status(std::move(rows).error());
  if (read.ok() && !SameToken(*found_token, token)) {
    read = util::MakeError("sql: no rows in result set");
  }
  if (!read.ok()) {
    logging::Printf("Error m_staff select token: %v", read.error());
    logging::Printf("Executing query: %s\n", statement);
  }
  return read;
}

}  // namespace transabsensi

#endif  // ABSENSI_TRANSABSENSI_STAFF_LOOKUP_H_
