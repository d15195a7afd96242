#include <charconv>
#include <system_error>

#include "database/pool.h"
#include "logging/logger.h"

namespace database {
namespace {

// The source type as the messages name it.
const char* SourceTypeName(Rows::ColumnKind kind) {
  switch (kind) {
    case Rows::ColumnKind::kInteger:
      return "int64";
    case Rows::ColumnKind::kFloat:
      return "float64";
    default:
      return "[]uint8";
  }
}

template <typename Number>
util::Status ParseNumber(const std::string& text, Rows::ColumnKind kind,
                         const char* target, Number* out) {
  std::string_view digits = text;
  // A leading plus sign is a valid number too.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') {
    digits.remove_prefix(1);
  }
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), *out);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    return util::OkStatus();
  }
  const char* reason = ec == std::errc::result_out_of_range
                           ? "value out of range"
                           : "invalid syntax";
  return util::MakeError(
      logging::Sprintf("converting driver.Value type %s (%q) to a %s: %s",
                       SourceTypeName(kind), text, target, reason));
}

util::Status NullTo(const char* target) {
  return util::MakeError(
      logging::Sprintf("converting NULL to %s is unsupported", target));
}

// NULL empties an optional number; a text that is no number leaves it as it
// was.
template <typename Number>
util::Status StoreOptional(const Rows::Cell& cell, Rows::ColumnKind kind,
                           const char* target, std::optional<Number>* out) {
  if (!cell) {
    out->reset();
    return util::OkStatus();
  }
  Number value = 0;
  util::Status status = ParseNumber(*cell, kind, target, &value);
  if (status.ok()) *out = value;
  return status;
}

// Stores one cell into one target; the error omits the column prefix.
util::Status Store(const Rows::Cell& cell, Rows::ColumnKind kind,
                   const ScanTarget& target) {
  struct Visitor {
    const Rows::Cell& cell;
    Rows::ColumnKind kind;
    util::Status operator()(std::string* out) const {
      if (!cell) return NullTo("string");
      *out = *cell;
      return util::OkStatus();
    }
    util::Status operator()(std::optional<std::string>* out) const {
      *out = cell;
      return util::OkStatus();
    }
    util::Status operator()(int64_t* out) const {
      if (!cell) return NullTo("int64");
      return ParseNumber(*cell, kind, "int64", out);
    }
    util::Status operator()(std::optional<int64_t>* out) const {
      return StoreOptional(cell, kind, "int64", out);
    }
    util::Status operator()(double* out) const {
      if (!cell) return NullTo("float64");
      return ParseNumber(*cell, kind, "float64", out);
    }
    util::Status operator()(std::optional<double>* out) const {
      return StoreOptional(cell, kind, "float64", out);
    }
  };
  return std::visit(Visitor{cell, kind}, target);
}

}  // namespace

util::Status ScanFirstRow(const Rows& rows,
                          std::span<const ScanTarget> targets) {
  if (rows.empty()) return util::MakeError("sql: no rows in result set");
  if (targets.size() != rows.columns().size()) {
    return util::MakeError(logging::Sprintf(
        "sql: expected %d destination arguments in Scan, not %d",
        rows.columns().size(), targets.size()));
  }
  const Rows::Row& row = rows[0];
  for (size_t i = 0; i < targets.size(); ++i) {
    util::Status status = Store(row[i], rows.kind(i), targets[i]);
    if (!status.ok()) {
      return util::MakeError(
          logging::Sprintf("sql: Scan error on column index %d, name %q: %s", i,
                           rows.columns()[i], status.error().message));
    }
  }
  return util::OkStatus();
}

}  // namespace database
