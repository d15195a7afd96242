#include "http/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace http {
namespace {

// 1994-11-06 08:49:37 UTC.
constexpr std::time_t kExample = 784111777;
// 2026-06-01 00:00:00 UTC, for the two-digit years.
constexpr std::time_t kNow = 1780272000;

TEST(HttpDate, Formats) {
  EXPECT_EQ(FormatHttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

struct DateCase {
  std::string name;
  std::string text;
  std::optional<std::time_t> time;
};

class ParseDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(ParseDate, Reads) {
  EXPECT_EQ(ParseHttpDate(GetParam().text, kNow), GetParam().time);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseDate,
    ::testing::Values(
        DateCase{"ImfFixdate", "Sun, 06 Nov 1994 08:49:37 GMT", kExample},
        DateCase{"Rfc850", "Sunday, 06-Nov-94 08:49:37 GMT", kExample},
        DateCase{"Asctime", "Sun Nov  6 08:49:37 1994", kExample},
        // 2077 would be more than 50 years ahead, 2026 is not.
        DateCase{"Rfc850CenturyBefore", "Saturday, 01-Jan-77 00:00:00 GMT",
                 220924800},
        DateCase{"Rfc850ThisCentury", "Thursday, 01-Jan-26 00:00:00 GMT",
                 1767225600},
        DateCase{"LeapDay", "Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
        DateCase{"NoLeapDay", "Sun, 29 Feb 2026 00:00:00 GMT", std::nullopt},
        DateCase{"OtherZone", "Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        DateCase{"LowerCaseMonth", "Sun, 06 nov 1994 08:49:37 GMT",
                 std::nullopt},
        DateCase{"TrailingText", "Sun, 06 Nov 1994 08:49:37 GMT x",
                 std::nullopt},
        DateCase{"OneDigitDay", "Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"HourOutOfRange", "Sun, 06 Nov 1994 24:00:00 GMT",
                 std::nullopt},
        DateCase{"Empty", "", std::nullopt},
        DateCase{"Number", "784111777", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace http
