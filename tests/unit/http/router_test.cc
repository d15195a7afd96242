#include "http/router.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "capture.h"

namespace http {
namespace {

using Outcome = Router::Outcome;

struct RouteCase {
  std::string name;
  std::string method;
  std::string target;
  Outcome outcome;
  std::string route;  // which handler, when found
  std::map<std::string, std::string> params;
};

// Handlers are told apart by what they answer.
Handler Tagged(std::string tag) {
  return [tag](const RequestPtr&, Responder responder) {
    responder.Send(MakeResponse(boost::beast::http::status::ok, tag));
  };
}

class RouterTest : public ::testing::TestWithParam<RouteCase> {
 protected:
  RouterTest() {
    router_.Handle({"GET"}, "/img/{typeAbsensi}/{subfolder}/{imgname}",
                   Tagged("img"));
    router_.Handle("/", Tagged("root"));
    router_.Handle("/query", Tagged("query"));
    // Two routes for one path: the first that allows the method wins.
    router_.Handle({"GET"}, "/pair/{x}", Tagged("pair-param"));
    router_.Handle("/pair/b", Tagged("pair-literal"));
  }
  Router router_;
};

// The tag a found handler answers with.
std::string TagOf(const Handler& handler) {
  auto response = RunHandler(handler, boost::beast::http::verb::get, "/");
  return response ? response->body() : "";
}

TEST_P(RouterTest, Routes) {
  const RouteCase& c = GetParam();
  Request request;
  request.message.target(c.target);
  ASSERT_TRUE(ParseTarget(request)) << c.target;
  auto match = router_.Find(c.method, RoutingPath(request));
  ASSERT_EQ(match.outcome, c.outcome);
  if (c.outcome != Outcome::kFound) return;
  EXPECT_EQ(TagOf(*match.handler), c.route);
  std::map<std::string, std::string> params(match.params.begin(),
                                            match.params.end());
  EXPECT_EQ(params, c.params);
}

const std::map<std::string, std::string> kNoParams;

INSTANTIATE_TEST_SUITE_P(
    Paths, RouterTest,
    ::testing::Values(
        RouteCase{"ImageParams",
                  "GET",
                  "/img/clockin/202401/a.jpg",
                  Outcome::kFound,
                  "img",
                  {{"typeAbsensi", "clockin"},
                   {"subfolder", "202401"},
                   {"imgname", "a.jpg"}}},
        RouteCase{"EmptyFirstMiddleSegment",
                  "GET",
                  "/img//202401/a.jpg",
                  Outcome::kFound,
                  "img",
                  {{"typeAbsensi", ""},
                   {"subfolder", "202401"},
                   {"imgname", "a.jpg"}}},
        RouteCase{"EmptySecondMiddleSegment",
                  "GET",
                  "/img/clockin//a.jpg",
                  Outcome::kFound,
                  "img",
                  {{"typeAbsensi", "clockin"},
                   {"subfolder", ""},
                   {"imgname", "a.jpg"}}},
        RouteCase{"EmptyLastSegment",
                  "GET",
                  "/img/clockin/202401/",
                  Outcome::kNotFound,
                  "",
                  {}},
        RouteCase{"TrailingSlashOnImage",
                  "GET",
                  "/img/clockin/202401/a.jpg/",
                  Outcome::kNotFound,
                  "",
                  {}},
        RouteCase{"TrailingSlashOnQuery",
                  "GET",
                  "/query/",
                  Outcome::kNotFound,
                  "",
                  {}},
        RouteCase{
            "NoPathCleaning", "GET", "/./query", Outcome::kNotFound, "", {}},
        RouteCase{
            "DoubleSlashIsNotRoot", "GET", "//", Outcome::kNotFound, "", {}},
        RouteCase{"Root", "GET", "/", Outcome::kFound, "root", kNoParams},
        RouteCase{"QueryStringIgnored", "POST", "/query?x=1&y", Outcome::kFound,
                  "query", kNoParams},
        RouteCase{"AbsoluteFormTarget", "GET", "http://example.com/query",
                  Outcome::kFound, "query", kNoParams},
        RouteCase{"MethodOutsideRoute",
                  "POST",
                  "/img/clockin/202401/a.jpg",
                  Outcome::kMethodNotAllowed,
                  "",
                  {}},
        RouteCase{"HeadIsNotGet",
                  "HEAD",
                  "/img/clockin/202401/a.jpg",
                  Outcome::kMethodNotAllowed,
                  "",
                  {}},
        RouteCase{"UnknownMethodOnRoute",
                  "PROPFIND",
                  "/",
                  Outcome::kMethodNotAllowed,
                  "",
                  {}},
        RouteCase{"UnknownMethodOnNoRoute",
                  "PROPFIND",
                  "/nowhere",
                  Outcome::kMethodNotAllowed,
                  "",
                  {}},
        RouteCase{"MethodIsCaseSensitive",
                  "get",
                  "/query",
                  Outcome::kMethodNotAllowed,
                  "",
                  {}},
        RouteCase{"AllNineOnAllMethodRoute", "TRACE", "/query", Outcome::kFound,
                  "query", kNoParams},
        RouteCase{"FirstRouteWins",
                  "GET",
                  "/pair/b",
                  Outcome::kFound,
                  "pair-param",
                  {{"x", "b"}}},
        RouteCase{"LaterRouteServesOtherMethod", "PUT", "/pair/b",
                  Outcome::kFound, "pair-literal", kNoParams},
        // Standard escapes are decoded before matching.
        RouteCase{
            "DecodedSpace",
            "GET",
            "/img/a%20b/c/d.jpg",
            Outcome::kFound,
            "img",
            {{"typeAbsensi", "a b"}, {"subfolder", "c"}, {"imgname", "d.jpg"}}},
        RouteCase{
            "DecodedQuestionMark",
            "GET",
            "/img/a%3Fb/c/d.jpg",
            Outcome::kFound,
            "img",
            {{"typeAbsensi", "a?b"}, {"subfolder", "c"}, {"imgname", "d.jpg"}}},
        // Escapes the standard encoding would not produce: the raw path is
        // matched and values keep their escapes.
        RouteCase{"EncodedSlashStaysInSegment",
                  "GET",
                  "/img/clockin/2024%2F01/a.jpg",
                  Outcome::kFound,
                  "img",
                  {{"typeAbsensi", "clockin"},
                   {"subfolder", "2024%2F01"},
                   {"imgname", "a.jpg"}}},
        RouteCase{"LowerCaseEscape",
                  "GET",
                  "/img/clockin/2024%2f01/a.jpg",
                  Outcome::kFound,
                  "img",
                  {{"typeAbsensi", "clockin"},
                   {"subfolder", "2024%2f01"},
                   {"imgname", "a.jpg"}}},
        RouteCase{
            "NeedlessEscapeInParam",
            "GET",
            "/img/%41/b/c.jpg",
            Outcome::kFound,
            "img",
            {{"typeAbsensi", "%41"}, {"subfolder", "b"}, {"imgname", "c.jpg"}}},
        RouteCase{"NeedlessEscapeInLiteral",
                  "GET",
                  "/qu%65ry",
                  Outcome::kNotFound,
                  "",
                  {}},
        RouteCase{"EncodedSlashMakesNoRoute",
                  "GET",
                  "/img/clockin%2F202401/a.jpg",
                  Outcome::kNotFound,
                  "",
                  {}}),
    [](const auto& info) { return info.param.name; });

TEST(RoutingPathTest, RejectsInvalidTargets) {
  for (std::string target :
       {"/a%zz", "/a b", "no-slash", "/a{%zz", "/a|%4", "/a{\x01", "/a|\x7F"}) {
    Request request;
    request.message.target(target);
    EXPECT_FALSE(ParseTarget(request)) << target;
  }
}

// The query belongs to its handler: one the URL grammar refuses still routes
// by its sound path and reaches the handler as sent.
TEST(RoutingPathTest, KeepsAQueryTheUrlGrammarRefuses) {
  struct Case {
    const char* target;
    const char* path;
    const char* raw_query;
  };
  const Case cases[] = {
      {"/query?query={__typename}", "/query", "query={__typename}"},
      {"/query?query=%zz", "/query", "query=%zz"},
      {"/a%20b?x=|", "/a b", "x=|"},
  };
  for (const Case& c : cases) {
    Request request;
    request.message.target(c.target);
    ASSERT_TRUE(ParseTarget(request)) << c.target;
    EXPECT_EQ(request.path, c.path) << c.target;
    EXPECT_TRUE(request.has_query) << c.target;
    EXPECT_EQ(request.raw_query, c.raw_query) << c.target;
  }
  Request bad_path;
  bad_path.message.target("/a%zz?query={}");
  EXPECT_FALSE(ParseTarget(bad_path));
}

// A path with characters that clients commonly leave unescaped is kept as
// sent and routed by that text, its escapes decoded in the decoded path.
TEST(RoutingPathTest, KeepsAPathTheUrlGrammarRefuses) {
  struct Case {
    const char* target;
    const char* path;
    const char* routing_path;
    bool has_query;
  };
  const Case cases[] = {
      {"/img/clockin/202401/a{1}|b.jpg", "/img/clockin/202401/a{1}|b.jpg",
       "/img/clockin/202401/a{1}|b.jpg", false},
      {"/img/clockin/..\\x/a.jpg", "/img/clockin/..\\x/a.jpg",
       "/img/clockin/..\\x/a.jpg", false},
      {"/a%41\xC3\xA9^?q={x}", "/aA\xC3\xA9^", "/a%41\xC3\xA9^", true},
  };
  for (const Case& c : cases) {
    Request request;
    request.message.target(c.target);
    ASSERT_TRUE(ParseTarget(request)) << c.target;
    EXPECT_EQ(request.path, c.path) << c.target;
    EXPECT_EQ(RoutingPath(request), c.routing_path) << c.target;
    EXPECT_EQ(request.has_query, c.has_query) << c.target;
  }
}

TEST(RoutingPathTest, EscapePathKeepsTheStandardSet) {
  EXPECT_EQ(EscapePath("/aZ09-_.~$&+,/:;=@"), "/aZ09-_.~$&+,/:;=@");
  EXPECT_EQ(EscapePath("/a b?#%\xC3\xA9!"), "/a%20b%3F%23%25%C3%A9%21");
}

// The answers a router gives itself.
TEST(RouterServeTest, NotFoundAndMethodNotAllowedAnswers) {
  Router router;
  router.Handle({"GET"}, "/only-get", Tagged("x"));
  auto serve = [&](boost::beast::http::verb method, std::string target) {
    auto response = RunHandler(router.AsHandler(), method, target);
    EXPECT_TRUE(response.has_value());
    return response.value_or(Response{});
  };

  Response missing = serve(boost::beast::http::verb::get, "/nowhere");
  EXPECT_EQ(missing.result_int(), 404);
  EXPECT_EQ(missing.body(), "404 page not found\n");
  EXPECT_EQ(missing["Content-Type"], "text/plain; charset=utf-8");
  EXPECT_EQ(missing["X-Content-Type-Options"], "nosniff");

  Response wrong_method = serve(boost::beast::http::verb::post, "/only-get");
  EXPECT_EQ(wrong_method.result_int(), 405);
  EXPECT_EQ(wrong_method.body(), "");
  EXPECT_EQ(wrong_method.find("Content-Type"), wrong_method.end());
}

}  // namespace
}  // namespace http
