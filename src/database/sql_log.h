// The statement logger.
//
// `LogSQL(query, args...)` splits `query` at every "?" (it knows nothing of
// SQL quoting), writes piece i followed by argument i's text, drops the marks
// left when the arguments run out, writes the argument whose index equals the
// number of marks after the last piece and drops any further ones; the result
// is one log entry.
//
// Argument texts: integers in decimal digits, booleans "true"/"false", the
// nullable types below "NULL" when not valid and otherwise their value (a
// nullable double with six digits after the point, a nullable text quoted),
// and anything else, plain texts included, quoted as logging's "%q" does.
//
// Thread safety: may be called from any thread.
#ifndef ABSENSI_DATABASE_SQL_LOG_H_
#define ABSENSI_DATABASE_SQL_LOG_H_

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "logging/logger.h"

namespace database {

// Nullable column values: `valid` false means SQL NULL, whatever `value` is.
struct NullInt64 {
  int64_t value = 0;
  bool valid = false;
};
struct NullFloat64 {
  double value = 0;
  bool valid = false;
};
struct NullBool {
  bool value = false;
  bool valid = false;
};
struct NullString {
  std::string value;
  bool valid = false;
};

// The text an argument takes in a logged statement.
std::string SqlArgText(const NullInt64& arg);
std::string SqlArgText(const NullFloat64& arg);
std::string SqlArgText(const NullBool& arg);
std::string SqlArgText(const NullString& arg);
inline std::string SqlArgText(bool arg) { return arg ? "true" : "false"; }
template <std::integral T>
requires(!std::same_as<T, bool>) std::string SqlArgText(T arg) {
  return logging::Sprintf("%d", arg);
}
// Texts, doubles and the rest: "%q" (a double thus reads "%!q(float64=1.5)").
template <typename T>
requires(!std::integral<T>) std::string SqlArgText(const T& arg) {
  return logging::Sprintf("%q", arg);
}

// The logged text of `query` with `args` (already turned into texts).
std::string SqlLogText(std::string_view query,
                       std::span<const std::string> args);

template <typename... Args>
void LogSQL(std::string_view query, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    logging::Print(SqlLogText(query, {}));
  } else {
    const std::string texts[] = {SqlArgText(args)...};
    logging::Print(SqlLogText(query, texts));
  }
}

}  // namespace database

#endif  // ABSENSI_DATABASE_SQL_LOG_H_
