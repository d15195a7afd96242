// ASCII text helpers: case mapping, case-blind comparison and trimming of
// protocol and settings texts (header names, media types, setting keys).
// Bytes outside A-Z and a-z are left as they are, so UTF-8 passes through
// unchanged and the result never depends on the process locale.
//
// Thread safety: pure functions.
#ifndef ABSENSI_UTIL_ASCII_H_
#define ABSENSI_UTIL_ASCII_H_

#include <string>
#include <string_view>

namespace util {

// What isspace() accepts in the C locale.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";

constexpr char AsciiToLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiToUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiToLower(std::string_view text);
std::string AsciiToUpper(std::string_view text);

// True when `a` and `b` are equal once both are lower-cased.
bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b);

// `text` without the leading and trailing bytes found in `blanks`.
std::string_view AsciiTrim(std::string_view text,
                           std::string_view blanks = kAsciiWhitespace);
// `text` without the trailing bytes found in `blanks`.
std::string_view AsciiTrimRight(std::string_view text,
                                std::string_view blanks = kAsciiWhitespace);

}  // namespace util

#endif  // ABSENSI_UTIL_ASCII_H_
