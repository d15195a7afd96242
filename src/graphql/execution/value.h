// Input values: what a request sends in `variables` and `extensions`, and
// what arguments are coerced to before a resolver sees them.
//
// A small immutable tree: null, boolean, number, string, enum, list, or
// object with its members in the order they were given. A number keeps its
// text exactly as sent (JSON) or written (GraphQL literal), never a double,
// so that "-6.2000" given to a String argument reaches the resolver as
// "-6.2000". Coercion to Int leaves the number's plain decimal text.
//
// Thread safety: immutable values; share freely between threads.
#ifndef ABSENSI_GRAPHQL_EXECUTION_VALUE_H_
#define ABSENSI_GRAPHQL_EXECUTION_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace graphql::execution {

struct ValueMember;

class Value {
 public:
  enum class Kind : uint8_t {
    kNull,
    kBoolean,
    kNumber,  // text(): the lexeme
    kString,  // text(): the decoded string
    kEnum,    // text(): the enum value's name (GraphQL literals only)
    kList,
    kObject,
  };

  Value();  // null
  static Value Null();
  static Value Boolean(bool value);
  static Value Number(std::string lexeme);
  static Value String(std::string text);
  static Value Enum(std::string name);
  static Value List(std::vector<Value> items);
  static Value Object(std::vector<ValueMember> members);

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool boolean() const { return boolean_; }
  const std::string& text() const {
    return shared_text_ ? *shared_text_ : text_;
  }
  const std::vector<Value>& items() const;
  const std::vector<ValueMember>& members() const;
  // The first member named `name` of an object, null when there is none.
  const Value* Find(std::string_view name) const;
  // The items of a list and the members of an object, for the code that
  // built the value to change in place before it shares it.
  std::vector<Value>& mutable_items() { return items_; }
  std::vector<ValueMember>& mutable_members() { return members_; }
  // An object's members, moved out of a value that is no longer needed
  // (it is left null), so that a large request is not copied again.
  std::vector<ValueMember> TakeMembers() &&;

  // A number whose value is a whole number that fits, else nothing.
  std::optional<int64_t> ToInt64() const;
  std::optional<double> ToDouble() const;

  // How the reference implementation prints the value in its messages:
  // strings as JSON strings, numbers as JavaScript prints them, lists as
  // "[1, 2]", objects as "{ a: 1 }".
  std::string Inspect() const;

  // Compact JSON text; enums as strings.
  std::string ToJson() const;

  friend bool operator==(const Value&, const Value&);

 private:
  // A long text (a photograph) is shared by the copies that coercion makes
  // of a request's values instead of being copied with each of them.
  static constexpr size_t kSharedTextMinimum = 1024;
  void SetText(std::string text);

  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  std::string text_;                                // short texts
  std::shared_ptr<const std::string> shared_text_;  // long ones
  std::vector<Value> items_;
  std::vector<ValueMember> members_;
};

struct ValueMember {
  std::string name;
  Value value;

  friend bool operator==(const ValueMember&, const ValueMember&) = default;
};

// Name of a value's kind as error messages print it: "null", "bool",
// "number", "string", "enum", "list", "object".
std::string_view KindName(Value::Kind kind);

// How deep arrays and objects may nest in JSON that ParseJson accepts. The
// walks over a value (copying, comparing, writing, destroying it, coercing
// it to a type) recurse once per level; this bound keeps them well within a
// fiber's stack. Parsing itself keeps its own stack on the heap.
inline constexpr size_t kMaxJsonDepth = 512;

// Parses JSON text (RFC 8259) into a Value, numbers kept as their exact
// lexemes; the members of an object stay in the order sent, a repeated
// name in its first place with its last value. On failure the error's
// message describes the fault: nesting deeper than kMaxJsonDepth fails
// with simdjson's depth error.
util::Result<Value> ParseJson(std::string_view text);

}  // namespace graphql::execution

#endif  // ABSENSI_GRAPHQL_EXECUTION_VALUE_H_
