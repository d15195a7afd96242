// SHA-256 digests as persisted-query hashes are written: 64 lower-case
// hexadecimal digits.
//
// Thread safety: stateless.
#ifndef ABSENSI_UTIL_SHA256_H_
#define ABSENSI_UTIL_SHA256_H_

#include <string>
#include <string_view>

namespace util {

std::string Sha256Hex(std::string_view data);

}  // namespace util

#endif  // ABSENSI_UTIL_SHA256_H_
