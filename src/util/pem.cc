#include "util/pem.h"

#include "util/base64.h"

namespace util {
namespace {

constexpr std::string_view kBegin = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";

// The line at the start of `*text` without its line break and trailing
// blanks and tabs; `*text` moves past the line break.
std::string_view TakeLine(std::string_view* text) {
  size_t feed = text->find('\n');
  std::string_view line = text->substr(0, feed);
  *text = feed == std::string_view::npos ? std::string_view()
                                         : text->substr(feed + 1);
  if (!line.empty() && line.back() == '\r' && feed != std::string_view::npos)
    line.remove_suffix(1);
  size_t end = line.find_last_not_of(" \t");
  return line.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// The body's base64, blanks and tabs dropped; a view of the text itself
// when it holds none, which is the common case.
std::string_view WithoutBlanks(std::string_view text, std::string* storage) {
  // Two scans for one byte each: find_first_of(" \t") calls memchr once
  // for every byte of the text, which cost more than the whole decode.
  if (text.find(' ') == std::string_view::npos &&
      text.find('\t') == std::string_view::npos) {
    return text;
  }
  storage->reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t') storage->push_back(c);
  }
  return *storage;
}

}  // namespace

std::optional<PemBlock> FirstPemBlock(std::string_view text) {
  std::string_view rest = text;
  for (;;) {
    if (rest.starts_with(kBegin.substr(1))) {
      rest.remove_prefix(kBegin.size() - 1);
    } else if (size_t at = rest.find(kBegin); at != std::string_view::npos) {
      rest.remove_prefix(at + kBegin.size());
    } else {
      return std::nullopt;
    }

    std::string_view label = TakeLine(&rest);
    if (!label.ends_with(kDashes)) continue;
    label.remove_suffix(kDashes.size());

    // Header lines: every line holding a colon, up to the first without.
    bool has_headers = false;
    for (;;) {
      if (rest.empty()) return std::nullopt;
      std::string_view after = rest;
      std::string_view line = TakeLine(&after);
      if (line.find(':') == std::string_view::npos) break;
      has_headers = true;
      rest = after;
    }

    // Without headers an empty body may put END right here.
    size_t end_index, trailer_index;
    if (!has_headers && rest.starts_with(kEnd.substr(1))) {
      end_index = 0;
      trailer_index = kEnd.size() - 1;
    } else {
      end_index = rest.find(kEnd);
      if (end_index == std::string_view::npos) continue;
      trailer_index = end_index + kEnd.size();
    }
    std::string_view trailer = rest.substr(trailer_index);
    if (trailer.size() < label.size() + kDashes.size()) continue;
    std::string_view after_trailer =
        trailer.substr(label.size() + kDashes.size());
    trailer = trailer.substr(0, label.size() + kDashes.size());
    if (!trailer.starts_with(label) || !trailer.ends_with(kDashes)) continue;
    if (!TakeLine(&after_trailer).empty()) continue;

    std::string storage;
    auto bytes =
        Base64StdDecode(WithoutBlanks(rest.substr(0, end_index), &storage));
    if (!bytes.ok()) continue;
    return PemBlock{std::string(label), std::move(bytes).value()};
  }
}

}  // namespace util
