// Base64 text (RFC 4648) in the two forms the service meets.
//
// - Token segments use the URL- and file-name-safe alphabet with the trailing
//   "=" removed: `Base64UrlEncode` writes that form and `Base64UrlDecode`
//   reads it, accepting the padding too.
// - Photographs arrive in the standard alphabet and are read strictly by
//   `Base64StdDecode`: "=" padding is required, line feeds and carriage
//   returns are skipped wherever they stand, and anything else that does not
//   fit fails with "illegal base64 data at input byte N". N is the offset in
//   the text as sent (skipped line breaks counted) at which the decoder gave
//   up; clients read the offset, so its rules are pinned by the unit tests:
//   - a symbol outside the alphabet, or "=" as first or second symbol of a
//     group: the offset of that byte;
//   - text that ends inside a group: the length of the text less the
//     number of symbols of that unfinished group;
//   - "=" as third symbol not followed by a second "=": the end of the text
//     when nothing but line breaks follows, else the byte before the one
//     that should have been "=";
//   - anything but line breaks after the padding: the offset of that byte.
//   Bits beyond the last whole byte of a padded group are ignored.
//
// Thread safety: stateless.
#ifndef ABSENSI_UTIL_BASE64_H_
#define ABSENSI_UTIL_BASE64_H_

#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

// URL-safe alphabet, no "=" padding.
std::string Base64UrlEncode(std::string_view data);

// URL-safe alphabet; missing trailing "=" are supplied before decoding, so
// both padded and unpadded text decode. Errors as for `Base64StdDecode`,
// offsets counted in the padded text.
Result<std::string> Base64UrlDecode(std::string_view text);

// Standard alphabet, padding required, CR and LF skipped (see above).
Result<std::string> Base64StdDecode(std::string_view text);

}  // namespace util

#endif  // ABSENSI_UTIL_BASE64_H_
