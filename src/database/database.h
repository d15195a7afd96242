// The process's one database pool and the statement logger.
//
// `InitDB` opens the pool from the settings DBuser, DBpass, DBhost, DBport
// and DBname (read once, here), checks it with one live connection and
// publishes it as `Handle()`; on failure it publishes nothing and returns
// the client library's message (the caller stops the process).
//
// `LogSQL` writes a statement to the process log with its "?" marks replaced
// by the arguments' texts (see sql_log.h).
//
// Thread safety: `SetPoolLimits` and `InitDB` run once, at start, before any
// other thread uses the database; `Handle()` may then be used from any thread.
#ifndef ABSENSI_DATABASE_DATABASE_H_
#define ABSENSI_DATABASE_DATABASE_H_

#include <string>
#include <string_view>

#include "database/pool.h"
#include "database/sql_log.h"
#include "util/result.h"

namespace database {

// user + ":" + pass + "@tcp(" + host + ":" + port + ")/" + name, unchanged.
// It holds the password: never log it.
std::string DataSourceName(std::string_view user, std::string_view pass,
                           std::string_view host, std::string_view port,
                           std::string_view name);

// Bounds for the pool `InitDB` opens; call before `InitDB`.
void SetPoolLimits(int max_open, int max_idle);

// Opens the pool from the settings as `InitDB` does, without pinging or
// publishing it.
util::Result<std::unique_ptr<Pool>> OpenFromSettings();

// Opens, pings and publishes the pool.
util::Status InitDB();

// The process-wide pool. Only valid after `InitDB` returned.
Pool& Handle();

}  // namespace database

#endif  // ABSENSI_DATABASE_DATABASE_H_
