// Readers of coerced argument values, one per C++ parameter type of the
// resolver interfaces, and the argument function built from them.
//
// The engine has already coerced each argument against its declared type
// (an ID literal 42 is the text "42", a number sent through a variable for
// a String is its text as sent), so a reader only checks the value's kind:
//
//   std::string                 required text or ID; absent: empty text
//   std::optional<std::string>  optional text; absent or null: nothing
//   std::optional<int>          optional Int; absent or null: nothing
//   bool                        Boolean; absent: false
//
// Any other kind fails with "%T is not a string", "%T is not an int" or
// "%T is not a bool", %T naming the value's kind; validation makes these
// unreachable.
//
// Thread safety: pure functions.
#ifndef ABSENSI_GRAPH_GENERATED_ARGUMENTS_H_
#define ABSENSI_GRAPH_GENERATED_ARGUMENTS_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "graphql/execution/resolver.h"
#include "graphql/execution/value.h"
#include "graphql/schema/schema.h"
#include "util/result.h"

namespace graph::generated {

template <typename T>
struct ArgumentReader;

template <>
struct ArgumentReader<std::string> {
  static util::Result<std::string> Read(const graphql::execution::Value* v);
};
template <>
struct ArgumentReader<std::optional<std::string>> {
  static util::Result<std::optional<std::string>> Read(
      const graphql::execution::Value* v);
};
template <>
struct ArgumentReader<std::optional<int>> {
  static util::Result<std::optional<int>> Read(
      const graphql::execution::Value* v);
};
template <>
struct ArgumentReader<bool> {
  static util::Result<bool> Read(const graphql::execution::Value* v);
};

// The failure of an argument function: the argument it stopped at.
struct ArgumentFailure {
  std::string argument;
  std::string message;
};

// The argument function of a field: reads `args` into a tuple of `Ts...`,
// the i-th from the field's i-th declared argument, stopping at the first
// reading error.
template <typename... Ts>
util::Result<std::tuple<Ts...>, ArgumentFailure> ReadArguments(
    const graphql::execution::ArgumentValues& args,
    std::span<const graphql::schema::InputValue> declared) {
  std::tuple<Ts...> values;
  std::optional<ArgumentFailure> failure;
  size_t i = 0;
  auto read_one = [&](auto& slot) {
    if (failure) return;
    using T = std::remove_reference_t<decltype(slot)>;
    std::string_view name =
        i < declared.size() ? std::string_view(declared[i].name) : "";
    ++i;
    auto read = ArgumentReader<T>::Read(args.Find(name));
    if (!read.ok()) {
      failure = ArgumentFailure{std::string(name), read.error().message};
      return;
    }
    slot = std::move(read).value();
  };
  std::apply([&](auto&... slots) { (read_one(slots), ...); }, values);
  if (failure) return std::move(*failure);
  return values;
}

}  // namespace graph::generated

#endif  // ABSENSI_GRAPH_GENERATED_ARGUMENTS_H_
