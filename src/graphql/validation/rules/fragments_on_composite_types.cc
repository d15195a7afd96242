// Fragments condition only on objects, interfaces and unions.
#include <fmt/format.h>

#include "graphql/language/printer.h"
#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class FragmentsOnCompositeTypes : public Rule {
 public:
  explicit FragmentsOnCompositeTypes(ValidationContext& context)
      : Rule(context, {Kind::kInlineFragment, Kind::kFragmentDefinition}, {}) {}

  bool Enter(const Node& node) override {
    if (const auto* inline_fragment = node.As<InlineFragment>()) {
      const NamedType* condition = inline_fragment->type_condition;
      if (condition != nullptr && IsNonComposite(condition)) {
        context_.ReportError(
            fmt::format(
                "Fragment cannot condition on non composite type \"{}\".",
                language::PrintType(*condition)),
            *condition);
      }
    } else {
      const auto& fragment = static_cast<const FragmentDefinition&>(node);
      if (IsNonComposite(fragment.type_condition)) {
        context_.ReportError(
            fmt::format(
                "Fragment \"{}\" cannot condition on non composite type "
                "\"{}\".",
                fragment.name.value,
                language::PrintType(*fragment.type_condition)),
            *fragment.type_condition);
      }
    }
    return true;
  }

 private:
  bool IsNonComposite(const NamedType* condition) {
    const schema::Type* type = context_.types().FromAst(condition);
    return type != nullptr && !type->IsComposite();
  }
};

}  // namespace

RulePtr MakeFragmentsOnCompositeTypesRule(ValidationContext& context) {
  return MakeRule<FragmentsOnCompositeTypes>(context);
}

}  // namespace graphql::validation::rules
