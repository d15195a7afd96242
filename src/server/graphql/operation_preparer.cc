#include "server/graphql/operation_preparer.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "graphql/execution/coercion.h"
#include "graphql/language/parser.h"
#include "graphql/validation/validate.h"
#include "util/sha256.h"

namespace server {
namespace {

using graphql::GraphQLError;
using graphql::RequestError;
using graphql::execution::Value;
using graphql::language::OperationDefinition;

// A document that names no operation to run fails validation.
GraphQLError NoOperationError(std::string message) {
  GraphQLError error;
  error.message = std::move(message);
  error.code = graphql::kValidationFailed;
  error.kind = graphql::ErrorKind::kValidation;
  return error;
}

struct PersistedQueryExtension {
  int64_t version = 0;
  std::string sha256_hash;
};

// Reads extensions.persistedQuery; nothing when absent or null.
util::Result<std::optional<PersistedQueryExtension>, GraphQLError>
ReadPersistedQuery(const Value& extensions) {
  using Extension = std::optional<PersistedQueryExtension>;
  if (extensions.kind() != Value::Kind::kObject) return Extension();
  const Value* member = extensions.Find("persistedQuery");
  if (member == nullptr || member->is_null()) return Extension();
  GraphQLError invalid = RequestError("invalid APQ extension data");
  if (member->kind() != Value::Kind::kObject) return invalid;
  PersistedQueryExtension extension;
  if (const Value* version = member->Find("version");
      version != nullptr && !version->is_null()) {
    std::optional<int64_t> whole = version->kind() == Value::Kind::kNumber
                                       ? version->ToInt64()
                                       : std::nullopt;
    // Only an integer lexeme is a whole number: 1.0 is refused.
    if (!whole || version->text().find_first_of(".eE") != std::string::npos) {
      return invalid;
    }
    extension.version = *whole;
  }
  if (const Value* hash = member->Find("sha256Hash");
      hash != nullptr && !hash->is_null()) {
    if (hash->kind() != Value::Kind::kString) return invalid;
    extension.sha256_hash = hash->text();
  }
  return Extension(std::move(extension));
}

util::Result<const OperationDefinition*, GraphQLError> SelectOperation(
    const graphql::language::Document& document, const std::string& name) {
  const OperationDefinition* only = nullptr;
  size_t operations = 0;
  for (const auto* definition : document.definitions()) {
    const auto* operation = definition->As<OperationDefinition>();
    if (operation == nullptr) continue;
    ++operations;
    only = operation;
    if (!name.empty() && operation->name.value == name) return operation;
  }
  if (name.empty() && operations == 1) return only;
  return NoOperationError("operation " + name + " not found");
}

}  // namespace

// Directives are ignored: a field skipped by one still counts, which only
// errs towards "no". Fragments spread fragments without bound, so the walk
// keeps the selection sets still to look at on a stack of its own, and
// finds each fragment once by name.
bool SelectsOnlyMetaFields(const PreparedOperation& prepared) {
  using namespace graphql::language;
  // The sets still to look at; most operations have none beyond the root,
  // and then nothing is allocated.
  std::vector<const SelectionSet*> to_visit;
  std::unordered_map<std::string_view, const FragmentDefinition*> fragments;
  bool fragments_indexed = false;
  std::unordered_set<std::string_view> fragments_seen;
  for (const SelectionSet* set = prepared.operation->selection_set;;) {
    for (const Selection* selection :
         set != nullptr ? set->selections : List<Selection>()) {
      if (const auto* field = selection->As<Field>()) {
        if (field->name.value.substr(0, 2) != "__") return false;
      } else if (const auto* inline_fragment =
                     selection->As<InlineFragment>()) {
        to_visit.push_back(inline_fragment->selection_set);
      } else if (const auto* spread = selection->As<FragmentSpread>()) {
        if (!fragments_seen.insert(spread->name.value).second) continue;
        if (!fragments_indexed) {
          fragments_indexed = true;
          // The last definition of a name, as validation reads it.
          for (const Definition* definition : prepared.document->definitions())
            if (const auto* fragment = definition->As<FragmentDefinition>())
              fragments[fragment->name.value] = fragment;
        }
        auto it = fragments.find(spread->name.value);
        if (it != fragments.end())
          to_visit.push_back(it->second->selection_set);
      }
    }
    if (to_visit.empty()) return true;
    set = to_visit.back();
    to_visit.pop_back();
  }
}

OperationPreparer::OperationPreparer(const graphql::schema::Schema& schema)
    : schema_(schema) {}

util::Result<OperationPreparer::QueryText, GraphQLError>
OperationPreparer::ResolveQueryText(const RequestParams& params) {
  auto extension = ReadPersistedQuery(params.extensions);
  if (!extension.ok()) return std::move(extension).error();
  if (!extension->has_value()) return QueryText{params.query, nullptr};
  const PersistedQueryExtension& persisted = **extension;
  if (persisted.version != 1) return RequestError("unsupported APQ version");
  if (params.query.empty()) {
    std::shared_ptr<const std::string> text =
        persisted_queries_.Get(persisted.sha256_hash);
    if (text == nullptr) {
      return RequestError("PersistedQueryNotFound",
                          "PERSISTED_QUERY_NOT_FOUND");
    }
    return QueryText{*text, std::move(text)};
  }
  if (util::Sha256Hex(params.query) != persisted.sha256_hash) {
    return RequestError("provided APQ hash does not match query");
  }
  persisted_queries_.Put(persisted.sha256_hash,
                         std::make_shared<const std::string>(params.query),
                         params.query.size());
  return QueryText{params.query, nullptr};
}

util::Result<std::shared_ptr<const graphql::language::Document>, PrepareErrors>
OperationPreparer::ParseAndValidate(const std::string& query) {
  parse_count_.fetch_add(1, std::memory_order_relaxed);
  auto parsed = graphql::language::Parse(query);
  if (!parsed.ok()) return PrepareErrors{std::move(parsed).error()};
  std::shared_ptr<const graphql::language::Document> document =
      std::move(parsed).value();

  bool has_operation = false;
  for (const auto* definition : document->definitions()) {
    if (definition->As<OperationDefinition>() != nullptr) {
      has_operation = true;
      break;
    }
  }
  if (!has_operation) {
    return PrepareErrors{NoOperationError("no operation provided")};
  }

  PrepareErrors errors = graphql::validation::Validate(schema_, *document);
  if (!errors.empty()) return errors;
  documents_.Put(query, document, document->memory_bytes());
  return document;
}

util::Result<PreparedOperation, PrepareErrors> OperationPreparer::Prepare(
    const RequestParams& params) {
  auto query = ResolveQueryText(params);
  if (!query.ok()) return PrepareErrors{std::move(query).error()};

  std::shared_ptr<const graphql::language::Document> document =
      documents_.Get(query->text);
  if (document == nullptr) {
    auto parsed = ParseAndValidate(std::string(query->text));
    if (!parsed.ok()) return std::move(parsed).error();
    document = std::move(parsed).value();
  }
  return PrepareDocument(std::move(document), params);
}

std::optional<util::Result<PreparedOperation, PrepareErrors>>
OperationPreparer::PrepareIfCached(const RequestParams& params,
                                   std::string* query_text) {
  auto query = ResolveQueryText(params);
  if (!query.ok()) return PrepareErrors{std::move(query).error()};

  std::shared_ptr<const graphql::language::Document> document =
      documents_.Get(query->text);
  if (document == nullptr) {
    *query_text = std::string(query->text);
    return std::nullopt;
  }
  return PrepareDocument(std::move(document), params);
}

util::Result<PreparedOperation, PrepareErrors>
OperationPreparer::PrepareDocument(
    std::shared_ptr<const graphql::language::Document> document,
    const RequestParams& params) {
  PreparedOperation prepared;
  prepared.document = std::move(document);
  auto operation = SelectOperation(*prepared.document, params.operation_name);
  if (!operation.ok()) return PrepareErrors{std::move(operation).error()};
  prepared.operation = *operation;

  auto variables = graphql::execution::CoerceVariableValues(
      schema_, *prepared.operation, params.variables);
  if (!variables.ok()) return std::move(variables).error();
  prepared.variables = std::move(variables).value();
  return prepared;
}

bool IsRequestFailure(const PrepareErrors& errors) {
  for (const GraphQLError& error : errors) {
    switch (error.kind) {
      case graphql::ErrorKind::kParse:
      case graphql::ErrorKind::kValidation:
      case graphql::ErrorKind::kVariables:
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace server
