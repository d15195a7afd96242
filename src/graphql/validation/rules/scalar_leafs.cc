// Leaf fields have no selection; composite fields have a non-empty one.
#include <fmt/format.h>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class ScalarLeafs : public Rule {
 public:
  explicit ScalarLeafs(ValidationContext& context)
      : Rule(context, {Kind::kField}, {}) {}

  bool Enter(const Node& node) override {
    const schema::Type* type = context_.type_info().type();
    if (type == nullptr) return true;
    const auto& field = static_cast<const language::Field&>(node);
    const std::string_view name = field.name.value;
    if (type->Named()->IsLeaf()) {
      if (field.selection_set != nullptr) {
        context_.ReportError(
            fmt::format("Field \"{}\" must not have a selection since type "
                        "\"{}\" has no subfields.",
                        name, type->ToString()),
            *field.selection_set);
      }
    } else if (field.selection_set == nullptr) {
      context_.ReportError(
          fmt::format("Field \"{}\" of type \"{}\" must have a selection of "
                      "subfields. Did you mean \"{} {{ ... }}\"?",
                      name, type->ToString(), name),
          node);
    } else if (field.selection_set->selections.empty()) {
      context_.ReportError(
          fmt::format("Field \"{}\" of type \"{}\" must have at least one "
                      "field selected.",
                      name, type->ToString()),
          node);
    }
    return true;
  }
};

}  // namespace

RulePtr MakeScalarLeafsRule(ValidationContext& context) {
  return MakeRule<ScalarLeafs>(context);
}

}  // namespace graphql::validation::rules
