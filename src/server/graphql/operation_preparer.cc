#include "server/graphql/operation_preparer.h"

#include <utility>

#include "graphql/execution/values.h"
#include "graphql/language/parser.h"
#include "graphql/validation/validate.h"
#include "util/sha256.h"

namespace server {
namespace {

using graphql::GraphQLError;
using graphql::execution::Value;
using graphql::language::OperationDefinition;

GraphQLError PlainError(std::string message, std::string code = {}) {
  GraphQLError error;
  error.message = std::move(message);
  error.code = std::move(code);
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
  GraphQLError invalid = PlainError("invalid APQ extension data");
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
  return PlainError("operation " + name + " not found",
                    graphql::kValidationFailed);
}

}  // namespace

OperationPreparer::OperationPreparer(const graphql::schema::Schema& schema)
    : schema_(schema) {}

util::Result<std::string, GraphQLError> OperationPreparer::ResolveQueryText(
    const RequestParams& params) {
  auto extension = ReadPersistedQuery(params.extensions);
  if (!extension.ok()) return std::move(extension).error();
  if (!extension->has_value()) return params.query;
  const PersistedQueryExtension& persisted = **extension;
  if (persisted.version != 1) return PlainError("unsupported APQ version");
  if (params.query.empty()) {
    std::shared_ptr<const std::string> text =
        persisted_queries_.Get(persisted.sha256_hash);
    if (text == nullptr) {
      return PlainError("PersistedQueryNotFound", "PERSISTED_QUERY_NOT_FOUND");
    }
    return *text;
  }
  if (util::Sha256Hex(params.query) != persisted.sha256_hash) {
    return PlainError("provided APQ hash does not match query");
  }
  persisted_queries_.Put(persisted.sha256_hash,
                         std::make_shared<const std::string>(params.query));
  return params.query;
}

util::Result<std::shared_ptr<const graphql::language::Document>, PrepareErrors>
OperationPreparer::ParseAndValidate(const std::string& query) {
  if (auto cached = documents_.Get(query)) return cached;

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
    return PrepareErrors{
        PlainError("no operation provided", graphql::kValidationFailed)};
  }

  PrepareErrors errors = graphql::validation::Validate(schema_, *document);
  if (!errors.empty()) return errors;
  documents_.Put(query, document);
  return document;
}

util::Result<PreparedOperation, PrepareErrors> OperationPreparer::Prepare(
    const RequestParams& params) {
  auto query = ResolveQueryText(params);
  if (!query.ok()) return PrepareErrors{std::move(query).error()};

  auto document = ParseAndValidate(*query);
  if (!document.ok()) return std::move(document).error();

  PreparedOperation prepared;
  prepared.document = std::move(document).value();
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
    if (error.code == graphql::kParseFailed ||
        error.code == graphql::kValidationFailed) {
      return true;
    }
  }
  return false;
}

}  // namespace server
