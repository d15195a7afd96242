// What goes into a statement and what comes out of it: the values of its
// "?" placeholders, and its rows with every cell as text.
//
// Thread safety: plain values; a `Rows` may be read from any number of
// threads at once.
#ifndef ABSENSI_DATABASE_ROWS_H_
#define ABSENSI_DATABASE_ROWS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace database {

// One placeholder's value: a text, a whole number, a double or SQL NULL.
class Param {
 public:
  Param(std::nullptr_t) {}
  Param(std::string_view text) : value_(std::string(text)) {}
  Param(const std::string& text) : value_(text) {}
  Param(std::string&& text) : value_(std::move(text)) {}
  Param(const char* text) : value_(std::string(text)) {}
  Param(int64_t number) : value_(number) {}
  Param(int number) : value_(int64_t{number}) {}
  Param(double number) : value_(number) {}
  static Param Null() { return Param(nullptr); }

  bool is_null() const { return value_.index() == 0; }
  const std::variant<std::monostate, std::string, int64_t, double>& value()
      const {
    return value_;
  }

 private:
  std::variant<std::monostate, std::string, int64_t, double> value_;
};

// The rows of a result, every cell as text or NULL: integers in decimal
// digits, doubles in their shortest round-trip form, DATETIME as
// "YYYY-MM-DD HH:MM:SS", everything else as the server sends it.
class Rows {
 public:
  using Cell = std::optional<std::string>;
  using Row = std::vector<Cell>;

  // How a column's values came from the server; chooses the wording of scan
  // errors for values that do not convert.
  enum class ColumnKind { kText, kInteger, kFloat };

  Rows() = default;
  Rows(std::vector<std::string> columns, std::vector<ColumnKind> kinds,
       std::vector<Row> rows)
      : columns_(std::move(columns)),
        kinds_(std::move(kinds)),
        rows_(std::move(rows)) {}

  const std::vector<std::string>& columns() const { return columns_; }
  ColumnKind kind(size_t column) const { return kinds_[column]; }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const Row& operator[](size_t i) const { return rows_[i]; }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<std::string> columns_;
  std::vector<ColumnKind> kinds_;
  std::vector<Row> rows_;
};

// Reads the first row of `rows` into the targets, one per column in order.
// Targets: std::string*, std::optional<std::string>*, int64_t*,
// std::optional<int64_t>*, double*, std::optional<double>*.
// Errors: "sql: no rows in result set"; "sql: expected N destination
// arguments in Scan, not M"; "sql: Scan error on column index I, name "C":
// converting NULL to string is unsupported" (int64, float64 likewise), and
// for a text that is no such number "...: converting driver.Value type
// []uint8 ("12.5") to a int64: invalid syntax".
using ScanTarget =
    std::variant<std::string*, std::optional<std::string>*, int64_t*,
                 std::optional<int64_t>*, double*, std::optional<double>*>;
util::Status ScanFirstRow(const Rows& rows,
                          std::span<const ScanTarget> targets);

template <typename... Targets>
util::Status Scan(const Rows& rows, Targets*... targets) {
  const ScanTarget list[] = {ScanTarget(targets)...};
  return ScanFirstRow(rows, list);
}

}  // namespace database

#endif  // ABSENSI_DATABASE_ROWS_H_
