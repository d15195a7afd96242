// Every spread names a fragment defined in the document.
#include <fmt/format.h>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class KnownFragmentNames : public Rule {
 public:
  explicit KnownFragmentNames(ValidationContext& context)
      : Rule(context, {Kind::kFragmentSpread}, {}) {}

  bool Enter(const Node& node) override {
    const Name& name = static_cast<const FragmentSpread&>(node).name;
    if (context_.GetFragment(name.value) == nullptr) {
      context_.ReportError(fmt::format("Unknown fragment \"{}\".", name.value),
                           {name.loc});
    }
    return true;
  }
};

}  // namespace

RulePtr MakeKnownFragmentNamesRule(ValidationContext& context) {
  return MakeRule<KnownFragmentNames>(context);
}

}  // namespace graphql::validation::rules
