#include "graphql/language/ast.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>
#include <utility>

namespace graphql::language {

namespace {

constexpr std::string_view kDirectiveLocations[] = {
    "QUERY",
    "MUTATION",
    "SUBSCRIPTION",
    "FIELD",
    "FRAGMENT_DEFINITION",
    "FRAGMENT_SPREAD",
    "INLINE_FRAGMENT",
    "VARIABLE_DEFINITION",
    "SCHEMA",
    "SCALAR",
    "OBJECT",
    "FIELD_DEFINITION",
    "ARGUMENT_DEFINITION",
    "INTERFACE",
    "UNION",
    "ENUM",
    "ENUM_VALUE",
    "INPUT_OBJECT",
    "INPUT_FIELD_DEFINITION",
    "DIRECTIVE_DEFINITION",
};

constexpr std::string_view kKindNames[] = {
    "Document",
    "OperationDefinition",
    "VariableDefinition",
    "SelectionSet",
    "Field",
    "Argument",
    "FragmentSpread",
    "InlineFragment",
    "FragmentDefinition",
    "Variable",
    "IntValue",
    "FloatValue",
    "StringValue",
    "BooleanValue",
    "NullValue",
    "EnumValue",
    "ListValue",
    "ObjectValue",
    "ObjectField",
    "Directive",
    "NamedType",
    "ListType",
    "NonNullType",
    "OperationTypeDefinition",
    "FieldDefinition",
    "InputValueDefinition",
    "EnumValueDefinition",
    "SchemaDefinition",
    "ScalarTypeDefinition",
    "ObjectTypeDefinition",
    "InterfaceTypeDefinition",
    "UnionTypeDefinition",
    "EnumTypeDefinition",
    "InputObjectTypeDefinition",
    "DirectiveDefinition",
    "SchemaExtension",
    "ScalarTypeExtension",
    "ObjectTypeExtension",
    "InterfaceTypeExtension",
    "UnionTypeExtension",
    "EnumTypeExtension",
    "InputObjectTypeExtension",
};
static_assert(static_cast<size_t>(Kind::kInputObjectTypeExtension) + 1 ==
              std::size(kKindNames));

// The root of a document that has not been parsed (yet): no definitions.
const DocumentNode kEmptyDocument{{Kind::kDocument, {1, 1, 0}}, {}};

}  // namespace

std::string_view KindName(Kind kind) {
  auto index = static_cast<size_t>(kind);
  return index < std::size(kKindNames) ? kKindNames[index] : std::string_view();
}

std::span<const std::string_view> DirectiveLocationNames() {
  return kDirectiveLocations;
}

std::string_view OperationTypeName(OperationType type) {
  switch (type) {
    case OperationType::kQuery:
      return "query";
    case OperationType::kMutation:
      return "mutation";
    case OperationType::kSubscription:
      return "subscription";
  }
  return "query";
}

DocumentArena::~DocumentArena() {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    std::free(chunks_);
    chunks_ = next;
  }
}

void* DocumentArena::do_allocate(size_t bytes, size_t align) {
  uintptr_t at = (cursor_ + align - 1) & ~(uintptr_t{align} - 1);
  if (cursor_ == 0 || at + bytes > limit_) {
    // The chunk header keeps the space after it aligned as malloc's is.
    constexpr size_t kHeader = alignof(std::max_align_t);
    static_assert(kHeader >= sizeof(Chunk));
    const size_t size = std::max(next_chunk_, bytes + align) + kHeader;
    next_chunk_ = std::min<size_t>(next_chunk_ * 2, size_t{1} << 20);
    auto* chunk = static_cast<Chunk*>(std::malloc(size));
    if (chunk == nullptr) throw std::bad_alloc();
    reserved_ += size;
    chunk->next = chunks_;
    chunks_ = chunk;
    cursor_ = reinterpret_cast<uintptr_t>(chunk) + kHeader;
    limit_ = reinterpret_cast<uintptr_t>(chunk) + size;
    at = (cursor_ + align - 1) & ~(uintptr_t{align} - 1);
  }
  cursor_ = at + bytes;
  return reinterpret_cast<void*>(at);
}

Document::Document(std::string source, std::string source_name)
    : source_(std::move(source)),
      source_name_(std::move(source_name)),
      root_(&kEmptyDocument) {}

Document::Document(std::string source, std::string source_name,
                   void* arena_buffer, size_t arena_bytes) noexcept
    : source_(std::move(source)),
      source_name_(std::move(source_name)),
      arena_(arena_buffer, arena_bytes, arena_bytes),
      root_(&kEmptyDocument) {}

std::unique_ptr<Document> Document::Create(std::string source,
                                           std::string source_name,
                                           size_t arena_bytes) {
  // The arena's space follows the document, aligned as malloc's memory is.
  constexpr size_t kAlign = alignof(std::max_align_t);
  constexpr size_t kHead = (sizeof(Document) + kAlign - 1) & ~(kAlign - 1);
  void* memory = ::operator new(kHead + arena_bytes);
  return std::unique_ptr<Document>(
      new (memory) Document(std::move(source), std::move(source_name),
                            static_cast<char*>(memory) + kHead, arena_bytes));
}

}  // namespace graphql::language
