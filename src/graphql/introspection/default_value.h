// The `defaultValue` text of introspection: an input value's default as
// GraphQL source, normalised the way the reference implementation writes it
// (the literal is read as a value of its type, then written back), so that
// `[Int] = 1` reads "[1]", `Float = 1.50` reads "1.5" and `ID = "4"` reads
// "4".
//
// Thread safety: a stateless function.
#ifndef ABSENSI_GRAPHQL_INTROSPECTION_DEFAULT_VALUE_H_
#define ABSENSI_GRAPHQL_INTROSPECTION_DEFAULT_VALUE_H_

#include <optional>
#include <string>

#include "graphql/language/ast.h"
#include "graphql/schema/schema.h"

namespace graphql::introspection {

// Null when there is no default or the literal is not a valid value of
// `type` (introspection then answers null).
std::optional<std::string> PrintDefaultValue(const language::Value* literal,
                                             const schema::Type* type);

}  // namespace graphql::introspection

#endif  // ABSENSI_GRAPHQL_INTROSPECTION_DEFAULT_VALUE_H_
