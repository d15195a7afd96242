#include "util/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(AsciiTest, MapsOnlyAsciiLettersAndLeavesOtherBytes) {
  // "é" in UTF-8 and a byte above 0x7f must come through unchanged.
  const std::string text = "DBuser-Ab_9\xc3\xa9\xff";
  EXPECT_EQ(AsciiToLower(text), "dbuser-ab_9\xc3\xa9\xff");
  EXPECT_EQ(AsciiToUpper(text), "DBUSER-AB_9\xc3\xa9\xff");
  EXPECT_EQ(AsciiToLower(""), "");
}

TEST(AsciiTest, ComparesIgnoringCase) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Application/JSON", "application/json", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"a-b", "A_B", false},
      // Only ASCII letters fold: "@" and "`" sit next to "A" and "a".
      {"@", "`", false},
      {"\xc3\xa9", "\xc3\x89", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsciiEqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " " << c.b;
  }
}

TEST(AsciiTest, TrimsTheGivenBlanks) {
  const struct {
    std::string_view text, blanks, trimmed, right_trimmed;
  } cases[] = {
      {" \t x y \r\n", kAsciiWhitespace, "x y", " \t x y"},
      {"\v\fx\f", kAsciiWhitespace, "x", "\v\fx"},
      {" \t\n", kAsciiWhitespace, "", ""},
      {"", kAsciiWhitespace, "", ""},
      {"\n x \n", " \t", "\n x \n", "\n x \n"},
      {"\t x\t", " \t", "x", "\t x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsciiTrim(c.text, c.blanks), c.trimmed) << c.text;
    EXPECT_EQ(AsciiTrimRight(c.text, c.blanks), c.right_trimmed) << c.text;
  }
}

}  // namespace
}  // namespace util
