// The standard definitions every schema starts from: the five built-in
// scalars, the built-in directives and the introspection types, as SDL.
//
// Thread safety: constant data.
#ifndef ABSENSI_GRAPHQL_SCHEMA_PRELUDE_H_
#define ABSENSI_GRAPHQL_SCHEMA_PRELUDE_H_

#include <string_view>

namespace graphql::schema {

// The source name that positions inside the prelude are reported under.
inline constexpr std::string_view kPreludeName = "prelude.graphql";

std::string_view PreludeText();

}  // namespace graphql::schema

#endif  // ABSENSI_GRAPHQL_SCHEMA_PRELUDE_H_
