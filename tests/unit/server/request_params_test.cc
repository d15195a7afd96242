#include "server/graphql/request_params.h"

#include <gtest/gtest.h>

#include <string>

namespace server {
namespace {

using graphql::execution::Value;

TEST(ParamsFromQueryStringTest, DecodesTheFourParameters) {
  auto params = ParamsFromQueryString(
      "query=%7B+__typename+%7D&operationName=Op&variables=%7B%22n%22%3A-6."
      "2000%7D&extensions=%7B%7D&other=x");
  ASSERT_TRUE(params.ok()) << params.error().message;
  EXPECT_EQ(params->query, "{ __typename }");
  EXPECT_EQ(params->operation_name, "Op");
  ASSERT_EQ(params->variables.kind(), Value::Kind::kObject);
  ASSERT_NE(params->variables.Find("n"), nullptr);
  EXPECT_EQ(params->variables.Find("n")->text(), "-6.2000");
  EXPECT_EQ(params->extensions.kind(), Value::Kind::kObject);
}

TEST(ParamsFromQueryStringTest, FirstOfRepeatedParametersCounts) {
  auto params = ParamsFromQueryString("query=a&query=b&&x");
  ASSERT_TRUE(params.ok());
  EXPECT_EQ(params->query, "a");
  EXPECT_TRUE(params->variables.is_null());
}

TEST(ParamsFromQueryStringTest, NamesEachFailure) {
  struct Case {
    const char* query;
    QueryStringFailure failure;
    const char* message;
  };
  const Case cases[] = {
      {"query=%zz", QueryStringFailure::kMalformed,
       "invalid URL escape \"%zz\""},
      {"query=%4", QueryStringFailure::kMalformed, "invalid URL escape \"%4\""},
      {"q%=1", QueryStringFailure::kMalformed, "invalid URL escape \"%\""},
      {"variables=%5B1%5D", QueryStringFailure::kVariables,
       "variables could not be decoded"},
      {"variables=nope", QueryStringFailure::kVariables,
       "variables could not be decoded"},
      {"extensions=1", QueryStringFailure::kExtensions,
       "extensions could not be decoded"},
  };
  for (const Case& c : cases) {
    auto params = ParamsFromQueryString(c.query);
    ASSERT_FALSE(params.ok()) << c.query;
    EXPECT_EQ(params.error().failure, c.failure) << c.query;
    EXPECT_EQ(params.error().message, c.message) << c.query;
  }
}

TEST(ParamsFromJsonBodyTest, ReadsMembersAndAllowsNulls) {
  auto params = ParamsFromJsonBody(
      R"({"query":"{a}","operationName":null,"variables":{"x":1.50},)"
      R"("extensions":null,"id":7})");
  ASSERT_TRUE(params.ok()) << params.error().message;
  EXPECT_EQ(params->query, "{a}");
  EXPECT_EQ(params->operation_name, "");
  EXPECT_EQ(params->variables.Find("x")->text(), "1.50");
  EXPECT_TRUE(params->extensions.is_null());
}

TEST(ParamsFromJsonBodyTest, RefusesWhatIsNoParameterObject) {
  const char* bodies[] = {
      "",
      "[]",
      "{\"query\":1}",
      "{\"variables\":[1]}",
      "{\"query\":",
      "null",
      // Texts the JSON reader refuses by throwing.
      "nope",
      "{\"a\":nope}",
      "tru",
  };
  for (const char* body : bodies) {
    EXPECT_FALSE(ParamsFromJsonBody(body).ok()) << body;
  }
}

}  // namespace
}  // namespace server
