// Decimal text for doubles, and doubles cut to whole numbers.
//
// Both texts start from the same shortest digits that read back as the
// same double; they differ only in layout.
//
// Thread safety: pure functions.
#ifndef ABSENSI_UTIL_NUMBER_FORMAT_H_
#define ABSENSI_UTIL_NUMBER_FORMAT_H_

#include <cstdint>
#include <string>

namespace util {

// The shortest digits that read back as the same double, laid out in fixed
// point: no exponent, no trailing zeros after the point, no trailing point.
// 150.0 -> "150", 0.000015 -> "0.000015", 1e21 -> "1000000000000000000000",
// -0.5 -> "-0.5". Not-a-number is "NaN", infinities "+Inf" and "-Inf".
std::string FormatShortestFixed(double value);

// A double as JavaScript's String(number) writes it: the same shortest
// digits, in fixed point from 1e-6 up to below 1e21 and with an exponent
// beyond. 1 -> "1", 0.1 -> "0.1", 1e21 -> "1e+21", 1.5e-7 -> "1.5e-7";
// -0 is "0", not-a-number "NaN", infinities "Infinity" and "-Infinity".
std::string FormatJavaScriptNumber(double value);

// `value` cut toward zero; values beyond the int64 range give its ends,
// not-a-number gives 0.
int64_t TruncateToInt64(double value);

}  // namespace util

#endif  // ABSENSI_UTIL_NUMBER_FORMAT_H_
