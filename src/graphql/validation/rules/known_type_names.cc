// Every named type reference names a type of the schema or of the document.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "graphql/validation/rules/rules.h"
#include "graphql/validation/suggestions.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

constexpr std::array<std::string_view, 13> kStandardTypeNames = {
    "String",    "Int",      "Float",        "Boolean",
    "ID",        "__Schema", "__Directive",  "__DirectiveLocation",
    "__Type",    "__Field",  "__InputValue", "__EnumValue",
    "__TypeKind"};

bool IsTypeDefinitionKind(Kind kind) {
  return kind >= Kind::kScalarTypeDefinition &&
         kind <= Kind::kInputObjectTypeDefinition;
}

class KnownTypeNames : public Rule {
 public:
  explicit KnownTypeNames(ValidationContext& context)
      : Rule(context, {Kind::kNamedType}, {}) {}

  bool Enter(const Node& node) override {
    const std::string_view name =
        static_cast<const NamedType&>(node).name.value;
    if (context_.schema().FindType(name) != nullptr ||
        context_.IsTypeDefinedLocally(name)) {
      return true;
    }
    const Node* definition = context_.TopDefinition();
    if (definition == nullptr) definition = context_.Ancestor(0);
    const bool in_sdl =
        definition != nullptr && definition->kind >= Kind::kSchemaDefinition;
    if (in_sdl &&
        std::find(kStandardTypeNames.begin(), kStandardTypeNames.end(), name) !=
            kStandardTypeNames.end()) {
      return true;
    }
    std::vector<std::string_view> options;
    if (in_sdl) {
      options.assign(kStandardTypeNames.begin(), kStandardTypeNames.end());
    }
    for (const schema::Type* type : context_.schema().types()) {
      options.push_back(type->name);
    }
    for (const Definition* def : context_.document().definitions) {
      if (IsTypeDefinitionKind(def->kind)) {
        options.push_back(static_cast<const TypeDefinition*>(def)->name.value);
      }
    }
    context_.ReportError(fmt::format("Unknown type \"{}\".{}", name,
                                     DidYouMean(SuggestionList(name, options))),
                         node);
    return true;
  }
};

}  // namespace

RulePtr MakeKnownTypeNamesRule(ValidationContext& context) {
  return MakeRule<KnownTypeNames>(context);
}

}  // namespace graphql::validation::rules
