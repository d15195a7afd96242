// An anonymous operation must be the document's only operation.
#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class LoneAnonymousOperation : public Rule {
 public:
  explicit LoneAnonymousOperation(ValidationContext& context)
      : Rule(context, {Kind::kDocument, Kind::kOperationDefinition}, {}) {}

  bool Enter(const Node& node) override {
    if (const auto* document = node.As<DocumentNode>()) {
      operation_count_ = 0;
      for (const Definition* definition : document->definitions) {
        operation_count_ += definition->kind == Kind::kOperationDefinition;
      }
    } else if (static_cast<const OperationDefinition&>(node).name.empty() &&
               operation_count_ > 1) {
      context_.ReportError(
          "This anonymous operation must be the only defined operation.", node);
    }
    return true;
  }

 private:
  size_t operation_count_ = 0;
};

}  // namespace

RulePtr MakeLoneAnonymousOperationRule(ValidationContext& context) {
  return MakeRule<LoneAnonymousOperation>(context);
}

}  // namespace graphql::validation::rules
