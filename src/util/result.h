// Errors as values.
//
// `Error` is a failure whose message is its whole text: what a caller logs or
// hands to a client is `error.message`, nothing is appended. `Result<T>` holds
// either a `T` or an `Error`; `Result<void>` (spelled `Status` too) holds only
// the possible error. A layer with richer failures (a GraphQL error with its
// locations) names its own error type as the second parameter.
//
// Thread safety: plain values; a const Result may be read from any thread.
#ifndef ABSENSI_UTIL_RESULT_H_
#define ABSENSI_UTIL_RESULT_H_

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace util {

struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

inline Error MakeError(std::string message) {
  return Error{std::move(message)};
}

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& {
    assert(!ok());
    return *error_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

inline Status OkStatus() { return Status(); }

}  // namespace util

#endif  // ABSENSI_UTIL_RESULT_H_
