#include "graphql/validation/validate.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphql/validation/rule.h"
#include "graphql/validation/validation_context.h"
#include "graphql/validation/walker.h"

namespace graphql::validation {

namespace {

constexpr size_t kKindCount =
    static_cast<size_t>(language::Kind::kInputObjectTypeExtension) + 1;
constexpr size_t kMaxRules = 32;

// For each node kind, the rules to call on entering and on leaving, in rule
// order. Leaving also visits the rules that enter the kind, since one of
// them may be skipping that very node.
struct DispatchTable {
  struct Entry {
    std::array<uint8_t, kMaxRules> rules;
    uint8_t size = 0;
  };
  std::array<Entry, kKindCount> enter;
  std::array<Entry, kKindCount> leave;

  explicit DispatchTable(const std::pmr::vector<RulePtr>& rules) {
    assert(rules.size() <= kMaxRules);
    for (size_t k = 0; k < kKindCount; ++k) {
      const auto kind = static_cast<language::Kind>(k);
      for (size_t i = 0; i < rules.size(); ++i) {
        const bool enters = rules[i]->enter_kinds().Has(kind);
        if (enters) enter[k].rules[enter[k].size++] = static_cast<uint8_t>(i);
        if (enters || rules[i]->leave_kinds().Has(kind)) {
          leave[k].rules[leave[k].size++] = static_cast<uint8_t>(i);
        }
      }
    }
  }
};

// Runs all rules side by side over one walk. Each rule may skip a subtree
// for itself alone: `skipping_[i]` is the node whose subtree rule i skips.
class ParallelVisitor {
 public:
  ParallelVisitor(ValidationContext& context, std::pmr::vector<RulePtr> rules)
      : context_(context), rules_(std::move(rules)) {
    skipping_.fill(nullptr);
  }

  bool Enter(const language::Node& node) {
    const auto& entry = Table().enter[static_cast<size_t>(node.kind)];
    for (uint8_t n = 0; n < entry.size; ++n) {
      const uint8_t i = entry.rules[n];
      if (skipping_[i] != nullptr) continue;
      if (!rules_[i]->Enter(node)) skipping_[i] = &node;
      if (context_.done()) break;
    }
    return true;
  }

  void Leave(const language::Node& node) {
    const auto& entry = Table().leave[static_cast<size_t>(node.kind)];
    for (uint8_t n = 0; n < entry.size; ++n) {
      const uint8_t i = entry.rules[n];
      if (skipping_[i] == nullptr) {
        if (rules_[i]->leave_kinds().Has(node.kind)) rules_[i]->Leave(node);
        if (context_.done()) break;
      } else if (skipping_[i] == &node) {
        skipping_[i] = nullptr;
      }
    }
  }

  bool done() const { return context_.done(); }

 private:
  // The rule set and each rule's kinds are fixed, so one table serves all
  // validations.
  const DispatchTable& Table() const {
    static const DispatchTable table(rules_);
    return table;
  }

  ValidationContext& context_;
  std::pmr::vector<RulePtr> rules_;
  std::array<const language::Node*, kMaxRules> skipping_;
};

}  // namespace

std::vector<GraphQLError> Validate(const schema::Schema& schema,
                                   const language::Document& document,
                                   const ValidateOptions& options) {
  ValidationContext context(schema, document.root(), options.max_errors);
  ParallelVisitor visitor(context, MakeStandardRules(context));
  Walker<ParallelVisitor> walker(context.mutable_type_info(), visitor,
                                 context.arena());
  context.set_path(&walker.path());
  walker.Walk(&document.root());
  return context.TakeErrors();
}

}  // namespace graphql::validation
