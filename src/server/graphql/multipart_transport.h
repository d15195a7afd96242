// The multipart form transport of the GraphQL endpoint: a POST whose
// Content-Type is multipart/form-data, laid out as GraphQL clients send files.
//
// The first part, "operations", holds the request parameters as JSON; the
// second, "map", a JSON object from each file part's form name to the
// variable paths that file fills ("variables.photo", "variables.list.0");
// the file parts follow. Each file takes the place of the value at its paths
// as an object describing it ({"filename":…,"contentType":…,"size":…}); no
// type of the schema accepts such a value, so an operation that uses one
// fails validation or variable coercion, as it must without an upload type.
//
// Limits: the HTTP server reads at most `GraphQLServer::kMaxBodyBytes`; a
// larger body (declared, or cut off while read) is answered 200 "failed to
// parse multipart form, request body too large". File parts stay in memory,
// as views of the body that is already there, while the body is smaller than
// `kMaxMemoryBytes`; a body that reaches it (both limits are 32 MiB, so only
// a body of exactly that size) has its file parts written to temporary files
// and gives up its buffer, so that what a long request holds meanwhile is
// small. Either way the files belong to the returned operation and are gone
// when it is destroyed.
//
// Every malformed form is answered 422 with one fixed message, named by the
// first fault met while reading the parts in order; every answer is JSON.
//
// Thread safety: a pure function of the request it reads.
#ifndef ABSENSI_SERVER_GRAPHQL_MULTIPART_TRANSPORT_H_
#define ABSENSI_SERVER_GRAPHQL_MULTIPART_TRANSPORT_H_

#include <cstddef>
#include <vector>

#include "http/handler.h"
#include "http/multipart.h"
#include "server/graphql/request_params.h"
#include "util/result.h"

namespace server {

inline constexpr std::size_t kMaxMemoryBytes = 32 << 20;

// The media type this transport takes.
inline constexpr char kMultipartFormType[] = "multipart/form-data";

struct MultipartOperation {
  RequestParams params;
  // The file parts, kept until the operation has been answered.
  std::vector<http::MultipartFile> files;
};

// Reads the operation and files of a multipart request, or the answer that
// refuses it. Releases the request's body when the files went to disk, so
// the request must be the caller's alone.
util::Result<MultipartOperation, http::Response> ReadMultipartOperation(
    http::Request& request, std::size_t memory_limit = kMaxMemoryBytes);

}  // namespace server

#endif  // ABSENSI_SERVER_GRAPHQL_MULTIPART_TRANSPORT_H_
