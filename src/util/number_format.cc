#include "util/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace util {
namespace {

// The shortest digits that read back as a finite double, without sign or
// point, and where the point goes: after `point` digits (before the first
// when 0, with zeros between when negative).
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};

ShortestDigits ToShortestDigits(double value) {
  // Scientific shortest gives exactly the round-trip digits; fixed layout of
  // large values would print the binary value's full expansion instead.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific);
  if (ec != std::errc()) return {};             // cannot happen with 64 bytes
  std::string_view text(buffer, end - buffer);  // "-1.2345e+02"

  ShortestDigits shortest;
  if (text.front() == '-') {
    shortest.negative = true;
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') shortest.digits.push_back(c);
  }
  shortest.point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return shortest;
}

// The digits in fixed point: no exponent, as many zeros as the point needs.
void AppendFixed(const ShortestDigits& shortest, std::string* out) {
  const std::string& digits = shortest.digits;
  int point = shortest.point;
  int count = static_cast<int>(digits.size());
  if (point <= 0) {
    *out += "0.";
    out->append(-point, '0');
    *out += digits;
  } else if (point >= count) {
    *out += digits;
    out->append(point - count, '0');
  } else {
    *out += digits.substr(0, point);
    out->push_back('.');
    *out += digits.substr(point);
  }
}

}  // namespace

std::string FormatShortestFixed(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";

  ShortestDigits shortest = ToShortestDigits(value);
  if (shortest.digits.empty()) return "NaN";
  while (shortest.digits.size() > 1 && shortest.digits.back() == '0') {
    shortest.digits.pop_back();
  }
  std::string out = shortest.negative ? "-" : "";
  AppendFixed(shortest, &out);
  return out;
}

std::string FormatJavaScriptNumber(double value) {
  if (value == 0) return "0";  // also -0
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";

  const ShortestDigits shortest = ToShortestDigits(value);
  std::string out = shortest.negative ? "-" : "";
  const int point = shortest.point;
  if (-6 < point && point <= 21) {
    AppendFixed(shortest, &out);
    return out;
  }
  // d.ddde±x
  const std::string& digits = shortest.digits;
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out += point - 1 >= 0 ? "e+" : "e-";
  out += std::to_string(std::abs(point - 1));
  return out;
}

int64_t TruncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);  // cuts toward zero
}

}  // namespace util
