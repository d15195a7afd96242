#include "graphql/validation/rule.h"
#include "graphql/validation/rules/rules.h"

namespace graphql::validation {

std::pmr::vector<RulePtr> MakeStandardRules(ValidationContext& context) {
  // The order is the order errors at one node are reported in.
  static constexpr RuleFactory kFactories[] = {
      rules::MakeExecutableDefinitionsRule,
      rules::MakeUniqueOperationNamesRule,
      rules::MakeLoneAnonymousOperationRule,
      rules::MakeSingleFieldSubscriptionsRule,
      rules::MakeKnownTypeNamesRule,
      rules::MakeFragmentsOnCompositeTypesRule,
      rules::MakeVariablesAreInputTypesRule,
      rules::MakeScalarLeafsRule,
      rules::MakeFieldsOnCorrectTypeRule,
      rules::MakeUniqueFragmentNamesRule,
      rules::MakeKnownFragmentNamesRule,
      rules::MakeNoUnusedFragmentsRule,
      rules::MakePossibleFragmentSpreadsRule,
      rules::MakeNoFragmentCyclesRule,
      rules::MakeUniqueVariableNamesRule,
      rules::MakeNoUndefinedVariablesRule,
      rules::MakeNoUnusedVariablesRule,
      rules::MakeKnownDirectivesRule,
      rules::MakeUniqueDirectivesPerLocationRule,
      rules::MakeKnownArgumentNamesRule,
      rules::MakeUniqueArgumentNamesRule,
      rules::MakeValuesOfCorrectTypeRule,
      rules::MakeProvidedRequiredArgumentsRule,
      rules::MakeVariablesInAllowedPositionRule,
      rules::MakeOverlappingFieldsCanBeMergedRule,
      rules::MakeUniqueInputFieldNamesRule,
      rules::MakeMaxIntrospectionDepthRule,
  };
  std::pmr::vector<RulePtr> rules(context.arena());
  rules.reserve(std::size(kFactories));
  for (RuleFactory factory : kFactories) rules.push_back(factory(context));
  return rules;
}

}  // namespace graphql::validation
