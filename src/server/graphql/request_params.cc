#include "server/graphql/request_params.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include <cctype>
#include <optional>

#include "fmt/format.h"

namespace server {
namespace {

using graphql::execution::Value;

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)); }

// The text of the first malformed escape, as the failure names it.
std::string BadEscape(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      i += 2;
      continue;
    }
    return std::string(text.substr(i, 3));
  }
  return std::string(text);
}

util::Result<std::string> Unescape(std::string_view text) {
  auto escaped = boost::urls::make_pct_string_view(text);
  if (!escaped) {
    return util::MakeError(
        fmt::format("invalid URL escape \"{}\"", BadEscape(text)));
  }
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  std::string decoded;
  decoded.reserve(escaped->decoded_size());
  for (char c : escaped->decode(options)) decoded.push_back(c);
  return decoded;
}

// A JSON object parameter; an empty text or JSON null means none was sent.
std::optional<Value> DecodeObject(std::string_view text) {
  if (text.empty()) return Value::Null();
  auto parsed = graphql::execution::ParseJson(text);
  if (!parsed.ok()) return std::nullopt;
  if (!parsed->is_null() && parsed->kind() != Value::Kind::kObject) {
    return std::nullopt;
  }
  return std::move(parsed).value();
}

// The first member named `name`, null when there is none.
Value* FindMember(std::vector<graphql::execution::ValueMember>& members,
                  std::string_view name) {
  for (auto& member : members)
    if (member.name == name) return &member.value;
  return nullptr;
}

util::Status CheckKind(const Value* member, std::string_view name,
                       Value::Kind kind, std::string_view kind_text) {
  if (member == nullptr || member->is_null() || member->kind() == kind) {
    return util::OkStatus();
  }
  return util::MakeError(
      fmt::format("request member \"{}\" must be {}, not {}", name, kind_text,
                  graphql::execution::KindName(member->kind())));
}

util::Status ReadText(Value* member, std::string_view name, std::string* out) {
  util::Status status =
      CheckKind(member, name, Value::Kind::kString, "a string");
  if (status.ok() && member != nullptr && !member->is_null()) {
    *out = member->text();
  }
  return status;
}

// Moves the object out: the variables may carry a large selfie.
util::Status ReadObject(Value* member, std::string_view name, Value* out) {
  util::Status status =
      CheckKind(member, name, Value::Kind::kObject, "an object");
  if (status.ok() && member != nullptr && !member->is_null()) {
    *out = std::move(*member);
  }
  return status;
}

}  // namespace

util::Result<RequestParams, QueryStringError> ParamsFromQueryString(
    std::string_view raw_query) {
  std::optional<std::string> query, operation_name, variables, extensions;
  while (!raw_query.empty()) {
    size_t end = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, end);
    raw_query = end == std::string_view::npos ? std::string_view()
                                              : raw_query.substr(end + 1);
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string_view raw_key = pair.substr(0, equals);
    std::string_view raw_value = equals == std::string_view::npos
                                     ? std::string_view()
                                     : pair.substr(equals + 1);
    auto key = Unescape(raw_key);
    if (!key.ok()) {
      return QueryStringError{QueryStringFailure::kMalformed,
                              key.error().message};
    }
    auto value = Unescape(raw_value);
    if (!value.ok()) {
      return QueryStringError{QueryStringFailure::kMalformed,
                              value.error().message};
    }
    std::optional<std::string>* slot = nullptr;
    if (*key == "query") {
      slot = &query;
    } else if (*key == "operationName") {
      slot = &operation_name;
    } else if (*key == "variables") {
      slot = &variables;
    } else if (*key == "extensions") {
      slot = &extensions;
    }
    if (slot != nullptr && !slot->has_value()) *slot = std::move(*value);
  }

  RequestParams params;
  params.query = query.value_or("");
  params.operation_name = operation_name.value_or("");
  std::optional<Value> decoded = DecodeObject(variables.value_or(""));
  if (!decoded) {
    return QueryStringError{QueryStringFailure::kVariables,
                            "variables could not be decoded"};
  }
  params.variables = std::move(*decoded);
  decoded = DecodeObject(extensions.value_or(""));
  if (!decoded) {
    return QueryStringError{QueryStringFailure::kExtensions,
                            "extensions could not be decoded"};
  }
  params.extensions = std::move(*decoded);
  return params;
}

util::Result<RequestParams> ParamsFromJsonValue(Value object) {
  if (object.kind() != Value::Kind::kObject) {
    return util::MakeError(
        fmt::format("the request must be a JSON object, not {}",
                    graphql::execution::KindName(object.kind())));
  }
  auto members = std::move(object).TakeMembers();
  RequestParams params;
  util::Status status =
      ReadText(FindMember(members, "query"), "query", &params.query);
  if (status.ok()) {
    status = ReadText(FindMember(members, "operationName"), "operationName",
                      &params.operation_name);
  }
  if (status.ok()) {
    status = ReadObject(FindMember(members, "variables"), "variables",
                        &params.variables);
  }
  if (status.ok()) {
    status = ReadObject(FindMember(members, "extensions"), "extensions",
                        &params.extensions);
  }
  if (!status.ok()) return std::move(status).error();
  return params;
}

util::Result<RequestParams> ParamsFromJsonBody(std::string_view body) {
  auto parsed = graphql::execution::ParseJson(body);
  if (!parsed.ok()) return std::move(parsed).error();
  return ParamsFromJsonValue(std::move(parsed).value());
}

}  // namespace server
