/*
 * Drives ReadMultipartOperation with hand-built multipart/form-data requests, in which a map names
 * the places in the operation's variables that each uploaded file takes. Form writes the request
 * and Read reduces the outcome to one string, the variables as JSON or the refusal's body, so that
 * the table tests can compare accepted and refused forms alike. The last test measures thread CPU
 * time for two container sizes, to catch placement whose cost grows with paths times items.
 */
#include "server/graphql/multipart_transport.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace server {
namespace {

constexpr char kBoundary[] = "b0undary";

struct FilePart {
  std::string name;
  std::string body;
};

// Builds the body with operations first, map second and the files after them. Contents go in
// unescaped, so they must not contain the boundary line.
http::Request Form(const std::string& operations, const std::string& map,
                   const std::vector<FilePart>& files) {
  std::string body;
  auto part = [&](const std::string& name, const std::string& contents,
                  bool is_file) {
    body += std::string("--") + kBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"";
    if (is_file) body += "; filename=\"f.txt\"\r\nContent-Type: text/plain";
    body += "\r\n\r\n" + contents + "\r\n";
  };
  part("operations", operations, false);
  part("map", map, false);
  for (const FilePart& file : files) part(file.name, file.body, true);
  body += std::string("--") + kBoundary + "--\r\n";
  http::Request request;
  request.message.method(boost::beast::http::verb::post);
  request.message.set(
      boost::beast::http::field::content_type,
      std::string("multipart/form-data; boundary=") + kBoundary);
  request.message.body() = std::move(body);
  return request;
}

// The variables with the files in place, or the refusal's body.
std::string Read(http::Request request) {
  auto operation = ReadMultipartOperation(request);
  if (!operation.ok()) return operation.error().body();
  return operation->params.variables.ToJson();
}

// Tied to Form and to the one-byte body "x" the tests send: another file name, content type or
// body length changes this JSON.
constexpr char kFile[] =
    R"({"filename":"f.txt","contentType":"text/plain","size":1})";

TEST(MultipartTransportTest, FilesTakeThePlacesTheMapNames) {
  struct Case {
    const char* variables;
    const char* map;
    std::string expected;  // {} stands for the file
  };
  auto with_file = [](std::string text) {
    // The loop ends because kFile holds no @ of its own; otherwise each replacement would be found
    // again.
    for (size_t at; (at = text.find("@")) != std::string::npos;)
      text.replace(at, 1, kFile);
    return text;
  };
  const Case cases[] = {
      {R"({"a":null})", R"({"0":["variables.a"]})", with_file(R"({"a":@})")},
      {R"({"l":[1,2,3]})", R"({"0":["variables.l.2","variables.l.0"]})",
       with_file(R"({"l":[@,2,@]})")},
      {R"({"o":{"x":{"y":1},"z":2}})",
       R"({"0":["variables.o.x.y","variables.o.new"]})",
       with_file(R"({"o":{"x":{"y":@},"z":2,"new":@}})")},
      // A path may go on into a file placed before it.
      {R"({"a":{"b":1}})", R"({"0":["variables.a","variables.a.size"]})",
       with_file(
           R"({"a":{"filename":"f.txt","contentType":"text/plain","size":@}})")},
      {"null", R"({"0":["variables.f"]})", with_file(R"({"f":@})")},
      // A repeated name in the map keeps its last paths.
      {R"({"a":0,"b":0})", R"({"0":["variables.a"],"0":["variables.b"]})",
       with_file(R"({"a":0,"b":@})")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        Read(Form(std::string(R"({"query":"{ __typename }","variables":)") +
                      c.variables + "}",
                  c.map, {{"0", "x"}})),
        c.expected)
        << c.map;
  }
}

TEST(MultipartTransportTest, PathsThatCannotBeFollowedAreRefused) {
  // Against l=[1] and o={z:1} these are, in turn: an index past the end, an index that is no
  // number, a missing parent m, a missing parent o.q, a step into the number at o.z, a root other
  // than variables, and a negative index.
  const char* const maps[] = {
      R"({"0":["variables.l.3"]})",   R"({"0":["variables.l.x"]})",
      R"({"0":["variables.m.a"]})",   R"({"0":["variables.o.q.r"]})",
      R"({"0":["variables.o.z.z"]})", R"({"0":["other.o"]})",
      R"({"0":["variables.l.-1"]})",
  };
  for (const char* map : maps) {
    EXPECT_EQ(
        Read(Form(
            R"({"query":"{ __typename }","variables":{"l":[1],"o":{"z":1}}})",
            map, {{"0", "x"}})),
        R"({"errors":[{"message":"invalid operations paths for key 0"}],"data":null})")
        << map;
  }
}

// CPU time of the calling thread only, so that time spent waiting on a busy machine does not count
// as cost.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A form whose `files` file parts go into a list (or object) of `size`
// items, spread over it; the least CPU time of a few reads.
double PlacingCpuSeconds(bool object, int size, int files) {
  std::string variables = object ? "{" : "[";
  for (int i = 0; i < size; ++i) {
    if (i) variables += ",";
    if (object) variables += "\"k" + std::to_string(i) + "\":";
    variables += "0";
  }
  variables += object ? "}" : "]";
  std::string map = "{";
  std::vector<FilePart> parts;
  for (int i = 0; i < files; ++i) {
    // Spreads the targets evenly: 40 files over 10000 items hit 0, 250, 500 and so on up to 9750.
    const int at = static_cast<int>(int64_t{i} * size / files);
    map += (i ? ",\"" : "\"") + std::to_string(i) + "\":[\"variables.v." +
           (object ? "k" : "") + std::to_string(at) + "\"]";
    parts.push_back({std::to_string(i), "x"});
  }
  map += "}";
  const http::Request form =
      Form(R"({"query":"{ __typename }","variables":{"v":)" + variables + "}}",
           map, parts);
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    // Each round reads a fresh copy, made before the clock starts so that the copying is not
    // timed.
    http::Request request = form;
    const double start = ThreadCpuSeconds();
    auto operation = ReadMultipartOperation(request);
    best = std::min(best, ThreadCpuSeconds() - start);
    EXPECT_TRUE(operation.ok());
  }
  return best;
}

TEST(MultipartTransportTest, ManyPathsIntoALargeContainerCostInProportion) {
  // Ten times the paths into ten times the items may cost about ten times
  // as much; paths that each copy or search the container cost a hundred.
  for (bool object : {false, true}) {
    const double small = PlacingCpuSeconds(object, 10000, 40);
    const double large = PlacingCpuSeconds(object, 100000, 400);
    // The factor 30 lies between the tenfold growth of proportional work and the hundredfold
    // growth of paths times items. The 1 ms floor keeps a tiny, noisy small reading from pulling
    // the limit below 30 ms.
    EXPECT_LT(large, 30 * std::max(small, 1e-3))
        << (object ? "object " : "list ") << small << " " << large;
  }
}

}  // namespace
}  // namespace server
