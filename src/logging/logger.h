// The process logger: every entry goes to standard error, whole.
//
// An entry is a local "YYYY/MM/DD HH:MM:SS " prefix, the text, and a line
// feed unless the text already ends with one. Entries are written whole and
// in the order `Print` took them, one writer at a time; under load one
// write(2) carries many (the callers write in turns; see logger.cc).
//
// Every entry a request logs is on standard error (the write(2) done)
// before its answer is sent, so a log read after an answer holds all of its
// lines and a crash loses none of an answered request. Off a fiber, `Print`
// returns once its entry is written, blocking the thread while another's
// write carries it. On a fiber (util/fiber.h) it only queues the entry: the
// code that hands an answer to its connection calls `AwaitWritten` first,
// which writes the queue or parks the fiber, never its I/O thread, until
// the entries are written. A standard error that takes no more (a pipe
// nobody reads) therefore holds up every request that logs.
//
// `Printf`/`Sprintf` take printf-style formats with these verbs:
//   %v  a value's text; an error's message, or "<nil>" for no error
//   %s  a text (an error: its message)
//   %q  a text in double quotes with backslash escapes (see `Quote`)
//   %d  a decimal integer
//   %t  "true" or "false"
//   %f  a fixed-point number, six digits after the point ("%.2f" for two)
//   %%  a percent sign
// A verb that does not fit its argument writes "%!d(string=abc)"; a missing
// argument "%!d(MISSING)"; arguments left over "%!(EXTRA int=1, ...)".
// Formats are ordinary runtime texts; arguments are type-checked at compile
// time by the `FormatArg` constructors (no C varargs).
//
// Thread safety: every function may be called from any thread, and on a
// fiber, but not while holding a mutex that other code of the same thread
// may take (the wait may park the fiber).
#ifndef ABSENSI_LOGGING_LOGGER_H_
#define ABSENSI_LOGGING_LOGGER_H_

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/result.h"

namespace logging {

// Writes one entry (prefix + text + line feed unless present) to fd 2. Off
// a fiber it returns once the entry is written; on a fiber it queues it for
// `AwaitWritten`.
void Print(std::string_view text);

// Writes `text` as it stands, without prefix or added line feed, in order
// with the entries (a stack trace after the entry that announces it), as
// `Print` does.
void WriteUnprefixed(std::string text);

// Returns once every entry the calling thread has logged, on any of its
// fibers, is written; on a fiber it parks the fiber meanwhile. Called before
// an answer leaves.
void AwaitWritten();

// Print, then end the process with exit status 1.
[[noreturn]] void Fatal(std::string_view text);

// `text` in double quotes: `"` and `\` escaped with a backslash; \a \b \f \n
// \r \t \v; other control bytes and bytes that are not valid UTF-8 as \xhh;
// other non-printable code points as \uhhhh or \Uhhhhhhhh; printable Unicode
// unchanged.
std::string Quote(std::string_view text);

// One argument of a format, as the formatter sees it. Holds views into the
// caller's values, so it lives only as long as the call it is built for.
class FormatArg {
 public:
  enum class Kind { kNil, kBool, kSigned, kUnsigned, kFloat, kText, kError };

  FormatArg(bool value) : kind_(Kind::kBool), type_("bool"), b_(value) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T value)
      : kind_(Kind::kSigned), type_(SignedName<T>()), i_(value) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T value)
      : kind_(Kind::kUnsigned), type_(UnsignedName<T>()), u_(value) {}
  FormatArg(double value) : kind_(Kind::kFloat), type_("float64"), f_(value) {}
  FormatArg(float value) : kind_(Kind::kFloat), type_("float32"), f_(value) {}
  FormatArg(std::string_view text)
      : kind_(Kind::kText), type_("string"), text_(text) {}
  FormatArg(const std::string& text) : FormatArg(std::string_view(text)) {}
  FormatArg(const char* text) : FormatArg(std::string_view(text)) {}
  FormatArg(std::nullptr_t) : kind_(Kind::kNil), type_("nil") {}
  // Errors: a present one prints its message, an absent one "<nil>".
  FormatArg(const util::Error& error) : FormatArg(&error) {}
  FormatArg(const util::Error* error)
      : kind_(error ? Kind::kError : Kind::kNil),
        type_("error"),
        text_(error ? std::string_view(error->message) : std::string_view()) {}
  FormatArg(const std::optional<util::Error>& error)
      : FormatArg(error ? &*error : nullptr) {}
  FormatArg(const util::Status& status)
      : FormatArg(status.ok() ? nullptr : &status.error()) {}

  Kind kind() const { return kind_; }
  // The argument's type as mismatch notes name it ("int", "string", ...).
  std::string_view type_name() const { return type_; }
  bool bool_value() const { return b_; }
  int64_t signed_value() const { return i_; }
  uint64_t unsigned_value() const { return u_; }
  double float_value() const { return f_; }
  // The text of a kText argument, the message of a kError one.
  std::string_view text() const { return text_; }

 private:
  template <typename T>
  static constexpr const char* SignedName() {
    if constexpr (sizeof(T) == 1) return "int8";
    if constexpr (sizeof(T) == 2) return "int16";
    if constexpr (std::same_as<T, int>) return "int";
    if constexpr (sizeof(T) == 4) return "int32";
    return "int64";
  }
  template <typename T>
  static constexpr const char* UnsignedName() {
    if constexpr (sizeof(T) == 1) return "uint8";
    if constexpr (sizeof(T) == 2) return "uint16";
    if constexpr (std::same_as<T, unsigned>) return "uint";
    if constexpr (sizeof(T) == 4) return "uint32";
    return "uint64";
  }

  Kind kind_;
  const char* type_;
  bool b_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::string_view text_;
};

// Formats `args` under `format` (the verbs above).
std::string Format(std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return Format(format, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return Format(format, list);
  }
}

template <typename... Args>
void Printf(std::string_view format, const Args&... args) {
  Print(Sprintf(format, args...));
}

template <typename... Args>
[[noreturn]] void Fatalf(std::string_view format, const Args&... args) {
  Fatal(Sprintf(format, args...));
}

}  // namespace logging

#endif  // ABSENSI_LOGGING_LOGGER_H_
