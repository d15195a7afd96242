// PEM text (RFC 7468): finds the first well-formed block.
//
// A block is a "-----BEGIN LABEL-----" line (at the very start of the text
// or right after a line feed), optional "Key: value" header lines, a base64
// body (standard alphabet, padding required; blanks, tabs and line breaks
// ignored) and an "-----END LABEL-----" line with the same label, followed
// only by blanks or tabs up to the end of its line. Anything before the
// block is skipped. A candidate that breaks one of these rules, a body that
// is not valid base64 included, is passed over and the search goes on after
// its BEGIN line.
//
// Thread safety: stateless.
#ifndef ABSENSI_UTIL_PEM_H_
#define ABSENSI_UTIL_PEM_H_

#include <optional>
#include <string>
#include <string_view>

namespace util {

struct PemBlock {
  std::string label;
  std::string bytes;  // the decoded body
};

// The first well-formed block of `text`; none when there is none.
std::optional<PemBlock> FirstPemBlock(std::string_view text);

}  // namespace util

#endif  // ABSENSI_UTIL_PEM_H_
