// HTTP dates (RFC 9110 section 5.6.7): written in the preferred form,
// "Sun, 06 Nov 1994 08:49:37 GMT", and read in all three forms recipients
// must accept (that one, the obsolete RFC 850 form with a two-digit year,
// and the C asctime form).
//
// Thread safety: pure functions.
#ifndef ABSENSI_HTTP_HTTP_DATE_H_
#define ABSENSI_HTTP_HTTP_DATE_H_

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// `time` in the preferred form, in UTC.
std::string FormatHttpDate(std::time_t time);

// The time that `text` names; nullopt when it is no valid HTTP date (a
// wrong shape, a zone other than GMT, a day the month does not have).
// A two-digit year that would lie more than 50 years after `now` is taken
// from the century before.
std::optional<std::time_t> ParseHttpDate(std::string_view text,
                                         std::time_t now = std::time(nullptr));

}  // namespace http

#endif  // ABSENSI_HTTP_HTTP_DATE_H_
