// "Did you mean" suggestions as the reference implementation computes them:
// candidates within a lexical (Damerau-Levenshtein, case-insensitive)
// distance of 40% of the input's length, nearest first, ties in natural
// order (digit runs compared as numbers).
//
// Thread safety: stateless functions.
#ifndef ABSENSI_GRAPHQL_VALIDATION_SUGGESTIONS_H_
#define ABSENSI_GRAPHQL_VALIDATION_SUGGESTIONS_H_

#include <string>
#include <string_view>
#include <vector>

namespace graphql::validation {

std::vector<std::string_view> SuggestionList(
    std::string_view input, const std::vector<std::string_view>& options);

// " Did you mean "a", "b", or "c"?" (at most five), "" for no suggestions.
// `sub_message`, when given, follows "Did you mean ".
std::string DidYouMean(const std::vector<std::string_view>& suggestions,
                       std::string_view sub_message = {});

// Negative, zero or positive as `a` sorts before, with or after `b`.
int NaturalCompare(std::string_view a, std::string_view b);

}  // namespace graphql::validation

#endif  // ABSENSI_GRAPHQL_VALIDATION_SUGGESTIONS_H_
