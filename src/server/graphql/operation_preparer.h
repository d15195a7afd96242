// Turns request parameters into an operation ready to execute, in a fixed
// order: automatic persisted queries, the query cache, parsing, "no
// operation provided", validation, operation selection, variable coercion.
//
// Two caches save work between requests: a least-recently-used cache of 1000
// parsed and validated documents keyed by the exact query text (only
// documents that parsed and validated are stored, so a hit skips both steps)
// and one of 100 persisted query texts keyed by their SHA-256 hash. Each
// also has a byte budget, so that large texts cannot make them hold much
// memory; a document or text too large for its share of that budget is not
// kept (a persisted query not kept is later "PersistedQueryNotFound", and
// the client sends its text again).
//
// Errors carry the codes "GRAPHQL_PARSE_FAILED" and
// "GRAPHQL_VALIDATION_FAILED", "PERSISTED_QUERY_NOT_FOUND", or none; over
// HTTP, errors of the parse, validation and variables kinds are answered
// 422 (their `ErrorKind`, not their code, decides).
//
// Thread safety: Prepare may be called from any number of threads; each
// cache has its own lock.
#ifndef ABSENSI_SERVER_GRAPHQL_OPERATION_PREPARER_H_
#define ABSENSI_SERVER_GRAPHQL_OPERATION_PREPARER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphql/error.h"
#include "graphql/execution/resolver.h"
#include "graphql/language/ast.h"
#include "graphql/schema/schema.h"
#include "server/graphql/request_params.h"
#include "util/lru_cache.h"
#include "util/result.h"

namespace server {

struct PreparedOperation {
  // Shared with the query cache, which may drop it meanwhile.
  std::shared_ptr<const graphql::language::Document> document;
  const graphql::language::OperationDefinition* operation = nullptr;
  graphql::execution::VariableValues variables;
};

using PrepareErrors = std::vector<graphql::GraphQLError>;

class OperationPreparer {
 public:
  // A typical document, with its text twice (the key and the document's
  // own) and its tree, takes a few KiB.
  static constexpr util::LruCacheLimits kQueryCacheLimits{
      .entries = 1000, .bytes = 8 << 20, .entry_bytes = 512 << 10};
  static constexpr util::LruCacheLimits kPersistedQueryCacheLimits{
      .entries = 100, .bytes = 2 << 20, .entry_bytes = 512 << 10};

  // `schema` must outlive the preparer.
  explicit OperationPreparer(const graphql::schema::Schema& schema);
  OperationPreparer(const OperationPreparer&) = delete;
  OperationPreparer& operator=(const OperationPreparer&) = delete;

  util::Result<PreparedOperation, PrepareErrors> Prepare(
      const RequestParams& params);

  // Prepare, as long as it needs no parsing or validation: nothing when the
  // query text is not in the query cache, and then `*query_text` is that
  // text (after the persisted-query lookup), for a later Prepare of the
  // same parameters with it as their query.
  std::optional<util::Result<PreparedOperation, PrepareErrors>> PrepareIfCached(
      const RequestParams& params, std::string* query_text);

  // How many documents were parsed so far: a query-cache hit parses none.
  uint64_t parse_count() const { return parse_count_.load(); }

 private:
  // The query text, after the persisted-query lookup: a view of the
  // request's own, or of the stored text it names, which `stored` keeps.
  // Not copied, as a cache hit needs it only to be looked up.
  struct QueryText {
    std::string_view text;
    std::shared_ptr<const std::string> stored;
  };
  util::Result<QueryText, graphql::GraphQLError> ResolveQueryText(
      const RequestParams& params);
  // Parses and validates a text that missed the query cache.
  util::Result<std::shared_ptr<const graphql::language::Document>,
               PrepareErrors>
  ParseAndValidate(const std::string& query);
  // The steps after the query cache: operation selection and variables.
  util::Result<PreparedOperation, PrepareErrors> PrepareDocument(
      std::shared_ptr<const graphql::language::Document> document,
      const RequestParams& params);

  const graphql::schema::Schema& schema_;
  util::LruCache<graphql::language::Document> documents_{kQueryCacheLimits};
  util::LruCache<std::string> persisted_queries_{kPersistedQueryCacheLimits};
  std::atomic<uint64_t> parse_count_{0};
};

// Whether the operation's root selection, fragments included, holds only
// meta-fields (`__typename`, `__schema`, `__type`): such an operation calls
// no resolver, so it never blocks.
bool SelectsOnlyMetaFields(const PreparedOperation& prepared);

// Whether an error list makes an HTTP answer 422: any parse, validation or
// variable error.
bool IsRequestFailure(const PrepareErrors& errors);

}  // namespace server

#endif  // ABSENSI_SERVER_GRAPHQL_OPERATION_PREPARER_H_
