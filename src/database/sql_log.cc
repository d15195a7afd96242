#include "database/sql_log.h"

namespace database {

std::string SqlArgText(const NullInt64& arg) {
  return arg.valid ? logging::Sprintf("%d", arg.value) : "NULL";
}

std::string SqlArgText(const NullFloat64& arg) {
  return arg.valid ? logging::Sprintf("%f", arg.value) : "NULL";
}

std::string SqlArgText(const NullBool& arg) {
  return arg.valid ? logging::Sprintf("%t", arg.value) : "NULL";
}

std::string SqlArgText(const NullString& arg) {
  return arg.valid ? logging::Quote(arg.value) : "NULL";
}

std::string SqlLogText(std::string_view query,
                       std::span<const std::string> args) {
  std::string out;
  out.reserve(query.size() + 16 * args.size());
  size_t index = 0;
  size_t start = 0;
  while (true) {
    size_t mark = query.find('?', start);
    out.append(query.substr(start, mark - start));
    // Piece `index` is followed by argument `index`, if there is one; so
    // after the last piece comes the argument whose index is the number of
    // marks.
    if (index < args.size()) out += args[index];
    if (mark == std::string_view::npos) break;
    start = mark + 1;
    ++index;
  }
  return out;
}

}  // namespace database
