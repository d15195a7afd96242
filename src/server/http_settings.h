// The HTTP server's limits that operators may set, read once at start.
//
// httpHeaderTimeout, httpBodyTimeout, httpSendTimeout and httpIdleTimeout
// are seconds (fractions allowed) for the four time limits of
// `http::TimeLimits`; httpBodyMemory is the MiB that bodies being read may
// hold at once. A key that is missing or empty keeps the server's default.
//
// Thread safety: call during start.
#ifndef ABSENSI_SERVER_HTTP_SETTINGS_H_
#define ABSENSI_SERVER_HTTP_SETTINGS_H_

#include <string>
#include <vector>

#include "config/config.h"
#include "http/server.h"

namespace server {

// Sets what the settings give in `options`. A value that is not a positive
// number keeps the default; each such value is named in one line of the
// result.
std::vector<std::string> ApplyHttpSettings(const config::Reader& settings,
                                           http::ServerOptions& options);

}  // namespace server

#endif  // ABSENSI_SERVER_HTTP_SETTINGS_H_
