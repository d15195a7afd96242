#include "http/http_date.h"

#include <array>
#include <cstdint>

namespace http {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday",   "Monday", "Tuesday", "Wednesday",
    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text piece by piece; any mismatch makes it fail for good.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool ok() const { return ok_; }
  bool done() const { return ok_ && text_.empty(); }

  void Literal(std::string_view literal) {
    if (!ok_ || text_.substr(0, literal.size()) != literal) {
      ok_ = false;
      return;
    }
    text_.remove_prefix(literal.size());
  }

  // Exactly `digits` decimal digits; a leading blank stands for a zero when
  // `blank_padded` (asctime's day of the month).
  int Number(std::size_t digits, bool blank_padded = false) {
    if (!ok_ || text_.size() < digits) {
      ok_ = false;
      return 0;
    }
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = text_[i];
      if (i == 0 && blank_padded && c == ' ') continue;
      if (c < '0' || c > '9') {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(digits);
    return value;
  }

  // The index of the entry of `names` that the text starts with.
  template <std::size_t N>
  int Name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; ok_ && i < N; ++i) {
      if (text_.substr(0, names[i].size()) == names[i]) {
        text_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok_ = false;
    return 0;
  }

  // "HH:MM:SS".
  void Clock(std::tm& tm) {
    tm.tm_hour = Number(2);
    Literal(":");
    tm.tm_min = Number(2);
    Literal(":");
    tm.tm_sec = Number(2);
  }

 private:
  std::string_view text_;
  bool ok_ = true;
};

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool ValidDate(const std::tm& tm) {
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30,
                                         31, 31, 30, 31, 30, 31};
  const int year = tm.tm_year + 1900;
  int days = kMonthDays[tm.tm_mon];
  if (tm.tm_mon == 1 && IsLeapYear(year)) days = 29;
  // A leap second (":60") is read as the next second.
  return tm.tm_mday >= 1 && tm.tm_mday <= days && tm.tm_hour <= 23 &&
         tm.tm_min <= 59 && tm.tm_sec <= 60;
}

}  // namespace

std::string FormatHttpDate(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  char text[64];
  const std::size_t length =
      std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(text, length);
}

std::optional<std::time_t> ParseHttpDate(std::string_view text,
                                         std::time_t now) {
  std::tm tm{};
  const auto comma = text.find(',');
  if (comma != std::string_view::npos) {
    // IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT", or RFC 850,
    // "Sunday, 06-Nov-94 08:49:37 GMT".
    const bool fixdate = comma == 3;
    const std::string_view separator = fixdate ? " " : "-";
    Scanner scan(text);
    if (fixdate) {
      scan.Name(kDays);
    } else {
      scan.Name(kLongDays);
    }
    scan.Literal(", ");
    tm.tm_mday = scan.Number(2);
    scan.Literal(separator);
    tm.tm_mon = scan.Name(kMonths);
    scan.Literal(separator);
    int year = scan.Number(fixdate ? 4 : 2);
    scan.Literal(" ");
    scan.Clock(tm);
    scan.Literal(" GMT");
    if (!scan.done()) return std::nullopt;
    if (!fixdate) {
      std::tm now_tm{};
      gmtime_r(&now, &now_tm);
      const int this_year = now_tm.tm_year + 1900;
      year += this_year - this_year % 100;
      if (year > this_year + 50) year -= 100;
    }
    tm.tm_year = year - 1900;
  } else {
    // asctime: "Sun Nov  6 08:49:37 1994".
    Scanner scan(text);
    scan.Name(kDays);
    scan.Literal(" ");
    tm.tm_mon = scan.Name(kMonths);
    scan.Literal(" ");
    tm.tm_mday = scan.Number(2, /*blank_padded=*/true);
    scan.Literal(" ");
    scan.Clock(tm);
    scan.Literal(" ");
    tm.tm_year = scan.Number(4) - 1900;
    if (!scan.done()) return std::nullopt;
  }
  if (!ValidDate(tm)) return std::nullopt;
  return timegm(&tm);
}

}  // namespace http
