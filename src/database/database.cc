#include "database/database.h"

#include <memory>

#include "config/config.h"
#include "logging/logger.h"

namespace database {
namespace {

PoolLimits g_limits;
// Set once by InitDB, before any request exists; read-only afterwards.
Pool* g_handle = nullptr;

}  // namespace

std::string DataSourceName(std::string_view user, std::string_view pass,
                           std::string_view host, std::string_view port,
                           std::string_view name) {
  std::string dsn;
  dsn.reserve(user.size() + pass.size() + host.size() + port.size() +
              name.size() + 10);
  dsn.append(user).append(":").append(pass).append("@tcp(").append(host);
  dsn.append(":").append(port).append(")/").append(name);
  return dsn;
}

void SetPoolLimits(int max_open, int max_idle) {
  g_limits = PoolLimits{max_open, max_idle};
}

util::Result<std::unique_ptr<Pool>> OpenFromSettings() {
  const config::Reader* settings = config::Data();
  if (settings == nullptr) {
    return util::MakeError("cannot open the database: no settings were loaded");
  }
  ConnectOptions options{settings->Get("DBuser"), settings->Get("DBpass"),
                         settings->Get("DBhost"), settings->Get("DBport"),
                         settings->Get("DBname")};
  // The values go to the client library one by one: a password holding
  // "@" or "/" cannot be misread as the pieces of one connection string.
  return Pool::Open(std::move(options), g_limits);
}

util::Status InitDB() {
  auto pool = OpenFromSettings();
  if (!pool.ok()) return std::move(pool).error();
  util::Status ping = (*pool)->Ping();
  if (!ping.ok()) return ping;
  g_handle = std::move(pool).value().release();  // lives as long as the process
  return util::OkStatus();
}

Pool& Handle() {
  if (g_handle == nullptr) logging::Fatal("database used before InitDB");
  return *g_handle;
}

}  // namespace database
