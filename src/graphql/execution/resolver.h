// The resolver interface: how the executor asks for a field's value.
//
// The executor walks the operation's selection sets; for every field other
// than `__typename` it looks up the `FieldResolver` bound to that field of
// the object type (see BoundSchema), coerces the field's arguments, and
// calls it with `ResolveParams`. The resolver answers a `Resolved`: a leaf
// value, an object (a pointer to the caller's record plus, for abstract
// field types, its concrete object type), a list of those, null, or
// "nothing" (no value at all), or an error. The executor then writes the
// value as JSON straight into the response buffer, resolving the object's
// sub-selection through the resolvers bound to the object's type, with the
// object pointer passed as `source`.
//
// Leaves are written by what the resolver hands back: a string as a JSON
// string (also for ID and enum fields: give the enum value's name), an
// integer, a float or a boolean as JSON number or literal.
//
// Lifetimes: a `Resolved` that borrows (`StringView`, `Object`) must stay
// valid until the field's value has been written; borrowing from `source`
// is always safe, since a parent outlives the writing of its children. A
// resolver that creates a record hands it over with `Own`.
//
// Thread safety: resolvers are called concurrently (query root fields run in
// parallel on the worker pool); a resolver must be safe to call from any
// thread. ResolveParams and everything it points to are read-only.
//
// Faults: a resolver may throw; the executor catches the exception at the
// field, hands it to the operation's recover function (see
// OperationContext), and records the returned error at the field's path.
#ifndef ABSENSI_GRAPHQL_EXECUTION_RESOLVER_H_
#define ABSENSI_GRAPHQL_EXECUTION_RESOLVER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphql/error.h"
#include "graphql/execution/value.h"
#include "graphql/language/ast.h"
#include "graphql/schema/schema.h"
#include "util/result.h"

namespace util {
class WorkerPool;
}

namespace graphql::execution {

class Resolved {
 public:
  enum class Kind : uint8_t {
    kNothing,  // no value at all: "must not be null" for a non-null field
    kNull,     // an absent value or record
    kBoolean,
    kInt,
    kFloat,
    kString,
    kObject,
    kList,
  };

  Resolved() = default;  // nothing
  static Resolved Nothing() { return Resolved(); }
  static Resolved Null() { return Make(Kind::kNull); }
  static Resolved Boolean(bool value) {
    Resolved r = Make(Kind::kBoolean);
    r.int_ = value ? 1 : 0;
    return r;
  }
  static Resolved Int(int64_t value) {
    Resolved r = Make(Kind::kInt);
    r.int_ = value;
    return r;
  }
  static Resolved Float(double value) {
    Resolved r = Make(Kind::kFloat);
    r.float_ = value;
    return r;
  }
  // Owns a copy of `text`.
  static Resolved String(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    Resolved r = Make(Kind::kString);
    r.text_ = *owned;
    r.keep_alive_ = std::move(owned);
    return r;
  }
  // Borrows `text` (see Lifetimes above).
  static Resolved StringView(std::string_view text) {
    Resolved r = Make(Kind::kString);
    r.text_ = text;
    return r;
  }
  // Null when absent, else borrows the text.
  static Resolved OptionalStringView(const std::optional<std::string>& text) {
    return text ? StringView(*text) : Null();
  }
  // Borrows `object`. `type` is the concrete object type; null means the
  // field's own (object) type.
  static Resolved Object(const void* object,
                         const schema::Type* type = nullptr) {
    if (object == nullptr) return Null();
    Resolved r = Make(Kind::kObject);
    r.object_ = object;
    r.object_type_ = type;
    return r;
  }
  // Takes ownership of a record; the pointer the sub-fields see as `source`
  // is `const T*`.
  template <typename T>
  static Resolved Own(T value, const schema::Type* type = nullptr) {
    return Own(std::make_shared<const T>(std::move(value)), type);
  }
  template <typename T>
  static Resolved Own(std::shared_ptr<const T> value,
                      const schema::Type* type = nullptr) {
    Resolved r = Object(value.get(), type);
    r.keep_alive_ = std::move(value);
    return r;
  }
  // Copies share what they own.
  static Resolved List(std::vector<Resolved> items) {
    Resolved r = Make(Kind::kList);
    if (!items.empty()) {
      auto owned =
          std::make_shared<const std::vector<Resolved>>(std::move(items));
      r.object_ = owned.get();
      r.keep_alive_ = std::move(owned);
    }
    return r;
  }
  // A list of `size` items that `item(data, i)` makes one at a time, as
  // each is written: a long list of borrowed records then needs no vector
  // of its items. Borrows `data` (see Lifetimes above).
  using ItemFunction = Resolved (*)(const void* data, size_t index);
  static Resolved Sequence(const void* data, size_t size, ItemFunction item) {
    Resolved r = Make(Kind::kList);
    r.object_ = data;
    r.int_ = static_cast<int64_t>(size);
    r.item_ = item;
    return r;
  }

  Kind kind() const { return kind_; }
  bool is_null_or_nothing() const {
    return kind_ == Kind::kNull || kind_ == Kind::kNothing;
  }
  bool boolean() const { return int_ != 0; }
  int64_t integer() const { return int_; }
  double floating() const { return float_; }
  std::string_view text() const { return text_; }
  const void* object() const { return object_; }
  const schema::Type* object_type() const { return object_type_; }
  // A list's items: in `items()`, or made by `MakeItem` when it is a
  // sequence (`is_sequence()`).
  const std::vector<Resolved>& items() const {
    static const std::vector<Resolved> kNone;
    return kind_ == Kind::kList && item_ == nullptr && object_ != nullptr
               ? *static_cast<const std::vector<Resolved>*>(object_)
               : kNone;
  }
  bool is_sequence() const { return item_ != nullptr; }
  size_t sequence_size() const { return static_cast<size_t>(int_); }
  Resolved MakeItem(size_t index) const { return item_(object_, index); }

 private:
  static Resolved Make(Kind kind) {
    Resolved r;
    r.kind_ = kind;
    return r;
  }

  Kind kind_ = Kind::kNothing;
  int64_t int_ = 0;  // also a sequence's size
  double float_ = 0;
  std::string_view text_;  // into keep_alive_ when owned
  // A record, a list's items or a sequence's data.
  const void* object_ = nullptr;
  const schema::Type* object_type_ = nullptr;
  ItemFunction item_ = nullptr;
  // What it owns: a record, a text or a list's items; one member, so that
  // dropping a value costs one test.
  std::shared_ptr<const void> keep_alive_;
};

// The path from the response's root to a field or list element, as a chain
// of frames on the executing thread's stack.
struct ResponsePath {
  const ResponsePath* parent = nullptr;
  std::string_view key;  // a response key, or empty for a list index
  int64_t index = -1;    // a list index, or -1 for a key

  std::vector<PathSegment> ToSegments() const;
};

// The coerced arguments of one field, in the field's argument order. An
// argument the request left out and that has no default is absent (Find
// answers null); one given as null is present with a null value.
//
// A field's few arguments are found by a scan; an operation's many
// variables through an ordered index, built as they are added, so that many
// uses of many variables cost n log n.
class ArgumentValues {
 public:
  const Value* Find(std::string_view name) const {
    if (members_.size() <= kScanLimit) {
      for (const ValueMember& m : members_)
        if (m.name == name) return &m.value;
      return nullptr;
    }
    auto it = index_->find(name);
    return it == index_->end() ? nullptr : &members_[it->second].value;
  }
  const std::vector<ValueMember>& members() const { return members_; }
  void Add(std::string name, Value value) {
    members_.push_back({std::move(name), std::move(value)});
    if (members_.size() == kScanLimit + 1) {
      index_ = std::make_unique<Index>();
      for (size_t i = 0; i < members_.size(); ++i)
        index_->emplace(members_[i].name, i);
    } else if (members_.size() > kScanLimit + 1) {
      index_->emplace(members_.back().name, members_.size() - 1);
    }
  }

 private:
  static constexpr size_t kScanLimit = 16;
  std::vector<ValueMember> members_;
  // Name -> position of its first member, made once there are many.
  using Index = std::map<std::string, size_t, std::less<>>;
  std::unique_ptr<Index> index_;
};

// The coerced variables of an operation, by name (without "$"). A variable
// that was neither provided nor defaulted is absent.
using VariableValues = ArgumentValues;

// A fault caught at a field: the exception's text and the stack trace taken
// where it was caught.
struct Fault {
  std::string what;
  std::string stack_trace;
};

// Turns a fault into the error the client sees; it is the transport's to
// say what a client and the log learn of it. Called from any thread.
using RecoverFunction = std::function<GraphQLError(const Fault& fault)>;

// What one operation runs with, built by the transport once per request.
struct OperationContext {
  const language::Document* document = nullptr;
  const language::OperationDefinition* operation = nullptr;
  const VariableValues* variables = nullptr;  // null: none
  // When false, `__schema` and `__type` answer "introspection disabled".
  bool introspection_enabled = true;
  // Opaque per-request data for resolvers (the request's authentication,
  // for instance); the executor never reads it.
  const void* request_context = nullptr;
  // Where the query's root fields run in parallel; null runs them one after
  // another on the calling thread.
  util::WorkerPool* pool = nullptr;
  // Describes each fault. Without one, or when it throws, the fault is
  // recorded with an empty message: no detail of it reaches the client.
  const RecoverFunction* recover = nullptr;
};

struct ResolveParams {
  // The parent object as its resolver handed it over; null for root fields.
  const void* source = nullptr;
  const ArgumentValues* arguments = nullptr;
  const schema::Type* parent_type = nullptr;
  const schema::Field* field = nullptr;  // its definition
  // The first syntax node of the field (the one merged fields share).
  const language::Field* node = nullptr;
  const ResponsePath* path = nullptr;
  const OperationContext* operation = nullptr;
  const schema::Schema* schema = nullptr;
  // A resolver whose error comes from reading one of its arguments names
  // that argument here; the error's path then ends with the name.
  std::string* failed_argument = nullptr;

  // Typed access to `source` (the resolver knows the record type it bound).
  template <typename T>
  const T& Source() const {
    return *static_cast<const T*>(source);
  }
};

// A resolver is a plain function pointer plus an opaque datum, so that the
// fields of plain records (one accessor per member, see MemberResolver)
// cost one indirect call and no allocation.
using ResolveFunction = util::Result<Resolved> (*)(const void* data,
                                                   const ResolveParams& params);

struct FieldResolver {
  ResolveFunction function = nullptr;
  const void* data = nullptr;

  util::Result<Resolved> operator()(const ResolveParams& params) const {
    return function(data, params);
  }
};

// A resolver for member `M` of record `T`: a `std::string` member is a
// borrowed string, a `std::optional<std::string>` member null or a string,
// a `bool` a boolean, an integral an Int.
template <auto M>
struct MemberResolver;

template <typename T, typename V, V T::*M>
struct MemberResolver<M> {
  static util::Result<Resolved> Resolve(const void*,
                                        const ResolveParams& params) {
    const V& value = static_cast<const T*>(params.source)->*M;
    if constexpr (std::is_same_v<V, std::string>) {
      return Resolved::StringView(value);
    } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
      return Resolved::OptionalStringView(value);
    } else if constexpr (std::is_same_v<V, bool>) {
      return Resolved::Boolean(value);
    } else {
      static_assert(std::is_integral_v<V>, "unsupported member type");
      return Resolved::Int(static_cast<int64_t>(value));
    }
  }
  static constexpr FieldResolver Get() { return {&Resolve, nullptr}; }
};

}  // namespace graphql::execution

#endif  // ABSENSI_GRAPHQL_EXECUTION_RESOLVER_H_
