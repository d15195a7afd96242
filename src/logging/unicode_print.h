// Whether a code point is printable: a letter, mark, number, punctuation or
// symbol, or the ASCII space. Decides which characters `Quote` escapes.
//
// Thread safety: pure function over a constant table.
#ifndef ABSENSI_LOGGING_UNICODE_PRINT_H_
#define ABSENSI_LOGGING_UNICODE_PRINT_H_

namespace logging {

bool IsPrintable(char32_t c);

}  // namespace logging

#endif  // ABSENSI_LOGGING_UNICODE_PRINT_H_
