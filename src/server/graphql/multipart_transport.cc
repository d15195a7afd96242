#include "server/graphql/multipart_transport.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <functional>
#include <map>
#include <optional>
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
// the order given (a repeated name keeps its first place and last paths, as
// the JSON reader keeps it), and where each name is, so that the parts find
// their entries in log time however many the map names.
struct UploadMap {
  struct Entry {
    std::string name;
    std::vector<std::string> paths;
    bool used = false;
  };
  std::vector<Entry> entries;
  std::map<std::string, size_t, std::less<>> by_name;

  // The paths of `name`, each entry used once; empty when there are none.
  std::vector<std::string> Take(std::string_view name) {
    auto it = by_name.find(name);
    if (it == by_name.end() || entries[it->second].used) return {};
    entries[it->second].used = true;
    return std::move(entries[it->second].paths);
  }
  const Entry* FirstUnused() const {
    for (const Entry& entry : entries)
      if (!entry.used) return &entry;
    return nullptr;
  }
};

std::optional<UploadMap> DecodeMap(std::string_view text) {
  auto parsed = graphql::execution::ParseJson(text);
  if (!parsed.ok()) return std::nullopt;
  UploadMap map;
  if (parsed->is_null()) return map;
  if (parsed->kind() != Value::Kind::kObject) return std::nullopt;
  for (ValueMember& member : std::move(*parsed).TakeMembers()) {
    std::vector<std::string> paths;
    if (member.value.kind() == Value::Kind::kList) {
      for (const Value& path : member.value.items()) {
        if (path.kind() != Value::Kind::kString) return std::nullopt;
        paths.push_back(path.text());
      }
    } else if (!member.value.is_null()) {
      return std::nullopt;
    }
    map.by_name.emplace(member.name, map.entries.size());
    map.entries.push_back({std::move(member.name), std::move(paths)});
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

// Puts files into the variables in place, path by path. What it learns of
// the containers on the way is kept for the next path: the position of each
// member of an object it passed, found once per object, so that many paths
// into one large object or list cost in proportion to the paths, not to the
// paths times the container's size.
class FilePlacer {
 public:
  explicit FilePlacer(Value* variables) : variables_(variables) {}

  // Puts `file` at the variable path `path` ("variables.a.0"): a step names
  // an item of a list (which must exist) or a member of an object (added
  // when it is the last step and missing). False when the path cannot be
  // followed.
  bool Place(std::string_view path, const Value& file) {
    constexpr std::string_view kPrefix = "variables.";
    if (!path.starts_with(kPrefix)) return false;
    // Variables that were not sent are an empty object to put files into.
    if (variables_->is_null()) {
      *variables_ = Value::Object({});
      root_ = Container();
    }
    Value* at = variables_;
    Container* known = &root_;
    std::string_view rest = path.substr(kPrefix.size());
    for (;;) {
      const size_t dot = rest.find('.');
      const std::string_view step = rest.substr(0, dot);
      const bool last = dot == std::string_view::npos;
      size_t position = 0;
      if (at->kind() == Value::Kind::kList) {
        const std::optional<size_t> index = ListIndex(step);
        if (!index || *index >= at->items().size()) return false;
        position = *index;
      } else if (at->kind() == Value::Kind::kObject) {
        std::vector<ValueMember>& members = at->mutable_members();
        if (!known->members) {
          known->members.emplace();
          for (size_t i = 0; i < members.size(); ++i)
            known->members->emplace(members[i].name, i);
        }
        auto member = known->members->find(step);
        if (member == known->members->end()) {
          if (!last) return false;
          known->members->emplace(std::string(step), members.size());
          members.push_back({std::string(step), file});
          return true;
        }
        position = member->second;
      } else {
        return false;
      }
      Value& child = at->kind() == Value::Kind::kList
                         ? at->mutable_items()[position]
                         : at->mutable_members()[position].value;
      if (last) {
        child = file;
        // What was known below the replaced value is gone with it.
        known->below.erase(position);
        return true;
      }
      at = &child;
      known = &known->below[position];
      rest.remove_prefix(dot + 1);
    }
  }

 private:
  // What is known of a list or object some path went through.
  struct Container {
    // An object's member positions by name, once a path looked one up.
    std::optional<std::map<std::string, size_t, std::less<>>> members;
    // The containers below, by position.
    std::map<size_t, Container> below;
  };

  Value* variables_;
  Container root_;
};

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

  FilePlacer placer(&operation.params.variables);

  for (;;) {
    part = reader.NextPart();
    if (!part.ok()) return Malformed("failed to parse part");
    if (!*part) break;
    const http::MultipartPart& file = **part;
    const std::string& key = file.form_name;

    const std::vector<std::string> paths = map->Take(key);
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
      if (!placer.Place(path, description)) {
        return Malformed(
            fmt::format("invalid operations paths for key {}", key));
      }
    }
  }
  if (const UploadMap::Entry* unused = map->FirstUnused()) {
    return Malformed(
        fmt::format("failed to get key {} from form", unused->name));
  }

  // Nothing points into the body any more once the files are on disk.
  if (to_disk) std::string().swap(body);
  return operation;
}

}  // namespace server
