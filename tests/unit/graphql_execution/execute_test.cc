#include "graphql/execution/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "test_schema.h"
#include "testing/capture_stderr.h"
#include "testing/on_fiber.h"

namespace graphql::execution::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Case {
  const char* name;
  const char* query;
  const char* response;
};

class ExecuteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { harness_ = new Harness(); }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }
  std::string Run(const std::string& query, const std::string& vars = "{}") {
    return harness_->Run(query, vars);
  }
  void RunCases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(Run(c.query), c.response) << c.name;
  }
  static Harness* harness_;
};
Harness* ExecuteTest::harness_ = nullptr;

TEST_F(ExecuteTest, SelectionAndFieldCollection) {
  RunCases({
      {"typename of each root", "{ __typename }",
       R"({"data":{"__typename":"Query"}})"},
      {"mutation typename", "mutation { __typename }",
       R"({"data":{"__typename":"Mutation"}})"},
      {"aliases keep document order",
       "{ b: hello a: hello record { name id } }",
       R"({"data":{"b":"world","a":"world","record":{"name":"first","id":"1"}}})"},
      {"same key merged in first-seen order, sub-selections joined",
       "{ record { id } hello record { name child { id } id } }",
       R"({"data":{"record":{"id":"1","name":"first","child":{"id":"2"}},"hello":"world"}})"},
      {"fragments expanded once per object, conditions on interfaces",
       "{ node { ...F ...F ... on Node { id } ... on Rec { name } "
       "__typename } } fragment F on Rec { id note }",
       R"({"data":{"node":{"id":"4","note":null,"name":"fourth","__typename":"Rec"}}})"},
      {"skip and include with literals",
       "{ a: hello @skip(if: true) b: hello @include(if: false) "
       "c: hello @skip(if: false) @include(if: true) }",
       R"({"data":{"c":"world"}})"},
      {"defer executed inline",
       "{ record { ... @defer(label: \"x\") { name } } }",
       R"({"data":{"record":{"name":"first"}}})"},
      {"empty list and nested null object",
       "{ emptyRecords { id } maybeRecord { child { id } } }",
       R"({"data":{"emptyRecords":[],"maybeRecord":{"child":null}}})"},
      {"list order kept", "{ records { id } }",
       R"({"data":{"records":[{"id":"a"},{"id":"b"}]}})"},
  });
}

// A field's collected sub-selection, definitions and arguments are worked
// out once per operation and kept; every object must still see its own.
TEST_F(ExecuteTest, WhatIsKeptPerOperationServesEveryObjectAlike) {
  RunCases({
      {"each object type of a list collects its own fields",
       "{ nodes { __typename id ... on Rec { name } ... on Tag { label } } }",
       R"({"data":{"nodes":[{"__typename":"Rec","id":"5","name":"fifth"},)"
       R"({"__typename":"Tag","id":"t1","label":"one"},null,)"
       R"({"__typename":"Rec","id":"6","name":"sixth"},)"
       R"({"__typename":"Tag","id":"t2","label":"two"}]}})"},
      {"arguments coerced once reach every element",
       "{ records { greet(word: \"hi\") } }",
       R"({"data":{"records":[{"greet":"hi A"},{"greet":"hi B"}]}})"},
      {"an argument that fails fails at every element",
       "query($w: String) { records { id greet(word: $w) } }",
       R"({"errors":[{"message":"Argument \"word\" of required type )"
       R"(\"String!\" was provided the variable \"$w\" which was not )"
       R"(provided a runtime value.","path":["records",0,"greet","word"]},)"
       R"({"message":"Argument \"word\" of required type \"String!\" was )"
       R"(provided the variable \"$w\" which was not provided a runtime )"
       R"(value.","path":["records",1,"greet","word"]}],)"
       R"("data":{"records":[{"id":"a","greet":null},)"
       R"({"id":"b","greet":null}]}})"},
  });
  // Past the bound on the fields kept, sub-selections are collected for
  // each object again: 6,000 aliases keep 18,000 fields.
  std::string query = "{";
  std::string expected = R"({"data":{)";
  for (int i = 0; i < 6000; ++i) {
    const std::string key = "r" + std::to_string(i);
    query += " " + key + ": record { id child { name } }";
    expected +=
        (i ? ",\"" : "\"") + key + R"(":{"id":"1","child":{"name":"second"}})";
  }
  EXPECT_EQ(Run(query + " }"), expected + "}}");
}

TEST_F(ExecuteTest, ManyResponseKeysMergeInFirstSeenOrder) {
  // Past the few keys that are scanned for, the same merging and order.
  std::string query = "{ ";
  std::string expected = R"({"data":{)";
  for (int i = 0; i < 40; ++i) {
    query += "k" + std::to_string(i) + ": hello ";
    expected += (i ? "," : "") + std::string("\"k") + std::to_string(i) +
                "\":\"world\"";
  }
  query += "k3: hello record { id } k39: __typename record { name } }";
  expected += R"(,"record":{"id":"1","name":"first"}}})";
  EXPECT_EQ(Run(query), expected);
}

// A chain of `n` fragments, each spreading the next; the last selects
// `last`, and every one selects `each` (with # standing for its number).
std::string FragmentChain(int n, const std::string& each,
                          const std::string& last) {
  std::string out = "{ ...F0 }\n";
  for (int i = 0; i < n; ++i) {
    std::string own = each;
    if (size_t at = own.find('#'); at != std::string::npos)
      own.replace(at, 1, std::to_string(i));
    out += "fragment F" + std::to_string(i) + " on Query { " + own + " " +
           (i + 1 < n ? "...F" + std::to_string(i + 1) : last) + " }\n";
  }
  return out;
}

TEST_F(ExecuteTest, LongFragmentChainsAreCollectedWithinAFibersStack) {
  const int n =
      8000;  // longer than the chain that crashed, within the token limit
  std::string keys = R"({"data":{)";
  for (int i = 0; i < n; ++i)
    keys += (i ? "," : "") + std::string("\"a") + std::to_string(i) +
            "\":\"Query\"";
  keys += R"(,"hello":"world"}})";
  struct ChainCase {
    std::string query;
    std::string response;
  } cases[] = {
      {FragmentChain(n, "", "hello"), R"({"data":{"hello":"world"}})"},
      {FragmentChain(n, "a#: __typename", "hello"), keys},
      // Each fragment spread twice: expanded once all the same.
      {FragmentChain(n, "...F0", "hello"), R"({"data":{"hello":"world"}})"},
  };
  for (const ChainCase& c : cases) {
    testing_support::RunOnSmallStack(
        testing_support::kQuarterOfAFibersStack,
        [&] { EXPECT_EQ(Run(c.query), c.response); });
  }
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST_F(ExecuteTest, ManyDistinctKeysCostInProportionToTheirNumber) {
  // Ten times the keys may cost about ten times as much; a search through
  // the keys collected so far costs a hundred times.
  auto cpu_seconds = [&](int keys) {
    std::string query = "{";
    for (int i = 0; i < keys; ++i)
      query += " a" + std::to_string(i) + ": __typename";
    query += " }";
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const double start = ThreadCpuSeconds();
      const std::string response = Run(query);
      best = std::min(best, ThreadCpuSeconds() - start);
      EXPECT_EQ(response.substr(0, 28), R"({"data":{"a0":"Query","a1":")");
    }
    return best;
  };
  const double small = cpu_seconds(3000);
  const double large = cpu_seconds(30000);
  EXPECT_LT(large, 30 * std::max(small, 1e-3)) << small << " " << large;
}

TEST_F(ExecuteTest, SkipAndIncludeWithVariables) {
  EXPECT_EQ(Run("query($s: Boolean!, $i: Boolean = true) { "
                "a: hello @skip(if: $s) b: hello @include(if: $i) }",
                R"({"s": true})"),
            R"({"data":{"b":"world"}})");
}

TEST_F(ExecuteTest, NullPropagationAndErrorPaths) {
  RunCases({
      {"error in nullable field", "{ hello fail }",
       R"({"errors":[{"message":"boom failed","path":["fail"]}],"data":{"hello":"world","fail":null}})"},
      {"error in non-null root field nulls data", "{ hello x: failNonNull }",
       R"({"errors":[{"message":"boom failed","path":["x"]}],"data":null})"},
      {"nothing for non-null field", "{ nothing }",
       R"({"errors":[{"message":"must not be null","path":["nothing"]}],"data":null})"},
      {"absent record for non-null object", "{ nullRecord { id } }",
       R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["nullRecord"]}],"data":null})"},
      {"null climbs to nearest nullable parent, aliases in path",
       "{ m: maybeRecord { id b: brokenName } hello }",
       R"({"errors":[{"message":"must not be null","path":["m","b"]}],"data":{"m":null,"hello":"world"}})"},
      {"deeper: child nullable stops the climb",
       "{ record { id child { brokenName } } }",
       R"({"errors":[{"message":"must not be null","path":["record","child","brokenName"]}],"data":{"record":{"id":"1","child":null}}})"},
      {"absent element of non-null list nulls the list and climbs",
       "{ badRecords { id } }",
       R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["badRecords",1]}],"data":null})"},
      {"absent element of nullable list nulls only the list",
       "{ l: maybeBadRecords { id } hello }",
       R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["l",0]}],"data":{"l":null,"hello":"world"}})"},
      {"index paths inside list elements", "{ records { id brokenName } }",
       R"({"errors":[{"message":"must not be null","path":["records",0,"brokenName"]},{"message":"must not be null","path":["records",1,"brokenName"]}],"data":null})"},
      {"introspection meta-field null without error",
       "{ __type(name: \"Nope\") { name } t: __type(name: \"Rec\") { name } }",
       R"({"data":{"__type":null,"t":{"name":"Rec"}}})"},
      {"subscription refused", "subscription { tick }",
       R"({"errors":[{"message":"unsupported GraphQL operation"}],"data":null})"},
  });
}

TEST_F(ExecuteTest, IntrospectionCanBeDisabled) {
  EXPECT_EQ(
      harness_->Run("{ __type(name: \"Rec\") { name } hello }", "{}",
                    /*introspection=*/false),
      R"({"errors":[{"message":"introspection disabled","path":["__type"]}],"data":{"__type":null,"hello":"world"}})");
}

TEST_F(ExecuteTest, FaultIsContainedAtTheField) {
  std::vector<Fault> faults;
  harness_->recover = [&](const Fault& fault) {
    faults.push_back(fault);
    GraphQLError error;
    error.message = "recovered";
    error.code = "SOME_CODE";
    return error;
  };
  std::string response = Run("{ hello f: fault w: waitA v: waitB }");
  // The siblings ran to their end; the error is the recover function's.
  EXPECT_EQ(
      response,
      R"({"errors":[{"message":"recovered","path":["f"],"extensions":{"code":"SOME_CODE"}}],"data":null})");
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].what, "not implemented: Fault - fault");
  EXPECT_THAT(faults[0].stack_trace, ::testing::HasSubstr("0# "));

  // Without a recover function, or with one that throws, nothing of the
  // fault reaches the client.
  harness_->recover = [](const Fault&) -> GraphQLError {
    throw std::runtime_error("recover failed");
  };
  const char* kBare = R"({"errors":[{"message":"","path":["f"]}],"data":null})";
  EXPECT_EQ(Run("{ f: fault }"), kBare);
  harness_->recover = nullptr;
  std::string err;
  err = testing_support::CaptureStderr([&] { response = Run("{ f: fault }"); });
  EXPECT_EQ(response, kBare);
  EXPECT_EQ(err, "");
}

TEST_F(ExecuteTest, QueryRootFieldsRunInParallelJoinedInDocumentOrder) {
  // Each resolver waits for the other: "met" twice only if they overlap.
  EXPECT_EQ(Run("{ b: waitB hello a: waitA }"),
            R"({"data":{"b":"met","hello":"world","a":"met"}})");
}

TEST_F(ExecuteTest, MutationFieldsRunInOrderAndAFailureDoesNotStopTheRest) {
  TakeAppendLog();
  EXPECT_EQ(
      Run(R"(mutation { a: append(name: "1") b: append(name: "bad") c: append(name: "3") })"),
      R"({"errors":[{"message":"append refused bad","path":["b"]}],"data":null})");
  EXPECT_THAT(TakeAppendLog(), ElementsAre("1", "bad", "3"));
  EXPECT_EQ(Run(R"(mutation { x: append(name: "1") y: append(name: "2") })"),
            R"({"data":{"x":"1","y":"2"}})");
  EXPECT_THAT(TakeAppendLog(), ElementsAre("1", "2"));
}

TEST_F(ExecuteTest, ArgumentCoercion) {
  struct ArgCase {
    const char* name;
    const char* query;
    const char* variables;
    const char* echoed;  // the resolver's view of its arguments
  };
  const ArgCase cases[] = {
      {"required text; absent optional left out; default applied",
       R"({ echo(text: "a") })", "{}", R"({"text":"a","flag":false})"},
      {"explicit null kept apart from absent",
       R"({ echo(text: "a", opt: null) })", "{}",
       R"({"text":"a","opt":null,"flag":false})"},
      {"ID from an integer literal is its decimal text",
       R"({ echo(text: "a", id: 42) })", "{}",
       R"({"text":"a","flag":false,"id":"42"})"},
      {"Int and Boolean literals", R"({ echo(text: "a", n: -7, flag: true) })",
       "{}", R"({"text":"a","n":-7,"flag":true})"},
      {"number variable for String keeps its text exactly",
       R"(query($t: String!, $i: ID) { echo(text: $t, id: $i) })",
       R"({"t": -6.2000, "i": 1e3})",
       R"({"text":"-6.2000","flag":false,"id":"1e3"})"},
      {"whole-number variable for Int",
       R"(query($n: Int) { echo(text: "a", n: $n) })", R"({"n": 1.0})",
       R"({"text":"a","n":1,"flag":false})"},
      {"absent variable: argument left out, default used",
       R"(query($o: String, $f: Boolean) { echo(text: "a", opt: $o, flag: $f) })",
       "{}", R"({"text":"a","flag":false})"},
      {"variable default",
       R"(query($o: String = "d") { echo(text: "a", opt: $o) })", "{}",
       R"({"text":"a","opt":"d","flag":false})"},
      // A variable type the schema never spells still takes its default.
      {"list default of a variable",
       R"(query($l: [Int!]! = [3, 4]) { ints(values: $l) })", "{}",
       R"({"values":[3,4]})"},
      {"list: single value becomes a list; variables inside lists",
       R"(query($x: Int!) { a: ints(values: 1) b: ints(values: [1, $x]) })",
       R"({"x": 2})", R"({"values":[1]})"},
  };
  for (const ArgCase& c : cases) {
    std::string response = Run(c.query, c.variables);
    std::string expected = c.echoed;
    std::string quoted;
    for (char ch : expected) {
      if (ch == '"') quoted += '\\';
      quoted += ch;
    }
    EXPECT_THAT(response, HasSubstr(":\"" + quoted + "\"")) << c.name;
    EXPECT_THAT(response, ::testing::Not(HasSubstr("errors"))) << c.name;
  }
  EXPECT_THAT(
      Run(R"(query($x: Int!) { b: ints(values: [1, $x]) })", R"({"x": 2})"),
      HasSubstr(R"(\"values\":[1,2])"));
}

TEST_F(ExecuteTest, VariableCoercionErrors) {
  struct VarCase {
    const char* query;
    const char* variables;
    const char* message;
  };
  const VarCase cases[] = {
      {"query($t: String!) { echo(text: $t) }", "{}",
       R"(Variable \"$t\" of required type \"String!\" was not provided.)"},
      {"query($t: String!) { echo(text: $t) }", R"({"t": null})",
       R"(Variable \"$t\" of non-null type \"String!\" must not be null.)"},
      {"query($t: String!) { echo(text: $t) }", R"({"t": true})",
       R"(Variable \"$t\" got invalid value true; String cannot represent a non string value: true)"},
      {"query($n: Int) { echo(text: \"a\", n: $n) }", R"({"n": 1.5})",
       R"(Variable \"$n\" got invalid value 1.5; Int cannot represent non-integer value: 1.5)"},
      {"query($n: Int) { echo(text: \"a\", n: $n) }", R"({"n": "7"})",
       R"(Variable \"$n\" got invalid value \"7\"; Int cannot represent non-integer value: \"7\")"},
      {"query($n: Int) { echo(text: \"a\", n: $n) }", R"({"n": 3000000000})",
       R"(Variable \"$n\" got invalid value 3000000000; Int cannot represent non 32-bit signed integer value: 3000000000)"},
      {"query($f: Boolean) { echo(text: \"a\", flag: $f) }", R"({"f": 1})",
       R"(Variable \"$f\" got invalid value 1; Boolean cannot represent a non boolean value: 1)"},
      {"query($i: ID) { echo(text: \"a\", id: $i) }", R"({"i": [1]})",
       R"(Variable \"$i\" got invalid value [1]; ID cannot represent value: [1])"},
      {"query($l: [Int!]) { ints(values: $l) }", R"({"l": [1, "x"]})",
       R"(Variable \"$l\" got invalid value \"x\" at \"l[1]\"; Int cannot represent non-integer value: \"x\")"},
      {"query($x: Float) { echo(text: \"a\", f: $x) }", R"({"x": "1"})",
       R"(Variable \"$x\" got invalid value \"1\"; Float cannot represent non numeric value: \"1\")"},
  };
  for (const VarCase& c : cases) {
    std::string expected =
        std::string(R"({"errors":[{"message":")") + c.message +
        R"(","locations":[{"line":1,"column":7}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})";
    EXPECT_EQ(Run(c.query, c.variables), expected)
        << c.query << " " << c.variables;
  }
}

TEST(WriteResponseTest, EntryMembersInOrderAndLeftOutWhenEmpty) {
  GraphQLError full;
  full.message = "m";
  full.path = {std::string("a"), int64_t{2}};
  full.locations = {{3, 4, 0}, {5, 0, 0}};
  full.code = "GRAPHQL_PARSE_FAILED";
  GraphQLError bare;
  bare.message = "only";
  std::string out;
  WriteResponse(std::vector<GraphQLError>{full, bare}, "null", &out);
  EXPECT_EQ(
      out,
      R"({"errors":[{"message":"m","path":["a",2],"locations":[{"line":3,"column":4},{"line":5}],"extensions":{"code":"GRAPHQL_PARSE_FAILED"}},{"message":"only"}],"data":null})");
  out.clear();
  WriteResponse({}, R"({"a":1})", &out);
  EXPECT_EQ(out, R"({"data":{"a":1}})");
}

}  // namespace
}  // namespace graphql::execution::testing
