#include "graphql/validation/validate.h"

#include <memory>
#include <vector>

#include "graphql/validation/rule.h"
#include "graphql/validation/validation_context.h"
#include "graphql/validation/walker.h"

namespace graphql::validation {

namespace {

// Runs all rules side by side over one walk. Each rule may skip a subtree
// for itself alone: `skipping_[i]` is the node whose subtree rule i skips.
class ParallelVisitor {
 public:
  ParallelVisitor(ValidationContext& context,
                  std::vector<std::unique_ptr<Rule>> rules)
      : context_(context),
        rules_(std::move(rules)),
        skipping_(rules_.size(), nullptr) {}

  bool Enter(const language::Node& node) {
    for (size_t i = 0; i < rules_.size(); ++i) {
      if (skipping_[i] != nullptr || !rules_[i]->enter_kinds().Has(node.kind)) {
        continue;
      }
      if (!rules_[i]->Enter(node)) skipping_[i] = &node;
      if (context_.done()) break;
    }
    return true;
  }

  void Leave(const language::Node& node) {
    for (size_t i = 0; i < rules_.size(); ++i) {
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
  ValidationContext& context_;
  std::vector<std::unique_ptr<Rule>> rules_;
  std::vector<const language::Node*> skipping_;
};

}  // namespace

std::vector<GraphQLError> Validate(const schema::Schema& schema,
                                   const language::Document& document,
                                   const ValidateOptions& options) {
  ValidationContext context(schema, document.root(), options.max_errors);
  ParallelVisitor visitor(context, MakeStandardRules(context));
  Walker<ParallelVisitor> walker(context.mutable_type_info(), visitor);
  context.set_path(&walker.path());
  walker.Walk(&document.root());
  return context.TakeErrors();
}

}  // namespace graphql::validation
