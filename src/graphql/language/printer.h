// Prints value literals and type references back as GraphQL text, exactly
// as the reference implementation's printer writes them, for messages
// ("Expected value of type \"Int\", found \"abc\".") and introspection
// default values.
//
// Thread safety: stateless.
#ifndef ABSENSI_GRAPHQL_LANGUAGE_PRINTER_H_
#define ABSENSI_GRAPHQL_LANGUAGE_PRINTER_H_

#include <string>
#include <string_view>

#include "graphql/language/ast.h"

namespace graphql::language {

// `[1, 2]`, `{a: 1, b: "x"}`, `$x`, `ENUM`, `"a\nb"`, block strings as
// block strings.
std::string PrintValue(const Value& value);
void AppendValue(std::string* out, const Value& value);

// `[Int!]!`.
std::string PrintType(const TypeNode& type);
void AppendType(std::string* out, const TypeNode& type);

// A string literal: `"` + the text with `"`, `\` and control characters
// escaped + `"`.
void AppendStringLiteral(std::string* out, std::string_view text);

// A block string literal (`"""..."""`), laid out as the reference does.
void AppendBlockStringLiteral(std::string* out, std::string_view text);

}  // namespace graphql::language

#endif  // ABSENSI_GRAPHQL_LANGUAGE_PRINTER_H_
