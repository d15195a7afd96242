#include "graphql/validation/suggestions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace graphql::validation {
namespace {

using ::testing::ElementsAreArray;

TEST(SuggestionList, NearestFirstThenNaturalOrder) {
  struct Case {
    std::string_view input;
    std::vector<std::string_view> options;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {"nam", {"name", "nip", "email", "staff_id"}, {"name", "nip"}},
      // A change of case alone counts as one edit, like a substitution.
      {"NAME", {"name", "Name", "nome", "zzzz"}, {"Name", "name", "nome"}},
      // Transposition is one edit.
      {"emial", {"email", "mail"}, {"email", "mail"}},
      // Beyond 40% of the input's length nothing is suggested.
      {"ab", {"xyz", "abcd", "a"}, {"a"}},
      {"f", {"f10", "f2", "g"}, {"f2", "g"}},
      // Ties sort by natural order: digit runs compare as numbers.
      {"f0", {"f10", "f2", "f1"}, {"f1", "f2", "f10"}},
      {"same", {"same", "same"}, {"same"}},
      {"", {"a", ""}, {"", "a"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(SuggestionList(c.input, c.options),
                ElementsAreArray(c.expected))
        << c.input;
  }
}

TEST(DidYouMean, ListsAtMostFive) {
  EXPECT_EQ(DidYouMean({}), "");
  EXPECT_EQ(DidYouMean({"a"}), " Did you mean \"a\"?");
  EXPECT_EQ(DidYouMean({"a", "b"}), " Did you mean \"a\" or \"b\"?");
  EXPECT_EQ(DidYouMean({"a", "b", "c"}),
            " Did you mean \"a\", \"b\", or \"c\"?");
  EXPECT_EQ(DidYouMean({"a", "b", "c", "d", "e", "f"}),
            " Did you mean \"a\", \"b\", \"c\", \"d\", or \"e\"?");
  EXPECT_EQ(DidYouMean({"X"}, "to use an inline fragment on"),
            " Did you mean to use an inline fragment on \"X\"?");
}

TEST(NaturalCompare, DigitRunsAsNumbers) {
  EXPECT_LT(NaturalCompare("f2", "f10"), 0);
  EXPECT_GT(NaturalCompare("f10", "f2"), 0);
  EXPECT_LT(NaturalCompare("a", "b"), 0);
  EXPECT_LT(NaturalCompare("a", "ab"), 0);
  EXPECT_EQ(NaturalCompare("x1", "x1"), 0);
  EXPECT_LT(NaturalCompare("B", "a"), 0);  // by code unit, not by letter
}

}  // namespace
}  // namespace graphql::validation
