// What every validation rule sees: the schema, the document, the type
// information at the current node, the path of ancestors, the error sink and
// the document-wide facts several rules share (fragments by name, the spreads
// below a selection set, the fragments an operation reaches, the variables
// it uses), each computed once on first use.
//
// The error sink keeps the reference's limits: reporting past `max_errors`
// records "Too many validation errors, error limit reached. Validation
// aborted." and ends validation; spending more fragment work than the budget
// records "Validation aborted." and ends it too. After the end every further
// report is dropped and `done()` is true, so rules and the walk unwind.
//
// Thread safety: one validation on one thread.
#ifndef ABSENSI_GRAPHQL_VALIDATION_VALIDATION_CONTEXT_H_
#define ABSENSI_GRAPHQL_VALIDATION_VALIDATION_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphql/error.h"
#include "graphql/language/ast.h"
#include "graphql/schema/schema.h"
#include "graphql/validation/type_info.h"

namespace graphql::validation {

struct VariableUsage {
  const language::Variable* node = nullptr;
  const schema::Type* type = nullptr;  // the input type at the use, if known
  const language::Value* default_value = nullptr;  // of that position
  const schema::Type* parent_type = nullptr;
};

class ValidationContext {
 public:
  ValidationContext(const schema::Schema& schema,
                    const language::DocumentNode& document, size_t max_errors);
  ValidationContext(const ValidationContext&) = delete;
  ValidationContext& operator=(const ValidationContext&) = delete;
  ~ValidationContext();

  // Memory for everything one validation builds besides its errors,
  // released at once when it ends.
  std::pmr::memory_resource* arena() { return &arena_; }

  const schema::Schema& schema() const { return schema_; }
  const language::DocumentNode& document() const { return document_; }
  TypeResolver& types() { return types_; }
  const TypeInfo& type_info() const { return type_info_; }
  TypeInfo& mutable_type_info() { return type_info_; }

  // Ancestors of the node being visited, root first; set by the walk.
  void set_path(const std::pmr::vector<const language::Node*>* path) {
    path_ = path;
  }
  // The `up`-th ancestor: 0 is the parent. Null above the root.
  const language::Node* Ancestor(size_t up) const;
  // The top-level definition the visited node belongs to, null for the
  // document itself.
  const language::Node* TopDefinition() const;

  void ReportError(std::string message,
                   std::vector<language::SourceLocation> locations);
  void ReportError(std::string message, const language::Node& node) {
    ReportError(std::move(message), {node.loc});
  }
  bool done() const { return done_; }
  std::vector<GraphQLError> TakeErrors() { return std::move(errors_); }

  // Spends fragment work; false once the budget is exhausted (validation
  // has then ended).
  bool SpendFragmentWork(int64_t cost);
  // Ends validation with "Validation aborted.".
  void Abort();

  const language::FragmentDefinition* GetFragment(std::string_view name);
  // A directive defined in the document itself (the last of a name), null
  // when none.
  const language::DirectiveDefinition* GetLocalDirective(std::string_view name);
  // Whether the document itself defines a type of that name.
  bool IsTypeDefinedLocally(std::string_view name);
  // Spreads anywhere below `set`, in the reference's (stack) order.
  const std::pmr::vector<const language::FragmentSpread*>& GetFragmentSpreads(
      const language::SelectionSet* set);
  // Fragments reached from the operations, transitively; null when the
  // work budget ran out.
  const std::pmr::vector<const language::FragmentDefinition*>*
  GetRecursivelyReferencedFragments(
      std::span<const language::OperationDefinition* const> operations);
  // Variables used in the operation and the fragments it reaches; null when
  // the work budget ran out.
  const std::pmr::vector<VariableUsage>* GetRecursiveVariableUsages(
      const language::OperationDefinition* operation);

 private:
  const std::pmr::vector<VariableUsage>& GetVariableUsages(
      const language::Node* definition);

  // Declared first: every member below may allocate from it.
  alignas(std::max_align_t) std::byte initial_block_[16 << 10];
  std::pmr::monotonic_buffer_resource arena_;
  const schema::Schema& schema_;
  const language::DocumentNode& document_;
  TypeResolver types_;
  TypeInfo type_info_;
  const std::pmr::vector<const language::Node*>* path_ = nullptr;
  size_t max_errors_;
  std::vector<GraphQLError> errors_;
  bool done_ = false;
  int64_t remaining_fragment_work_ = 50000;

  void IndexDefinitions();

  bool definitions_indexed_ = false;
  std::pmr::unordered_map<std::string_view,
                          const language::DirectiveDefinition*>
      local_directives_;
  std::pmr::unordered_map<std::string_view, bool> local_types_;
  std::pmr::unordered_map<std::string_view, const language::FragmentDefinition*>
      fragments_;
  std::pmr::unordered_map<const language::SelectionSet*,
                          std::pmr::vector<const language::FragmentSpread*>>
      spreads_;
  // Keyed by the sorted names of the fragments spread directly.
  std::pmr::unordered_map<std::pmr::string,
                          std::pmr::vector<const language::FragmentDefinition*>>
      referenced_fragments_;
  std::pmr::unordered_map<const language::Node*,
                          std::pmr::vector<VariableUsage>>
      variable_usages_;
  std::pmr::unordered_map<const void*, std::pmr::vector<VariableUsage>>
      recursive_variable_usages_;
};

}  // namespace graphql::validation

#endif  // ABSENSI_GRAPHQL_VALIDATION_VALIDATION_CONTEXT_H_
