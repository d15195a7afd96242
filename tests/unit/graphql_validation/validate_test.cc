#include "graphql/validation/validate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graphql/language/parser.h"
#include "graphql/schema/schema.h"

namespace graphql::validation {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string SourceDir() {
  const char* root = std::getenv("ABSENSI_SOURCE_DIR");
  return root != nullptr ? root : ".";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path << " (set ABSENSI_SOURCE_DIR)";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<schema::Schema> Build(std::vector<schema::Source> sources) {
  auto built = schema::Schema::Build(sources);
  EXPECT_TRUE(built.ok()) << built.error().message;
  return built.ok() ? std::move(built).value() : nullptr;
}

const schema::Schema& Attendance() {
  static const std::unique_ptr<schema::Schema> schema = [] {
    std::vector<schema::Source> sources;
    for (const char* name : {"schema", "staff", "transabsensi"}) {
      sources.push_back(
          {std::string("../graphqls/") + name + ".graphqls",
           ReadFile(SourceDir() + "/graphqls/" + name + ".graphqls")});
    }
    return Build(std::move(sources));
  }();
  return *schema;
}

const schema::Schema& Rich() {
  static const std::unique_ptr<schema::Schema> schema = Build(
      {{"rich.graphqls",
        ReadFile(SourceDir() +
                 "/tests/differential/validation-corpus/rich.graphqls")}});
  return *schema;
}

// Each error as "message @line:column[,line:column...]".
std::vector<std::string> Errors(const schema::Schema& schema,
                                const std::string& source,
                                const ValidateOptions& options = {}) {
  auto document = language::Parse(source);
  EXPECT_TRUE(document.ok()) << document.error().message;
  if (!document.ok()) return {"<parse error>"};
  std::vector<std::string> out;
  for (const GraphQLError& error : Validate(schema, **document, options)) {
    EXPECT_EQ(error.code, kValidationFailed) << error.message;
    std::string text = error.message;
    for (size_t i = 0; i < error.locations.size(); ++i) {
      text += (i == 0 ? " @" : ",") + std::to_string(error.locations[i].line) +
              ":" + std::to_string(error.locations[i].column);
    }
    out.push_back(text);
  }
  return out;
}

struct Case {
  const char* name;
  const char* document;
  std::vector<std::string> errors;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr char kClockIn[] = R"(
mutation ($s: String!, $c: String!, $la: String!, $lo: String!, $d: String!,
          $p: String, $t: String!, $i: String!) {
  mutationClockInAttendance(T_TransactionM_StaffID: $s,
    T_TransactionM_CompanyID: $c, T_TransactionCurrentLatitude: $la,
    T_TransactionCurrentLongitude: $lo, T_TransactionCurrentDistance: $d,
    T_TransactionSelfiePhoto: $p, token: $t, isSelfie: $i) { status message }
})";

class AttendanceCases : public ::testing::TestWithParam<Case> {};

TEST_P(AttendanceCases, ReportsTheseErrorsInThisOrder) {
  EXPECT_THAT(Errors(Attendance(), GetParam().document),
              ElementsAreArray(GetParam().errors));
}

INSTANTIATE_TEST_SUITE_P(
    Validate, AttendanceCases,
    ::testing::Values(
        Case{"ClockInWithAllEightArgumentsFromVariables", kClockIn, {}},
        Case{"ClockOutWithoutTheOptionalPhoto",
             R"(mutation { mutationClockOutAttendance(
                  T_TransactionM_StaffID: "1", T_TransactionM_CompanyID: "2",
                  T_TransactionCurrentLatitude: "0",
                  T_TransactionCurrentLongitude: "0",
                  T_TransactionCurrentDistance: "0", token: "t",
                  isSelfie: "FALSE") { status } })",
             {}},
        Case{"ClockInWithoutToken",
             R"(mutation { mutationClockInAttendance(
                  T_TransactionM_StaffID: "1", T_TransactionM_CompanyID: "2",
                  T_TransactionCurrentLatitude: "0",
                  T_TransactionCurrentLongitude: "0",
                  T_TransactionCurrentDistance: "0",
                  isSelfie: "FALSE") { status } })",
             {"Field \"mutationClockInAttendance\" argument \"token\" of type "
              "\"String!\" is required, but it was not provided. @1:12"}},
        // The subscription refusal sits where the single-field rule
        // reports: after the operation-name rules, before field checks.
        Case{
            "SubscriptionRefusedAfterDuplicateName",
            "query A { __typename } subscription A { __typename }",
            {"There can be only one operation named \"A\". @1:7,1:37",
             "Schema does not support operation type \"subscription\". @1:24"}},
        Case{"SubscriptionRefusedOncePerOperation",
             "subscription { a } subscription { b }",
             {"This anonymous operation must be the only defined operation. "
              "@1:1",
              "Schema does not support operation type \"subscription\". @1:1",
              "This anonymous operation must be the only defined operation. "
              "@1:20",
              "Schema does not support operation type \"subscription\". "
              "@1:20"}},
        Case{"IntBoundariesAre32Bit",
             "{ a: staffListBySearch(page: 2147483647, maxPerPage: "
             "-2147483648) { name } b: staffListBySearch(page: 2147483648, "
             "maxPerPage: -2147483649) { name } }",
             {"Int cannot represent non 32-bit signed integer value: "
              "2147483648 @1:103",
              "Int cannot represent non 32-bit signed integer value: "
              "-2147483649 @1:127"}},
        Case{
            "ValuesPrintedAsWritten",
            R"({ staffListBySearch(page: {a: [1, "x\n"], b: null}) { name } })",
            {"Int cannot represent non-integer value: {a: [1, \"x\\n\"], b: "
             "null} @1:27"}},
        // Deeper errors first: a missing required argument is reported on
        // leaving the field, after the errors inside it.
        Case{"RequiredArgumentsReportedOnLeave",
             "{ searchStaffByEmail { nam } }",
             {"Cannot query field \"nam\" on type \"Staff\". Did you mean "
              "\"name\" or \"nip\"? @1:24",
              "Field \"searchStaffByEmail\" argument \"email\" of type "
              "\"String!\" is required, but it was not provided. @1:3"}},
        Case{"FragmentUsedOnlyByAnUnusedFragmentIsUnused",
             "{ __typename } fragment A on Query { ...B } fragment B on "
             "Query { __typename }",
             {"Fragment \"A\" is never used. @1:16",
              "Fragment \"B\" is never used. @1:45"}},
        Case{"VariableDefinedByOneOperationOnly",
             "query A($e: String!) { ...F } query B { ...F } fragment F on "
             "Query { searchStaffByEmail(email: $e) { name } }",
             {"Variable \"$e\" is not defined by operation \"B\". "
              "@1:96,1:31"}}));

class RichCases : public ::testing::TestWithParam<Case> {};

TEST_P(RichCases, ReportsTheseErrorsInThisOrder) {
  EXPECT_THAT(Errors(Rich(), GetParam().document),
              ElementsAreArray(GetParam().errors));
}

INSTANTIATE_TEST_SUITE_P(
    Validate, RichCases,
    ::testing::Values(
        Case{"AbstractParentsMergeOnlyEqualFields",
             "{ pet { ... on Dog { name } ... on Cat { name } } }",
             {}},
        // Distinct object parents may differ in field, not in type.
        Case{"ExclusiveParentsStillNeedSameTypes",
             "{ pet { ... on Dog { x: barkVolume } ... on Cat { x: meows } } "
             "}",
             {"Fields \"x\" conflict because they return conflicting types "
              "\"Int\" and \"Boolean\". Use different aliases on the fields "
              "to fetch both if this was intentional. @1:22,1:51"}},
        Case{"NestedConflictNamesEverySubfield",
             "{ dog { ...A ...B } } fragment A on Dog { owner { x: iq } } "
             "fragment B on Dog { owner { x: name } }",
             {"Fields \"owner\" conflict because subfields \"x\" conflict "
              "because \"iq\" and \"name\" are different fields. Use "
              "different aliases on the fields to fetch both if this was "
              "intentional. @1:43,1:51,1:81,1:89"}},
        // The suggestion order follows the reference's sort exactly, even
        // where its comparison is not transitive (Pet before Dog, Human
        // before Pet, Dog before Human).
        Case{"InlineFragmentSuggestionsInReferenceOrder",
             "{ dogOrHuman { id } }",
             {"Cannot query field \"id\" on type \"DogOrHuman\". Did you mean "
              "to use an inline fragment on \"Node\", \"Named\", \"Human\", "
              "\"Pet\", or \"Dog\"? @1:16"}},
        Case{"UnionsAndInterfacesThatShareNoObject",
             "{ catOrDog { ... on HumanOrAlien { __typename } } }",
             {"Fragment cannot be spread here as objects of type "
              "\"CatOrDog\" can never be of type \"HumanOrAlien\". @1:14"}},
        Case{"InputObjectRequiredAndUnknownFields",
             "{ complicatedArgs { complexArgField(complexArg: {intfield: 1}) "
             "} }",
             {"Field \"ComplexInput.requiredField\" of required type "
              "\"Boolean!\" was not provided. @1:49",
              "Field \"intfield\" is not defined by type \"ComplexInput\". "
              "Did you mean \"intField\", \"enumField\", or \"stringField\"? "
              "@1:50"}},
        Case{"NullableVariableInsideNonNullList",
             "query ($s: String) { complicatedArgs { "
             "stringListNonNullArgField(stringListNonNullArg: [$s]) } }",
             {"Variable \"$s\" of type \"String\" used in position expecting "
              "type \"String!\". @1:8,1:89"}},
        // A selection skipped only by a variable may still be selected, so
        // it counts (the reference throws here instead of reporting).
        Case{"SubscriptionFieldSkippedByVariableStillCounts",
             "subscription ($v: Boolean!) { newDog { name } newCat @skip(if: "
             "$v) { name } }",
             {"Anonymous Subscription must select only one top level field. "
              "@1:47"}},
        Case{"SubscriptionRootSelectsOneField",
             "subscription S { newDog { name } newCat { name } }",
             {"Subscription \"S\" must select only one top level field. "
              "@1:34"}}));

TEST(Validate, StopsAfterTheErrorLimit) {
  ValidateOptions options;
  options.max_errors = 2;
  EXPECT_THAT(
      Errors(Attendance(), "{ a b c }", options),
      ElementsAreArray({"Cannot query field \"a\" on type \"Query\". @1:3",
                        "Cannot query field \"b\" on type \"Query\". @1:5",
                        "Too many validation errors, error limit reached. "
                        "Validation aborted."}));
  options.max_errors = 3;
  EXPECT_EQ(Errors(Attendance(), "{ a b c }", options).size(), 3u);
}

TEST(Validate, HostileMergeWorkEndsValidation) {
  std::string document = "{";
  for (int i = 0; i < 710; ++i) document += " __typename";
  document += " }";
  EXPECT_THAT(Errors(Attendance(), document),
              ElementsAreArray({"Validation aborted."}));
}

TEST(Validate, HostileFragmentWorkEndsValidation) {
  // Every operation reaches the rest of a long chain of fragments.
  std::string document;
  const int n = 320;
  for (int i = 0; i < n; ++i) {
    document +=
        "query Q" + std::to_string(i) + " { ...F" + std::to_string(i) + " }\n";
  }
  for (int i = 0; i < n; ++i) {
    document += "fragment F" + std::to_string(i) + " on Query { " +
                (i + 1 < n ? "...F" + std::to_string(i + 1) : "__typename") +
                " }\n";
  }
  EXPECT_THAT(Errors(Attendance(), document),
              ElementsAreArray({"Validation aborted."}));
}

// Fragment chains longer than any thread's stack would allow recursion
// through: each is searched without recursing per fragment, or given up.
std::string FragmentChain(const std::string& prefix, const std::string& on,
                          int n, const std::string& body_format,
                          const std::string& last) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string body = last;
    if (i + 1 < n) {
      body = body_format;
      body.replace(body.find('#'), 1, prefix + std::to_string(i + 1));
    }
    out += "fragment " + prefix + std::to_string(i) + " on " + on + " { " +
           body + " }\n";
  }
  return out;
}

TEST(Validate, LongFragmentChainsNeitherRecurseNorCrash) {
  const int n = 12000;
  EXPECT_THAT(Errors(Attendance(),
                     "{ ...F0 __typename }\n" +
                         FragmentChain("F", "Query", n, "...#", "__typename")),
              IsEmpty());

  std::string cycle = FragmentChain("F", "Query", n, "...#", "...F0");
  auto errors = Errors(Attendance(), "{ ...F0 }\n" + cycle);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], ::testing::StartsWith(
                             "Cannot spread fragment \"F0\" within itself via "
                             "\"F1\", \"F2\","));

  EXPECT_THAT(Errors(Attendance(), "{ __schema { types { ...F0 } } }\n" +
                                       FragmentChain("F", "__Type", n, "...#",
                                                     "fields { name }")),
              IsEmpty());

  // Selections nested through two chains: past any real depth, the
  // field-merging check gives up.
  const int deep = 3000;
  EXPECT_THAT(
      Errors(Attendance(),
             "{ __type(name: \"x\") { ...F0 } __type(name: \"x\") { "
             "...G0 } }\n" +
                 FragmentChain("F", "__Type", deep, "ofType { ...# }", "name") +
                 FragmentChain("G", "__Type", deep, "ofType { ...# }", "kind")),
      ElementsAreArray({"Validation aborted."}));
}

TEST(Validate, AnEmptyDocumentHasNoErrors) {
  EXPECT_THAT(Errors(Attendance(), "# nothing"), IsEmpty());
}

}  // namespace
}  // namespace graphql::validation
