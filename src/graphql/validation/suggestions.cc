#include "graphql/validation/suggestions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "util/ascii.h"

namespace graphql::validation {

namespace {

// Lengths and comparisons count UTF-16 code units, as the reference does.
std::u16string ToLowerUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = c;
    size_t length = 1;
    if (c >= 0xF0 && i + 3 < text.size() + 0) {
      code = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) |
             ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
      length = 4;
    } else if (c >= 0xE0 && i + 2 < text.size()) {
      code = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) |
             (text[i + 2] & 0x3Fu);
      length = 3;
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      code = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
      length = 2;
    }
    i += length;
    if (code < 0x80) code = util::AsciiToLower(static_cast<char>(code));
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

class LexicalDistance {
 public:
  explicit LexicalDistance(std::string_view input)
      : input_(input), input_lower_(ToLowerUtf16(input)) {
    for (auto& row : rows_) row.assign(input_lower_.size() + 1, 0);
  }

  size_t input_length() const { return input_lower_.size(); }

  std::optional<int> Measure(std::string_view option, int threshold) {
    if (input_ == option) return 0;
    std::u16string option_lower = ToLowerUtf16(option);
    if (input_lower_ == option_lower) return 1;
    const std::u16string* a = &option_lower;
    const std::u16string* b = &input_lower_;
    if (a->size() < b->size()) std::swap(a, b);
    const int a_length = static_cast<int>(a->size());
    const int b_length = static_cast<int>(b->size());
    if (a_length - b_length > threshold) return std::nullopt;
    // Rows are sized for the input; the shorter string is at most that.
    for (auto& row : rows_) {
      if (row.size() < static_cast<size_t>(b_length) + 1) {
        row.resize(b_length + 1);
      }
    }
    for (int j = 0; j <= b_length; ++j) rows_[0][j] = j;
    for (int i = 1; i <= a_length; ++i) {
      std::vector<int>& up = rows_[(i - 1) % 3];
      std::vector<int>& current = rows_[i % 3];
      int smallest = current[0] = i;
      for (int j = 1; j <= b_length; ++j) {
        int cost = (*a)[i - 1] == (*b)[j - 1] ? 0 : 1;
        int cell = std::min({up[j] + 1, current[j - 1] + 1, up[j - 1] + cost});
        if (i > 1 && j > 1 && (*a)[i - 1] == (*b)[j - 2] &&
            (*a)[i - 2] == (*b)[j - 1]) {
          cell = std::min(cell, rows_[(i - 2) % 3][j - 2] + 1);
        }
        smallest = std::min(smallest, cell);
        current[j] = cell;
      }
      if (smallest > threshold) return std::nullopt;
    }
    int distance = rows_[a_length % 3][b_length];
    if (distance <= threshold) return distance;
    return std::nullopt;
  }

 private:
  std::string_view input_;
  std::u16string input_lower_;
  std::array<std::vector<int>, 3> rows_;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<std::string_view> SuggestionList(
    std::string_view input, const std::vector<std::string_view>& options) {
  LexicalDistance distance(input);
  const int threshold = static_cast<int>(distance.input_length() * 4 / 10) + 1;
  std::vector<std::pair<std::string_view, int>> found;
  for (std::string_view option : options) {
    bool duplicate = false;
    for (const auto& [name, d] : found) duplicate |= name == option;
    if (duplicate) continue;
    if (auto d = distance.Measure(option, threshold)) {
      found.emplace_back(option, *d);
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& left, const auto& right) {
                     if (left.second != right.second) {
                       return left.second < right.second;
                     }
                     return NaturalCompare(left.first, right.first) < 0;
                   });
  std::vector<std::string_view> result;
  result.reserve(found.size());
  for (const auto& entry : found) result.push_back(entry.first);
  return result;
}

std::string DidYouMean(const std::vector<std::string_view>& suggestions,
                       std::string_view sub_message) {
  if (suggestions.empty()) return {};
  std::string message = " Did you mean ";
  if (!sub_message.empty()) {
    message.append(sub_message);
    message.push_back(' ');
  }
  auto quoted = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
  if (suggestions.size() == 1) return message + quoted(suggestions[0]) + "?";
  if (suggestions.size() == 2) {
    return message + quoted(suggestions[0]) + " or " + quoted(suggestions[1]) +
           "?";
  }
  const size_t count = std::min<size_t>(suggestions.size(), 5);
  for (size_t i = 0; i + 1 < count; ++i) {
    message += quoted(suggestions[i]);
    message += ", ";
  }
  return message + "or " + quoted(suggestions[count - 1]) + "?";
}

int NaturalCompare(std::string_view a, std::string_view b) {
  size_t ai = 0;
  size_t bi = 0;
  while (ai < a.size() && bi < b.size()) {
    char ac = a[ai];
    char bc = b[bi];
    if (IsDigit(ac) && IsDigit(bc)) {
      // Like the reference: a run stops after a leading zero.
      uint64_t an = 0;
      do {
        ++ai;
        an = an * 10 + static_cast<uint64_t>(ac - '0');
        ac = ai < a.size() ? a[ai] : '\0';
      } while (IsDigit(ac) && an > 0);
      uint64_t bn = 0;
      do {
        ++bi;
        bn = bn * 10 + static_cast<uint64_t>(bc - '0');
        bc = bi < b.size() ? b[bi] : '\0';
      } while (IsDigit(bc) && bn > 0);
      if (an < bn) return -1;
      if (an > bn) return 1;
    } else {
      if (static_cast<unsigned char>(ac) < static_cast<unsigned char>(bc)) {
        return -1;
      }
      if (static_cast<unsigned char>(ac) > static_cast<unsigned char>(bc)) {
        return 1;
      }
      ++ai;
      ++bi;
    }
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

}  // namespace graphql::validation
