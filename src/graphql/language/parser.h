// Recursive-descent parser for GraphQL documents (executable and type-system
// definitions), following the October 2021 edition of the language.
//
// The first syntax error stops parsing; its message and location are those
// the reference implementation reports ("Syntax Error: Expected Name, found
// <EOF>."). One deliberate difference: an empty, blank or comment-only
// document parses to a document without definitions, so that the transport
// can answer "no operation provided" instead of a syntax error.
//
// The source is UTF-8; a byte that starts no well-formed UTF-8 sequence is a
// syntax error ("Syntax Error: Invalid UTF-8 byte 0xFF."), as is going past
// a ParseOptions limit ("Syntax Error: Document contains more than 100000
// tokens. Parsing aborted.", "... nests deeper than 256 levels. ...",
// "... is larger than 4194304 bytes. ...").
//
// Thread safety: stateless; any number of threads may parse at once.
#ifndef ABSENSI_GRAPHQL_LANGUAGE_PARSER_H_
#define ABSENSI_GRAPHQL_LANGUAGE_PARSER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "graphql/error.h"
#include "graphql/language/ast.h"
#include "util/result.h"

namespace graphql::language {

// Limits against hostile input; generous enough for any real client.
// Exceeding one is a syntax error at the offending token.
struct ParseOptions {
  size_t max_source_bytes = 4 << 20;
  size_t max_tokens = 100000;
  size_t max_depth = 256;  // nesting of selection sets, lists, objects, types
};

// Parses `source` into a document that owns a copy of the text. On failure
// the error carries the message, its one location and the code
// "GRAPHQL_PARSE_FAILED".
util::Result<std::unique_ptr<Document>, GraphQLError> Parse(
    std::string source, std::string source_name = "GraphQL request",
    const ParseOptions& options = {});

}  // namespace graphql::language

#endif  // ABSENSI_GRAPHQL_LANGUAGE_PARSER_H_
