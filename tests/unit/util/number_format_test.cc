#include "util/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace util {
namespace {

TEST(FormatShortestFixedTest, LaysOutShortestDigitsWithoutExponent) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {150.0, "150"},
      {12.5, "12.5"},
      {-0.5, "-0.5"},
      {0.000015, "0.000015"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0"},
      {-0.0, "-0"},
      {100.0, "100"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatShortestFixed(c.value), c.text) << c.text;
  }
}

// Every finite double must read back exactly and carry no exponent, no
// trailing zero after a point and no trailing point.
TEST(FormatShortestFixedTest, ReadsBackAsTheSameDouble) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    std::string text = FormatShortestFixed(value);
    double back = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(),
                                     back, std::chars_format::fixed);
    ASSERT_EQ(ec, std::errc()) << text;
    ASSERT_EQ(end, text.data() + text.size()) << text;
    ASSERT_EQ(back, value) << text;
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    if (text.find('.') != std::string::npos) {
      ASSERT_NE(text.back(), '0') << text;
      ASSERT_NE(text.back(), '.') << text;
    }
  }
}

// The text JavaScript's String(number) gives, which messages and
// introspection's default values quote.
TEST(FormatJavaScriptNumberTest, MatchesJavaScriptNumberToString) {
  struct Case {
    double number;
    const char* text;
  };
  const Case cases[] = {
      {1, "1"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {100, "100"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {2147483647, "2147483647"},
      {-1e21, "-1e+21"},
      {-1.5e-7, "-1.5e-7"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatJavaScriptNumber(c.number), c.text) << c.text;
  }
}

}  // namespace
}  // namespace util
