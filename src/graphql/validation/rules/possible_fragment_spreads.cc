// A fragment is spread only where some object could be of both the
// fragment's type and the enclosing type.
#include <fmt/format.h>

#include "graphql/schema/type_relations.h"
#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT
using schema::Type;

class PossibleFragmentSpreads : public Rule {
 public:
  explicit PossibleFragmentSpreads(ValidationContext& context)
      : Rule(context, {Kind::kInlineFragment, Kind::kFragmentSpread}, {}) {}

  bool Enter(const Node& node) override {
    const Type* parent = context_.type_info().parent_type();
    if (node.kind == Kind::kInlineFragment) {
      const Type* fragment_type = context_.type_info().type();
      if (fragment_type != nullptr && fragment_type->IsComposite() &&
          parent != nullptr && parent->IsComposite() &&
          !schema::DoTypesOverlap(context_.schema(), fragment_type, parent)) {
        context_.ReportError(
            fmt::format("Fragment cannot be spread here as objects of type "
                        "\"{}\" can never be of type \"{}\".",
                        parent->ToString(), fragment_type->ToString()),
            node);
      }
      return true;
    }
    const std::string_view name =
        static_cast<const FragmentSpread&>(node).name.value;
    const Type* fragment_type = FragmentType(name);
    if (fragment_type != nullptr && parent != nullptr &&
        !schema::DoTypesOverlap(context_.schema(), fragment_type, parent)) {
      context_.ReportError(
          fmt::format("Fragment \"{}\" cannot be spread here as objects of "
                      "type \"{}\" can never be of type \"{}\".",
                      name, parent->ToString(), fragment_type->ToString()),
          node);
    }
    return true;
  }

 private:
  const Type* FragmentType(std::string_view name) {
    const FragmentDefinition* fragment = context_.GetFragment(name);
    if (fragment == nullptr) return nullptr;
    const Type* type = context_.types().FromAst(fragment->type_condition);
    return type != nullptr && type->IsComposite() ? type : nullptr;
  }
};

}  // namespace

RulePtr MakePossibleFragmentSpreadsRule(ValidationContext& context) {
  return MakeRule<PossibleFragmentSpreads>(context);
}

}  // namespace graphql::validation::rules
