#include "server/graphql/operation_preparer.h"

#include <gtest/gtest.h>

#include <string>

#include "graph/generated/sources.h"
#include "testing/on_fiber.h"
#include "util/sha256.h"

namespace server {
namespace {

using graphql::execution::ParseJson;

constexpr char kQuery[] = "{ __typename }";

RequestParams Params(std::string query, std::string extensions = "null",
                     std::string variables = "null",
                     std::string operation_name = "") {
  RequestParams params;
  params.query = std::move(query);
  params.operation_name = std::move(operation_name);
  params.variables = *ParseJson(variables);
  params.extensions = *ParseJson(extensions);
  return params;
}

std::string Apq(std::string_view hash, std::string_view version = "1") {
  return std::string(R"({"persistedQuery":{"version":)") +
         std::string(version) + R"(,"sha256Hash":")" + std::string(hash) +
         "\"}}";
}

class OperationPreparerTest : public ::testing::Test {
 protected:
  // The first error's message and code, or "ok".
  std::string Outcome(const RequestParams& params) {
    auto prepared = preparer_.Prepare(params);
    if (prepared.ok()) return "ok";
    const graphql::GraphQLError& error = prepared.error().front();
    return error.code.empty() ? error.message
                              : error.message + " [" + error.code + "]";
  }

  OperationPreparer preparer_{*graph::generated::ParsedSchema().value()};
};

TEST_F(OperationPreparerTest, PersistedQueryFlow) {
  const std::string hash = util::Sha256Hex(kQuery);
  EXPECT_EQ(Outcome(Params("", Apq(hash))),
            "PersistedQueryNotFound [PERSISTED_QUERY_NOT_FOUND]");
  EXPECT_EQ(Outcome(Params(kQuery, Apq(hash))), "ok");
  EXPECT_EQ(Outcome(Params("", Apq(hash))), "ok");
  EXPECT_EQ(Outcome(Params(kQuery, Apq(std::string(64, '0')))),
            "provided APQ hash does not match query");
}

TEST_F(OperationPreparerTest, PersistedQueryExtensionErrors) {
  const std::string hash = util::Sha256Hex(kQuery);
  struct Case {
    std::string extensions;
    std::string outcome;
  };
  const Case cases[] = {
      {Apq(hash, "2"), "unsupported APQ version"},
      {R"({"persistedQuery":{"sha256Hash":"x"}})", "unsupported APQ version"},
      {R"({"persistedQuery":"x"})", "invalid APQ extension data"},
      {Apq(hash, "\"1\""), "invalid APQ extension data"},
      {Apq(hash, "1.0"), "invalid APQ extension data"},
      {R"({"persistedQuery":{"version":1,"sha256Hash":5}})",
       "invalid APQ extension data"},
      {R"({"persistedQuery":null})", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(Params(kQuery, c.extensions)), c.outcome) << c.extensions;
  }
}

TEST_F(OperationPreparerTest, CachesOnlyValidDocuments) {
  EXPECT_EQ(Outcome(Params(kQuery)), "ok");
  EXPECT_EQ(Outcome(Params(kQuery)), "ok");
  EXPECT_EQ(preparer_.parse_count(), 1u);

  EXPECT_NE(Outcome(Params("{ nope }")), "ok");
  EXPECT_NE(Outcome(Params("{ nope }")), "ok");
  EXPECT_EQ(preparer_.parse_count(), 3u);
}

// A valid document of about `bytes`, padded with a comment; `n` tells
// documents apart.
std::string PaddedQuery(size_t bytes, int n) {
  return "# " + std::string(bytes, 'x') + "\n{ a" + std::to_string(n) +
         ": __typename }";
}

TEST_F(OperationPreparerTest, CachesHoldTheirByteBudgetsNotOnlyTheirCounts) {
  // Over the largest entry: parsed every time; its text is not kept.
  const std::string huge = PaddedQuery(600 << 10, 0);
  EXPECT_EQ(Outcome(Params(huge)), "ok");
  EXPECT_EQ(Outcome(Params(huge)), "ok");
  EXPECT_EQ(preparer_.parse_count(), 2u);
  const std::string huge_hash = util::Sha256Hex(huge);
  EXPECT_EQ(Outcome(Params(huge, Apq(huge_hash))), "ok");
  EXPECT_EQ(Outcome(Params("", Apq(huge_hash))),
            "PersistedQueryNotFound [PERSISTED_QUERY_NOT_FOUND]");

  // Far fewer entries than the count allows, yet more bytes than the
  // budget: the oldest goes, the newest stays.
  const size_t parsed = preparer_.parse_count();
  for (int n = 1; n <= 30; ++n) {
    EXPECT_EQ(Outcome(Params(PaddedQuery(40 << 10, n))), "ok");
  }
  EXPECT_EQ(Outcome(Params(PaddedQuery(40 << 10, 30))), "ok");
  EXPECT_EQ(preparer_.parse_count(), parsed + 30);
  EXPECT_EQ(Outcome(Params(PaddedQuery(40 << 10, 1))), "ok");
  EXPECT_EQ(preparer_.parse_count(), parsed + 31);
}

TEST_F(OperationPreparerTest, PrepareIfCachedNeverParses) {
  const std::string hash = util::Sha256Hex(kQuery);
  std::string text;
  // A miss hands back the text to parse, also when it came by its hash.
  EXPECT_EQ(Outcome(Params(kQuery, Apq(hash))), "ok");
  auto miss = preparer_.PrepareIfCached(Params("{ a: __typename }"), &text);
  EXPECT_FALSE(miss.has_value());
  EXPECT_EQ(text, "{ a: __typename }");
  EXPECT_EQ(preparer_.parse_count(), 1u);

  // Errors before the query cache are answered without a text.
  auto unknown_hash =
      preparer_.PrepareIfCached(Params("", Apq(std::string(64, 'a'))), &text);
  ASSERT_TRUE(unknown_hash.has_value());
  ASSERT_FALSE(unknown_hash->ok());
  EXPECT_EQ(unknown_hash->error().front().code, "PERSISTED_QUERY_NOT_FOUND");

  // A hit selects the operation and coerces the variables as Prepare does.
  auto hit = preparer_.PrepareIfCached(Params("", Apq(hash)), &text);
  ASSERT_TRUE(hit.has_value());
  ASSERT_TRUE(hit->ok());
  EXPECT_NE((*hit)->operation, nullptr);
  auto wrong_name =
      preparer_.PrepareIfCached(Params(kQuery, "null", "null", "Other"), &text);
  ASSERT_TRUE(wrong_name.has_value());
  ASSERT_FALSE(wrong_name->ok());
  EXPECT_EQ(wrong_name->error().front().message, "operation Other not found");
  EXPECT_EQ(preparer_.parse_count(), 1u);
}

TEST_F(OperationPreparerTest, TellsOperationsWithOnlyMetaFields) {
  struct Case {
    const char* query;
    bool only_meta;
    const char* operation_name = "";
  };
  const Case cases[] = {
      {"{ __typename }", true},
      {"{ a: __typename __schema { types { name } } }", true},
      {"mutation { __typename }", true},
      {"{ ... on Query { __type(name: \"Staff\") { name } } ...F } "
       "fragment F on Query { __typename ...G } "
       "fragment G on Query { __typename }",
       true},
      {"{ __typename searchStaffByEmail(email: \"a\") { name } }", false},
      // A skipped field still counts.
      {"{ __typename ... on Query @skip(if: true) { staffListBySearch { name "
       "} } }",
       false},
      {"{ ...F } fragment F on Query { ...G } "
       "fragment G on Query { staffGetByStaffId(staff_id: 1) { name } }",
       false},
      // Only the selected operation counts.
      {"query A { __typename } query B { staffListBySearch { name } }", true,
       "A"},
      {"query A { __typename } query B { staffListBySearch { name } }", false,
       "B"},
  };
  for (const Case& c : cases) {
    auto prepared =
        preparer_.Prepare(Params(c.query, "null", "null", c.operation_name));
    ASSERT_TRUE(prepared.ok())
        << c.query << ": " << prepared.error().front().message;
    EXPECT_EQ(SelectsOnlyMetaFields(*prepared), c.only_meta) << c.query;
  }
}

TEST_F(OperationPreparerTest, MetaFieldCheckOfALongFragmentChainFitsAFiber) {
  // Longer than the chain that once crashed; the last fragment decides.
  const int n = 8000;
  for (bool only_meta : {true, false}) {
    std::string query = "{ ...F0 }\n";
    for (int i = 0; i < n; ++i) {
      query += "fragment F" + std::to_string(i) + " on Query { ";
      if (i + 1 < n) {
        query += "...F" + std::to_string(i + 1);
      } else {
        query += only_meta ? "__typename"
                           : "queryCheckDistance(M_StaffID: \"1\", "
                             "M_CompanyID: \"1\", CurrentLatitude: \"0\", "
                             "CurrentLongitude: \"0\") { status }";
      }
      query += " }\n";
    }
    auto prepared = preparer_.Prepare(Params(query));
    ASSERT_TRUE(prepared.ok()) << prepared.error().front().message;
    testing_support::RunOnSmallStack(
        testing_support::kQuarterOfAFibersStack,
        [&] { EXPECT_EQ(SelectsOnlyMetaFields(*prepared), only_meta); });
  }
}

TEST_F(OperationPreparerTest, PreparationErrorsInOrder) {
  struct Case {
    RequestParams params;
    std::string outcome;
    bool request_failure;
  };
  const Case cases[] = {
      {Params(""), "no operation provided [GRAPHQL_VALIDATION_FAILED]", true},
      {Params("# only a comment"),
       "no operation provided [GRAPHQL_VALIDATION_FAILED]", true},
      {Params("fragment F on Query { __typename }"),
       "no operation provided [GRAPHQL_VALIDATION_FAILED]", true},
      {Params("{"),
       "Syntax Error: Expected Name, found <EOF>. [GRAPHQL_PARSE_FAILED]",
       true},
      {Params("{ a: __typename }", "null", "null", "Other"),
       "operation Other not found [GRAPHQL_VALIDATION_FAILED]", true},
      {Params("query A { __typename } query B { __typename }"),
       "operation  not found [GRAPHQL_VALIDATION_FAILED]", true},
      {Params("query A { __typename } query B { __typename }", "null", "null",
              "B"),
       "ok", false},
      {Params("query ($e: String!) { searchStaffByEmail(email: $e) { name } }"),
       "Variable \"$e\" of required type \"String!\" was not provided. "
       "[GRAPHQL_VALIDATION_FAILED]",
       true},
      {Params("query ($e: String!) { searchStaffByEmail(email: $e) { name } }",
              "null", R"({"e":-6.2000})"),
       "ok", false},
  };
  for (const Case& c : cases) {
    auto prepared = preparer_.Prepare(c.params);
    EXPECT_EQ(Outcome(c.params), c.outcome) << c.params.query;
    if (!prepared.ok()) {
      EXPECT_EQ(IsRequestFailure(prepared.error()), c.request_failure)
          << c.params.query;
    }
  }
}

TEST_F(OperationPreparerTest, PersistedQueryMissIsNoRequestFailure) {
  auto prepared = preparer_.Prepare(Params("", Apq(util::Sha256Hex("{ a }"))));
  ASSERT_FALSE(prepared.ok());
  EXPECT_FALSE(IsRequestFailure(prepared.error()));
}

}  // namespace
}  // namespace server
