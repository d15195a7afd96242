#include "http/cors.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "capture.h"

namespace http {
namespace {

namespace beast_http = boost::beast::http;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Every header of a response, in order, as name/value pairs.
Fields HeadersOf(const Response& response) {
  Fields out;
  for (const auto& field : response.base()) {
    out.emplace_back(std::string(field.name_string()),
                     std::string(field.value()));
  }
  return out;
}

Message MakeRequest(std::string_view method, const Fields& fields) {
  Message request;
  request.method_string(method);
  request.target("/nowhere");
  for (const auto& [name, value] : fields) request.insert(name, value);
  return request;
}

const std::pair<std::string, std::string> kPreflightVary{
    "Vary",
    "Origin, Access-Control-Request-Method, Access-Control-Request-Headers"};

struct PreflightCase {
  std::string name;
  Fields request;
  Fields expected;  // every header of the 204 answer
};

class PreflightTest : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(PreflightTest, Answers) {
  const auto& c = GetParam();
  Message request = MakeRequest("OPTIONS", c.request);
  ASSERT_TRUE(Cors::IsPreflight(request));
  Response response = Cors().Preflight(request);
  EXPECT_EQ(response.result_int(), 204);
  EXPECT_EQ(response.body(), "");
  EXPECT_EQ(HeadersOf(response), c.expected);
}

Fields Allowed(std::string method, Fields allow_headers = {}) {
  Fields out{kPreflightVary,
             {"Access-Control-Allow-Origin", "*"},
             {"Access-Control-Allow-Methods", method}};
  out.insert(out.end(), allow_headers.begin(), allow_headers.end());
  out.emplace_back("Access-Control-Allow-Credentials", "true");
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreflightTest,
    ::testing::Values(
        PreflightCase{"AllowedMethod",
                      {{"Origin", "https://a.example"},
                       {"Access-Control-Request-Method", "POST"}},
                      Allowed("POST")},
        PreflightCase{
            "OptionsIsAlwaysAllowed",
            {{"Origin", "x"}, {"Access-Control-Request-Method", "OPTIONS"}},
            Allowed("OPTIONS")},
        PreflightCase{"NoOriginGetsVaryAlone",
                      {{"Access-Control-Request-Method", "POST"}},
                      {kPreflightVary}},
        PreflightCase{
            "EmptyOriginGetsVaryAlone",
            {{"Origin", ""}, {"Access-Control-Request-Method", "POST"}},
            {kPreflightVary}},
        PreflightCase{
            "OtherMethodGetsVaryAlone",
            {{"Origin", "x"}, {"Access-Control-Request-Method", "PUT"}},
            {kPreflightVary}},
        PreflightCase{
            "MethodIsCaseSensitive",
            {{"Origin", "x"}, {"Access-Control-Request-Method", "post"}},
            {kPreflightVary}},
        PreflightCase{
            "CommaListIsCanonicalisedAndJoined",
            {{"Origin", "x"},
             {"Access-Control-Request-Method", "GET"},
             {"Access-Control-Request-Headers", "content-type, authorization"}},
            Allowed("GET", {{"Access-Control-Allow-Headers",
                             "Content-Type, Authorization"}})},
        PreflightCase{
            "CanonicalSingleLineEchoed",
            {{"Origin", "x"},
             {"Access-Control-Request-Method", "GET"},
             {"Access-Control-Request-Headers", "Content-Type"}},
            Allowed("GET", {{"Access-Control-Allow-Headers", "Content-Type"}})},
        PreflightCase{
            "CanonicalLinesEchoedAsTheyCame",
            {{"Origin", "x"},
             {"Access-Control-Request-Method", "GET"},
             {"Access-Control-Request-Headers", "X-One"},
             {"Access-Control-Request-Headers", "X-Two"}},
            Allowed("GET", {{"Access-Control-Allow-Headers", "X-One"},
                            {"Access-Control-Allow-Headers", "X-Two"}})},
        PreflightCase{
            "OneNonCanonicalLineJoinsAll",
            {{"Origin", "x"},
             {"Access-Control-Request-Method", "GET"},
             {"Access-Control-Request-Headers", "X-One"},
             {"Access-Control-Request-Headers", "x-TWO"}},
            Allowed("GET", {{"Access-Control-Allow-Headers", "X-One, X-Two"}})},
        PreflightCase{
            "CommaWithoutBlanks",
            {{"Origin", "x"},
             {"Access-Control-Request-Method", "HEAD"},
             {"Access-Control-Request-Headers", "A-B,c"}},
            Allowed("HEAD", {{"Access-Control-Allow-Headers", "A-B, C"}})}),
    [](const auto& info) { return info.param.name; });

// Lines that each fit a header field, joined into one too long to hold.
TEST(CorsTest, AllowHeadersTooLongToJoinAreRefused) {
  Fields fields{{"Origin", "x"}, {"Access-Control-Request-Method", "GET"}};
  for (int i = 0; i < 20; ++i) {
    fields.emplace_back("Access-Control-Request-Headers",
                        "x-" + std::string(4000, 'a'));
  }
  Response response = Cors().Preflight(MakeRequest("OPTIONS", fields));
  EXPECT_EQ(response.result_int(), 431);
  EXPECT_EQ(HeadersOf(response), Fields{kPreflightVary});
}

TEST(CorsTest, PreflightNeedsOptionsAndANonEmptyRequestMethod) {
  EXPECT_FALSE(Cors::IsPreflight(MakeRequest("OPTIONS", {})));
  EXPECT_FALSE(Cors::IsPreflight(
      MakeRequest("OPTIONS", {{"Access-Control-Request-Method", ""}})));
  EXPECT_FALSE(Cors::IsPreflight(
      MakeRequest("GET", {{"Access-Control-Request-Method", "GET"}})));
}

TEST(CorsTest, CanonicalHeaderName) {
  EXPECT_EQ(Cors::CanonicalHeaderName("content-type"), "Content-Type");
  EXPECT_EQ(Cors::CanonicalHeaderName("X-REQUESTED-WITH"), "X-Requested-With");
  EXPECT_EQ(Cors::CanonicalHeaderName("a--b"), "A--B");
  EXPECT_EQ(Cors::CanonicalHeaderName(""), "");
}

struct ActualCase {
  std::string name;
  std::string method;
  Fields request;
  Fields expected;  // headers the handler adds to the inner answer
};

class ActualRequestTest : public ::testing::TestWithParam<ActualCase> {};

const Fields kAllowOrigin{{"Vary", "Origin"},
                          {"Access-Control-Allow-Origin", "*"},
                          {"Access-Control-Allow-Credentials", "true"}};

TEST_P(ActualRequestTest, PassesOnAndAddsHeaders) {
  const auto& c = GetParam();
  Cors cors;
  bool reached = false;
  Handler handler = cors.AsMiddleware()([&](const RequestPtr&, Responder r) {
    reached = true;
    Response inner = MakeResponse(beast_http::status::ok, "inner");
    inner.set("X-Inner", "1");
    r.Send(std::move(inner));
  });
  auto request = std::make_shared<Request>();
  request->message = MakeRequest(c.method, c.request);
  ASSERT_TRUE(ParseTarget(*request));
  auto connection = std::make_shared<CapturingConnection>();
  handler(request, Responder(connection));

  ASSERT_TRUE(reached);
  ASSERT_TRUE(connection->response);
  Fields expected{{"X-Inner", "1"}};
  expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  EXPECT_EQ(HeadersOf(*connection->response), expected);
  EXPECT_EQ(connection->response->body(), "inner");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActualRequestTest,
    ::testing::Values(
        ActualCase{"GetWithOrigin", "GET", {{"Origin", "x"}}, kAllowOrigin},
        ActualCase{"GetWithoutOrigin", "GET", {}, {{"Vary", "Origin"}}},
        ActualCase{"PostWithOrigin", "POST", {{"Origin", "x"}}, kAllowOrigin},
        ActualCase{"OptionsWithoutRequestMethod",
                   "OPTIONS",
                   {{"Origin", "x"}},
                   kAllowOrigin},
        ActualCase{"PutWithOriginGetsVaryAlone",
                   "PUT",
                   {{"Origin", "x"}},
                   {{"Vary", "Origin"}}},
        ActualCase{"UnknownMethodGetsVaryAlone",
                   "PROPFIND",
                   {{"Origin", "x"}},
                   {{"Vary", "Origin"}}}),
    [](const auto& info) { return info.param.name; });

TEST(CorsTest, PreflightNeverReachesTheNextHandler) {
  Cors cors;
  bool reached = false;
  Handler handler = cors.AsMiddleware()([&](const RequestPtr&, Responder r) {
    reached = true;
    r.Send(MakeResponse(beast_http::status::ok));
  });
  auto response = RunHandler(
      handler, beast_http::verb::options, "/query",
      {{"Origin", "x"}, {"Access-Control-Request-Method", "DELETE"}});
  EXPECT_FALSE(reached);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result_int(), 204);
}

}  // namespace
}  // namespace http
