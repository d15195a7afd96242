// Coercion of variable and argument values against their declared types.
//
// Variables (CoerceVariableValues) come from the request's JSON `variables`;
// failures are request errors with the reference implementation's messages,
// the variable definition's location and the code
// "GRAPHQL_VALIDATION_FAILED", of the kind ErrorKind::kVariables. This service
// differs from the reference on purpose in one place: a JSON number given
// to a String or ID variable is accepted and becomes its text exactly as
// sent. Int takes whole numbers in the 32-bit range only, Boolean true and
// false only.
//
// Arguments (CoerceArgumentValues) come from the field's literals, with
// variables substituted; after validation they cannot fail except for a
// missing or null required value bound to a variable.
//
// Coerced values: String, ID and enum values are strings (enum names as
// `kEnum`); an Int is a number in plain decimal; a Float keeps its lexeme; a
// Boolean is a boolean; lists and input objects as such. Absent and null
// stay apart: an absent value without a default is left out.
//
// Thread safety: pure functions.
#ifndef ABSENSI_GRAPHQL_EXECUTION_COERCION_H_
#define ABSENSI_GRAPHQL_EXECUTION_COERCION_H_

#include <string>
#include <vector>

#include "graphql/error.h"
#include "graphql/execution/resolver.h"
#include "graphql/execution/value.h"
#include "graphql/language/ast.h"
#include "graphql/schema/schema.h"
#include "util/result.h"

namespace graphql::execution {

// `inputs` is the request's `variables` object (null or an empty object
// when none were sent).
util::Result<VariableValues, std::vector<GraphQLError>> CoerceVariableValues(
    const schema::Schema& schema,
    const language::OperationDefinition& operation, const Value& inputs);

// The error's message is the reference's text; the executor records it at
// the field's path followed by the argument's name (`argument_name`).
struct ArgumentError {
  std::string message;
  std::string argument_name;
};

util::Result<ArgumentValues, ArgumentError> CoerceArgumentValues(
    const schema::Field& definition,
    language::List<language::Argument> arguments,
    const VariableValues* variables);

// Converts a GraphQL literal of type `type` (variables substituted, absent
// variables inside lists and objects becoming null). Null when `literal`
// does not fit the type.
std::optional<Value> ValueFromLiteral(const language::Value& literal,
                                      const schema::Type& type,
                                      const VariableValues* variables);

}  // namespace graphql::execution

#endif  // ABSENSI_GRAPHQL_EXECUTION_COERCION_H_
