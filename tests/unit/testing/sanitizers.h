// Test helper: whether this build runs under the address sanitizer, whose
// own bookkeeping (shadow memory, descriptors for probing memory) makes
// tests that exhaust a process limit meaningless.
#ifndef ABSENSI_TESTS_UNIT_TESTING_SANITIZERS_H_
#define ABSENSI_TESTS_UNIT_TESTING_SANITIZERS_H_

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace testing_support

#endif  // ABSENSI_TESTS_UNIT_TESTING_SANITIZERS_H_
