// Validation of executable documents against a schema.
//
// `Validate` runs every rule of the standard set over one walk of the
// document and returns all errors found, in the order the reference
// implementation reports them: rules are called node by node in their fixed
// order, so the errors of different rules interleave by position in the
// document. Every error carries the code "GRAPHQL_VALIDATION_FAILED". After
// 100 errors one more error, "Too many validation errors, error limit
// reached. Validation aborted.", ends the walk; documents whose fragment or
// field-merging work exceeds fixed budgets end with "Validation aborted.".
//
// One addition to the standard set: against a schema without a subscription
// root, a subscription operation is refused with "Schema does not support
// operation type "subscription"." (the reference lets it pass and fails it
// only when executing).
//
// A validation keeps its working state in an arena that starts with a 16 KiB
// block inside the call's own stack frame, so typical documents validate
// without heap allocations beyond the returned errors.
//
// Thread safety: stateless; any number of threads may validate at once
// against one schema.
#ifndef ABSENSI_GRAPHQL_VALIDATION_VALIDATE_H_
#define ABSENSI_GRAPHQL_VALIDATION_VALIDATE_H_

#include <vector>

#include "graphql/error.h"
#include "graphql/language/ast.h"
#include "graphql/schema/schema.h"

namespace graphql::validation {

struct ValidateOptions {
  size_t max_errors = 100;
};

std::vector<GraphQLError> Validate(const schema::Schema& schema,
                                   const language::Document& document,
                                   const ValidateOptions& options = {});

}  // namespace graphql::validation

#endif  // ABSENSI_GRAPHQL_VALIDATION_VALIDATE_H_
