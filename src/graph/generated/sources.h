// The program's schema sources, built into the binary, and the process-wide
// schema loaded from them.
//
// `Sources()` lists the three sources in load order, each named by its path
// relative to the server folder ("../graphqls/staff.graphqls"), so schema
// errors point at the file a developer edits.
//
// Thread safety: both functions may be called from any thread; the schema is
// built once, on first use, and is immutable afterwards.
#ifndef ABSENSI_GRAPH_GENERATED_SOURCES_H_
#define ABSENSI_GRAPH_GENERATED_SOURCES_H_

#include <span>

#include "graphql/schema/schema.h"
#include "util/result.h"

namespace graph::generated {

std::span<const graphql::schema::Source> Sources();

// The schema built from the prelude and `Sources()` on the first call, kept
// for the life of the process. An error (the builder's message) is a defect
// of the program's own sources; `main` stops on it before anything starts.
util::Result<const graphql::schema::Schema*> ParsedSchema();

}  // namespace graph::generated

#endif  // ABSENSI_GRAPH_GENERATED_SOURCES_H_
