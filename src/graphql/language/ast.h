// The GraphQL syntax tree, for executable and type-system documents alike.
//
// Nodes live in the arena of the `Document` that owns them and point into the
// source text that document keeps: names and number lexemes are views of the
// source; only string values with escapes or block-string indentation are
// decoded into the arena. Nothing is copied or freed node by node.
//
// Node types mirror the reference implementation's AST kinds one for one, so
// field names follow its spelling in snake case (`selection_set`,
// `type_condition`, `default_value`). Optional children are null pointers;
// an absent name (anonymous operation, field without alias) is an empty
// `Name`, since GraphQL names are never empty.
//
// Thread safety: a Document is immutable once parsed and may be read from any
// number of threads.
#ifndef ABSENSI_GRAPHQL_LANGUAGE_AST_H_
#define ABSENSI_GRAPHQL_LANGUAGE_AST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

namespace graphql::language {

// 1-based line and column of a node's first token, as error locations report
// them. Columns count UTF-16 code units from the line start, as the reference
// implementation does, so clients see the same positions from both.
struct SourceLocation {
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t offset = 0;  // byte offset of the token in the source text

  friend bool operator==(const SourceLocation&,
                         const SourceLocation&) = default;
};

enum class Kind : uint8_t {
  kDocument,
  kOperationDefinition,
  kVariableDefinition,
  kSelectionSet,
  kField,
  kArgument,
  kFragmentSpread,
  kInlineFragment,
  kFragmentDefinition,
  // Values.
  kVariable,
  kIntValue,
  kFloatValue,
  kStringValue,
  kBooleanValue,
  kNullValue,
  kEnumValue,
  kListValue,
  kObjectValue,
  kObjectField,
  kDirective,
  // Type references.
  kNamedType,
  kListType,
  kNonNullType,
  // Parts of type-system definitions.
  kOperationTypeDefinition,
  kFieldDefinition,
  kInputValueDefinition,
  kEnumValueDefinition,
  // Type-system definitions.
  kSchemaDefinition,
  kScalarTypeDefinition,
  kObjectTypeDefinition,
  kInterfaceTypeDefinition,
  kUnionTypeDefinition,
  kEnumTypeDefinition,
  kInputObjectTypeDefinition,
  kDirectiveDefinition,
  // Type-system extensions.
  kSchemaExtension,
  kScalarTypeExtension,
  kObjectTypeExtension,
  kInterfaceTypeExtension,
  kUnionTypeExtension,
  kEnumTypeExtension,
  kInputObjectTypeExtension,
};

// The reference implementation's kind name ("OperationDefinition", ...).
std::string_view KindName(Kind kind);

// A list of child nodes, stored in the document's arena.
template <typename T>
using List = std::span<const T* const>;

struct Node {
  Kind kind;
  SourceLocation loc;

  // Checked downcast: `node->As<Field>()` is null unless the kind matches.
  template <typename T>
  const T* As() const {
    return T::Matches(kind) ? static_cast<const T*>(this) : nullptr;
  }
};

#define ABSENSI_AST_KIND(K) \
  static bool Matches(Kind k) { return k == Kind::K; }

struct Name {
  std::string_view value;  // empty when absent
  SourceLocation loc;

  bool empty() const { return value.empty(); }
};

// ---------------------------------------------------------------- values

struct Value : Node {
  static bool Matches(Kind k) {
    return k >= Kind::kVariable && k <= Kind::kObjectValue;
  }
};

struct Variable : Value {
  ABSENSI_AST_KIND(kVariable)
  Name name;  // without the "$"
};
struct IntValue : Value {
  ABSENSI_AST_KIND(kIntValue)
  std::string_view value;  // the lexeme as written
};
struct FloatValue : Value {
  ABSENSI_AST_KIND(kFloatValue)
  std::string_view value;  // the lexeme as written
};
struct StringValue : Value {
  ABSENSI_AST_KIND(kStringValue)
  std::string_view value;  // decoded
  bool block = false;
};
struct BooleanValue : Value {
  ABSENSI_AST_KIND(kBooleanValue)
  bool value = false;
};
struct NullValue : Value {
  ABSENSI_AST_KIND(kNullValue)
};
struct EnumValue : Value {
  ABSENSI_AST_KIND(kEnumValue)
  std::string_view value;
};
struct ListValue : Value {
  ABSENSI_AST_KIND(kListValue)
  List<Value> values;
};
struct ObjectField : Node {
  ABSENSI_AST_KIND(kObjectField)
  Name name;
  const Value* value = nullptr;
};
struct ObjectValue : Value {
  ABSENSI_AST_KIND(kObjectValue)
  List<ObjectField> fields;
};

// ---------------------------------------------------------------- types

struct TypeNode : Node {
  static bool Matches(Kind k) {
    return k == Kind::kNamedType || k == Kind::kListType ||
           k == Kind::kNonNullType;
  }
};
struct NamedType : TypeNode {
  ABSENSI_AST_KIND(kNamedType)
  Name name;
};
struct ListType : TypeNode {
  ABSENSI_AST_KIND(kListType)
  const TypeNode* type = nullptr;
};
struct NonNullType : TypeNode {
  ABSENSI_AST_KIND(kNonNullType)
  const TypeNode* type = nullptr;  // a NamedType or a ListType
};

// ---------------------------------------------------------------- executable

struct Argument : Node {
  ABSENSI_AST_KIND(kArgument)
  Name name;
  const Value* value = nullptr;
};

struct Directive : Node {
  ABSENSI_AST_KIND(kDirective)
  Name name;  // without the "@"
  List<Argument> arguments;
};

struct SelectionSet;

struct Selection : Node {
  static bool Matches(Kind k) {
    return k == Kind::kField || k == Kind::kFragmentSpread ||
           k == Kind::kInlineFragment;
  }
};

struct Field : Selection {
  ABSENSI_AST_KIND(kField)
  Name alias;  // empty when none
  Name name;
  List<Argument> arguments;
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;  // null for a leaf

  // The key the field is answered under: the alias when given.
  std::string_view response_key() const {
    return alias.empty() ? name.value : alias.value;
  }
};

struct FragmentSpread : Selection {
  ABSENSI_AST_KIND(kFragmentSpread)
  Name name;
  List<Directive> directives;
};

struct InlineFragment : Selection {
  ABSENSI_AST_KIND(kInlineFragment)
  const NamedType* type_condition = nullptr;  // null when none
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;
};

struct SelectionSet : Node {
  ABSENSI_AST_KIND(kSelectionSet)
  List<Selection> selections;
};

enum class OperationType : uint8_t { kQuery, kMutation, kSubscription };

// "query", "mutation" or "subscription".
std::string_view OperationTypeName(OperationType type);

// The names a directive definition may list as its locations, in the order
// of the grammar ("QUERY", ..., "DIRECTIVE_DEFINITION"); the type system
// numbers its locations in the same order.
std::span<const std::string_view> DirectiveLocationNames();

struct Definition : Node {
  static bool Matches(Kind k) {
    return k == Kind::kOperationDefinition || k == Kind::kFragmentDefinition ||
           k >= Kind::kSchemaDefinition;
  }
};

struct VariableDefinition : Node {
  ABSENSI_AST_KIND(kVariableDefinition)
  const StringValue* description = nullptr;  // null when none
  const Variable* variable = nullptr;
  const TypeNode* type = nullptr;
  const Value* default_value = nullptr;  // null when none
  List<Directive> directives;
};

struct OperationDefinition : Definition {
  ABSENSI_AST_KIND(kOperationDefinition)
  OperationType operation = OperationType::kQuery;
  const StringValue* description = nullptr;  // null when none
  Name name;                                 // empty for an anonymous operation
  List<VariableDefinition> variable_definitions;
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;
};

struct FragmentDefinition : Definition {
  ABSENSI_AST_KIND(kFragmentDefinition)
  const StringValue* description = nullptr;  // null when none
  Name name;
  const NamedType* type_condition = nullptr;
  List<Directive> directives;
  const SelectionSet* selection_set = nullptr;
};

// ---------------------------------------------------------------- type system
//
// Definitions and their extensions share one node shape per kind; `Kind`
// tells which of the two a node is, `IsExtension()` asks it directly.

inline bool IsTypeSystemExtension(Kind k) {
  return k >= Kind::kSchemaExtension;
}

struct TypeSystemNode : Definition {
  static bool Matches(Kind k) { return k >= Kind::kSchemaDefinition; }
  bool IsExtension() const { return IsTypeSystemExtension(kind); }
};

struct OperationTypeDefinition : Node {
  ABSENSI_AST_KIND(kOperationTypeDefinition)
  OperationType operation = OperationType::kQuery;
  const NamedType* type = nullptr;
};

struct SchemaDefinition : TypeSystemNode {  // also kSchemaExtension
  static bool Matches(Kind k) {
    return k == Kind::kSchemaDefinition || k == Kind::kSchemaExtension;
  }
  const StringValue* description = nullptr;  // definitions only
  List<Directive> directives;
  List<OperationTypeDefinition> operation_types;
};

struct InputValueDefinition : Node {
  ABSENSI_AST_KIND(kInputValueDefinition)
  const StringValue* description = nullptr;
  Name name;
  const TypeNode* type = nullptr;
  const Value* default_value = nullptr;  // null when none
  List<Directive> directives;
};

struct FieldDefinition : Node {
  ABSENSI_AST_KIND(kFieldDefinition)
  const StringValue* description = nullptr;
  Name name;
  List<InputValueDefinition> arguments;
  const TypeNode* type = nullptr;
  List<Directive> directives;
};

struct EnumValueDefinition : Node {
  ABSENSI_AST_KIND(kEnumValueDefinition)
  const StringValue* description = nullptr;
  Name name;
  List<Directive> directives;
};

// Common head of every named type definition or extension.
struct TypeDefinition : TypeSystemNode {
  static bool Matches(Kind k) {
    return (k >= Kind::kScalarTypeDefinition &&
            k <= Kind::kInputObjectTypeDefinition) ||
           k >= Kind::kScalarTypeExtension;
  }
  const StringValue* description = nullptr;  // definitions only
  Name name;
  List<Directive> directives;
};

struct ScalarTypeDefinition : TypeDefinition {  // also kScalarTypeExtension
  static bool Matches(Kind k) {
    return k == Kind::kScalarTypeDefinition || k == Kind::kScalarTypeExtension;
  }
};

// Object and interface types (and their extensions).
struct ObjectTypeDefinition : TypeDefinition {
  static bool Matches(Kind k) {
    return k == Kind::kObjectTypeDefinition ||
           k == Kind::kObjectTypeExtension ||
           k == Kind::kInterfaceTypeDefinition ||
           k == Kind::kInterfaceTypeExtension;
  }
  List<NamedType> interfaces;
  List<FieldDefinition> fields;
};
using InterfaceTypeDefinition = ObjectTypeDefinition;

struct UnionTypeDefinition : TypeDefinition {  // also kUnionTypeExtension
  static bool Matches(Kind k) {
    return k == Kind::kUnionTypeDefinition || k == Kind::kUnionTypeExtension;
  }
  List<NamedType> types;
};

struct EnumTypeDefinition : TypeDefinition {  // also kEnumTypeExtension
  static bool Matches(Kind k) {
    return k == Kind::kEnumTypeDefinition || k == Kind::kEnumTypeExtension;
  }
  List<EnumValueDefinition> values;
};

struct InputObjectTypeDefinition : TypeDefinition {  // and its extension
  static bool Matches(Kind k) {
    return k == Kind::kInputObjectTypeDefinition ||
           k == Kind::kInputObjectTypeExtension;
  }
  List<InputValueDefinition> fields;
};

struct DirectiveDefinition : TypeSystemNode {
  ABSENSI_AST_KIND(kDirectiveDefinition)
  const StringValue* description = nullptr;
  Name name;
  List<InputValueDefinition> arguments;
  bool repeatable = false;
  List<Name> locations;  // as written: "FIELD", "QUERY", ...
};

#undef ABSENSI_AST_KIND

// ---------------------------------------------------------------- document

struct DocumentNode : Node {
  static bool Matches(Kind k) { return k == Kind::kDocument; }
  List<Definition> definitions;
};

// The memory a document's nodes live in: bump-allocated from chunks taken
// from the heap, released all at once with the document. Lighter than a
// std::pmr::monotonic_buffer_resource over the default resource, whose
// chunks are aligned allocations: on a small document that set-up is a
// noticeable share of the parse.
//
// Thread safety: one writer (the parser); not shared while it allocates.
class DocumentArena final : public std::pmr::memory_resource {
 public:
  explicit DocumentArena(size_t first_chunk = 1024)
      : next_chunk_(first_chunk) {}
  // Allocates from `buffer` (not owned; aligned as malloc's memory is)
  // first, then from chunks of `next_chunk` bytes and more.
  DocumentArena(void* buffer, size_t size, size_t next_chunk)
      : cursor_(reinterpret_cast<uintptr_t>(buffer)),
        limit_(cursor_ + size),
        next_chunk_(next_chunk),
        reserved_(size) {}
  DocumentArena(const DocumentArena&) = delete;
  DocumentArena& operator=(const DocumentArena&) = delete;
  ~DocumentArena() override;

  // The bytes the arena has taken from the heap, the given buffer included.
  size_t reserved() const { return reserved_; }

 private:
  struct Chunk {
    Chunk* next;
  };

  void* do_allocate(size_t bytes, size_t align) override;
  // Everything is released with the arena.
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const memory_resource& other) const noexcept override {
    return this == &other;
  }

  Chunk* chunks_ = nullptr;  // the newest first
  uintptr_t cursor_ = 0;
  uintptr_t limit_ = 0;
  size_t next_chunk_;
  size_t reserved_ = 0;
};

// A parsed document: the source text, the arena and the root node together,
// so that the tree can never outlive the text it points into.
class Document {
 public:
  Document(std::string source, std::string source_name = "GraphQL request");
  // A document whose arena starts in `arena_bytes` allocated together with
  // the document, so that a typical parse allocates once.
  static std::unique_ptr<Document> Create(std::string source,
                                          std::string source_name,
                                          size_t arena_bytes);
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Frees a document of either making: both come from ::operator new.
  static void operator delete(void* memory) { ::operator delete(memory); }

  std::string_view source() const { return source_; }
  std::string_view source_name() const { return source_name_; }
  const DocumentNode& root() const { return *root_; }
  List<Definition> definitions() const { return root_->definitions; }
  // About what the document holds of the heap: its text, its tree.
  size_t memory_bytes() const {
    return sizeof(Document) + source_.capacity() + source_name_.capacity() +
           arena_.reserved();
  }

  // For the parser: the arena every node of this document is allocated in.
  std::pmr::memory_resource* arena() { return &arena_; }
  void set_root(const DocumentNode* root) { root_ = root; }

 private:
  Document(std::string source, std::string source_name, void* arena_buffer,
           size_t arena_bytes) noexcept;

  std::string source_;
  std::string source_name_;
  DocumentArena arena_;
  const DocumentNode* root_;  // never null: an empty document until set
};

}  // namespace graphql::language

#endif  // ABSENSI_GRAPHQL_LANGUAGE_AST_H_
