#include "server/graphql/multipart_transport.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "fmt/format.h"
#include "graphql/error.h"
#include "server/graphql/graphql_server.h"

namespace server {
namespace {

namespace beast_http = boost::beast::http;
using graphql::execution::Value;
using graphql::execution::ValueMember;

http::Response Answer(unsigned status, std::string message) {
  graphql::GraphQLError error;
  error.message = std::move(message);
  error.kind = graphql::ErrorKind::kRequest;
  http::Response response =
      http::MakeResponse(static_cast<beast_http::status>(status),
                         ErrorsResponse({std::move(error)}));
  response.set(beast_http::field::content_type, "application/json");
  return response;
}

http::Response Malformed(std::string message) {
  return Answer(422, std::move(message));
}

// The "map" part: each file part's form name with its variable paths, in
// the order given; a repeated name keeps its last paths.
using UploadMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

std::optional<UploadMap> DecodeMap(std::string_view text) {
  auto parsed = graphql::execution::ParseJson(text);
  if (!parsed.ok()) return std::nullopt;
  UploadMap map;
  if (parsed->is_null()) return map;
  if (parsed->kind() != Value::Kind::kObject) return std::nullopt;
  for (const ValueMember& member : parsed->members()) {
    std::vector<std::string> paths;
    if (member.value.kind() == Value::Kind::kList) {
      for (const Value& path : member.value.items()) {
        if (path.kind() != Value::Kind::kString) return std::nullopt;
        paths.push_back(path.text());
      }
    } else if (!member.value.is_null()) {
      return std::nullopt;
    }
    auto same = std::find_if(map.begin(), map.end(), [&](const auto& entry) {
      return entry.first == member.name;
    });
    if (same != map.end()) {
      same->second = std::move(paths);
    } else {
      map.emplace_back(member.name, std::move(paths));
    }
  }
  return map;
}

std::optional<size_t> ListIndex(std::string_view step) {
  if (step.empty() || step.size() > 9) return std::nullopt;
  size_t index = 0;
  for (char c : step) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return index;
}

// `container` with the value at `path` replaced by `file`: a step names an
// item of a list (which must exist) or a member of an object (added when it
// is the last step and missing). Nothing when the path cannot be followed.
std::optional<Value> Replaced(const Value& container,
                              std::span<const std::string_view> path,
                              const Value& file) {
  if (path.empty()) return file;
  const std::string_view step = path.front();
  if (container.kind() == Value::Kind::kList) {
    const std::optional<size_t> index = ListIndex(step);
    if (!index || *index >= container.items().size()) return std::nullopt;
    std::vector<Value> items = container.items();
    auto item = Replaced(items[*index], path.subspan(1), file);
    if (!item) return std::nullopt;
    items[*index] = std::move(*item);
    return Value::List(std::move(items));
  }
  if (container.kind() != Value::Kind::kObject) return std::nullopt;
  std::vector<ValueMember> members = container.members();
  auto member =
      std::find_if(members.begin(), members.end(),
                   [&](const ValueMember& m) { return m.name == step; });
  if (member == members.end()) {
    if (path.size() != 1) return std::nullopt;
    members.push_back({std::string(step), file});
  } else {
    auto value = Replaced(member->value, path.subspan(1), file);
    if (!value) return std::nullopt;
    member->value = std::move(*value);
  }
  return Value::Object(std::move(members));
}

// Puts `file` at the variable path `path` ("variables.a.0") of `params`.
bool PlaceFile(RequestParams& params, std::string_view path,
               const Value& file) {
  constexpr std::string_view kPrefix = "variables.";
  if (!path.starts_with(kPrefix)) return false;
  std::vector<std::string_view> steps;
  for (std::string_view rest = path.substr(kPrefix.size());;) {
    const size_t dot = rest.find('.');
    steps.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // Variables that were not sent are an empty object to put files into.
  const Value root =
      params.variables.is_null() ? Value::Object({}) : params.variables;
  auto replaced = Replaced(root, steps, file);
  if (!replaced) return false;
  params.variables = std::move(*replaced);
  return true;
}

Value DescribeFile(const http::MultipartPart& part, size_t size) {
  return Value::Object({
      {"filename", Value::String(part.file_name)},
      {"contentType", Value::String(part.content_type)},
      {"size", Value::Number(std::to_string(size))},
  });
}

}  // namespace

util::Result<MultipartOperation, http::Response> ReadMultipartOperation(
    http::Request& request, std::size_t memory_limit) {
  if (request.body_error == beast_http::error::body_limit) {
    return Answer(200,
                  "failed to parse multipart form, request body too large");
  }
  auto boundary =
      http::MultipartBoundary(request.message[beast_http::field::content_type]);
  if (!boundary.ok()) return Malformed("failed to parse multipart form");

  // A body cut short is read as far as it goes: the part it ends in is the
  // one that fails.
  std::string& body = request.message.body();
  const bool to_disk = body.size() >= memory_limit;
  http::MultipartReader reader(body, *boundary);
  MultipartOperation operation;

  auto part = reader.NextPart();
  if (!part.ok() || !*part || (*part)->form_name != "operations") {
    return Malformed("first part must be operations");
  }
  if (!(*part)->body.ok()) {
    return Malformed("operations form field could not be decoded");
  }
  auto params = ParamsFromJsonBody(*(*part)->body);
  if (!params.ok()) {
    return Malformed("operations form field could not be decoded");
  }
  operation.params = std::move(params).value();

  part = reader.NextPart();
  if (!part.ok() || !*part || (*part)->form_name != "map") {
    return Malformed("second part must be map");
  }
  std::optional<UploadMap> map;
  if ((*part)->body.ok()) map = DecodeMap(*(*part)->body);
  if (!map) return Malformed("map form field could not be decoded");

  for (;;) {
    part = reader.NextPart();
    if (!part.ok()) return Malformed("failed to parse part");
    if (!*part) break;
    const http::MultipartPart& file = **part;
    const std::string& key = file.form_name;

    // Each entry of the map is used once.
    auto entry = std::find_if(map->begin(), map->end(),
                              [&](const auto& e) { return e.first == key; });
    std::vector<std::string> paths;
    if (entry != map->end()) {
      paths = std::move(entry->second);
      map->erase(entry);
    }
    if (paths.empty()) {
      return Malformed(
          fmt::format("invalid empty operations paths list for key {}", key));
    }

    if (!file.body.ok()) {
      return Malformed(fmt::format("failed to read file for key {}", key));
    }
    util::Result<http::MultipartFile> kept =
        to_disk ? http::MultipartFile::InTemporaryFile(*file.body)
                : util::Result<http::MultipartFile>(
                      http::MultipartFile::InMemory(*file.body));
    if (!kept.ok()) {
      return Malformed(fmt::format("failed to read file for key {}", key));
    }
    const Value description = DescribeFile(file, kept->size());
    operation.files.push_back(std::move(kept).value());
    for (const std::string& path : paths) {
      if (!PlaceFile(operation.params, path, description)) {
        return Malformed(
            fmt::format("invalid operations paths for key {}", key));
      }
    }
  }
  if (!map->empty()) {
    return Malformed(
        fmt::format("failed to get key {} from form", map->front().first));
  }

  // Nothing points into the body any more once the files are on disk.
  if (to_disk) std::string().swap(body);
  return operation;
}

}  // namespace server
