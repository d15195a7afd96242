// Factories of the standard validation rules, one per file in this folder.
//
// Thread safety: each rule object belongs to one validation.
#ifndef ABSENSI_GRAPHQL_VALIDATION_RULES_RULES_H_
#define ABSENSI_GRAPHQL_VALIDATION_RULES_RULES_H_

#include <memory>

#include "graphql/validation/rule.h"

namespace graphql::validation::rules {

#define ABSENSI_VALIDATION_RULE(Name) \
  RulePtr Make##Name##Rule(ValidationContext& context);

ABSENSI_VALIDATION_RULE(ExecutableDefinitions)
ABSENSI_VALIDATION_RULE(UniqueOperationNames)
ABSENSI_VALIDATION_RULE(LoneAnonymousOperation)
ABSENSI_VALIDATION_RULE(SingleFieldSubscriptions)
ABSENSI_VALIDATION_RULE(KnownTypeNames)
ABSENSI_VALIDATION_RULE(FragmentsOnCompositeTypes)
ABSENSI_VALIDATION_RULE(VariablesAreInputTypes)
ABSENSI_VALIDATION_RULE(ScalarLeafs)
ABSENSI_VALIDATION_RULE(FieldsOnCorrectType)
ABSENSI_VALIDATION_RULE(UniqueFragmentNames)
ABSENSI_VALIDATION_RULE(KnownFragmentNames)
ABSENSI_VALIDATION_RULE(NoUnusedFragments)
ABSENSI_VALIDATION_RULE(PossibleFragmentSpreads)
ABSENSI_VALIDATION_RULE(NoFragmentCycles)
ABSENSI_VALIDATION_RULE(UniqueVariableNames)
ABSENSI_VALIDATION_RULE(NoUndefinedVariables)
ABSENSI_VALIDATION_RULE(NoUnusedVariables)
ABSENSI_VALIDATION_RULE(KnownDirectives)
ABSENSI_VALIDATION_RULE(UniqueDirectivesPerLocation)
ABSENSI_VALIDATION_RULE(KnownArgumentNames)
ABSENSI_VALIDATION_RULE(UniqueArgumentNames)
ABSENSI_VALIDATION_RULE(ValuesOfCorrectType)
ABSENSI_VALIDATION_RULE(ProvidedRequiredArguments)
ABSENSI_VALIDATION_RULE(VariablesInAllowedPosition)
ABSENSI_VALIDATION_RULE(OverlappingFieldsCanBeMerged)
ABSENSI_VALIDATION_RULE(UniqueInputFieldNames)
ABSENSI_VALIDATION_RULE(MaxIntrospectionDepth)

#undef ABSENSI_VALIDATION_RULE

}  // namespace graphql::validation::rules

#endif  // ABSENSI_GRAPHQL_VALIDATION_RULES_RULES_H_
