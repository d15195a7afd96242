#include "graph/generated/executable_schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "testing/executable_schema.h"

namespace graph::generated {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A domain stand-in: answers are set per test, every call is logged with
// its arguments as received.
struct Recorder : ResolverRoot {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::optional<model::Staff> staff;
  std::optional<model::TransAbsensiCheckDistanceResponse> distance;
  std::optional<model::TransAbsensiResponse> response;
  std::string login_error;

  void Log(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
  static std::string Opt(const std::optional<std::string>& s) {
    return s ? "'" + *s + "'" : "absent";
  }

  struct Query : QueryResolver {
    Recorder* r;
    explicit Query(Recorder* r) : r(r) {}
    util::Result<std::optional<model::Staff>> SearchStaffByEmail(
        const RequestContext&, const std::string& email) override {
      r->Log("SearchStaffByEmail " + email);
      return r->staff;
    }
    util::Result<std::optional<model::Staff>> StaffGetByStaffID(
        const RequestContext&, const std::string& id) override {
      r->Log("StaffGetByStaffID " + id);
      return r->staff;
    }
    util::Result<std::vector<std::optional<model::Staff>>> StaffListBySearch(
        const RequestContext&, const std::optional<std::string>& search,
        const std::optional<int>& page,
        const std::optional<int>& max) override {
      r->Log("StaffListBySearch " + Opt(search) + " " +
             (page ? std::to_string(*page) : "absent") + " " +
             (max ? std::to_string(*max) : "absent"));
      return std::vector<std::optional<model::Staff>>{r->staff, std::nullopt};
    }
    util::Result<std::optional<model::TransAbsensiCheckDistanceResponse>>
    QueryCheckDistance(const RequestContext&, const std::string& a,
                       const std::string& b, const std::string& c,
                       const std::string& d) override {
      r->Log("QueryCheckDistance " + a + " " + b + " " + c + " " + d);
      if (a == "fail") return util::MakeError("sql: no rows in result set");
      return r->distance;
    }
  };
  struct Mutation : MutationResolver {
    Recorder* r;
    explicit Mutation(Recorder* r) : r(r) {}
    util::Result<std::optional<model::Staff>> LoginAttendance(
        const RequestContext&, const std::string& email,
        const std::string& id) override {
      r->Log("LoginAttendance " + email + " " + id);
      if (!r->login_error.empty()) return util::MakeError(r->login_error);
      return r->staff;
    }
    util::Result<std::optional<model::TransAbsensiResponse>> Clock(
        const char* name, const std::string& staff, const std::string& company,
        const std::string& lat, const std::string& lon,
        const std::string& distance, const std::optional<std::string>& photo,
        const std::string& token, const std::string& selfie) {
      r->Log(std::string(name) + " " + staff + " " + company + " " + lat + " " +
             lon + " " + distance + " " + Opt(photo) + " " + token + " " +
             selfie);
      return r->response;
    }
    util::Result<std::optional<model::TransAbsensiResponse>>
    MutationClockInAttendance(const RequestContext&, const std::string& a,
                              const std::string& b, const std::string& c,
                              const std::string& d, const std::string& e,
                              const std::optional<std::string>& f,
                              const std::string& g,
                              const std::string& h) override {
      return Clock("ClockIn", a, b, c, d, e, f, g, h);
    }
    util::Result<std::optional<model::TransAbsensiResponse>>
    MutationClockOutAttendance(const RequestContext&, const std::string& a,
                               const std::string& b, const std::string& c,
                               const std::string& d, const std::string& e,
                               const std::optional<std::string>& f,
                               const std::string& g,
                               const std::string& h) override {
      return Clock("ClockOut", a, b, c, d, e, f, g, h);
    }
  };

  std::unique_ptr<MutationResolver> Mutation() const override {
    return std::make_unique<struct Mutation>(const_cast<Recorder*>(this));
  }
  std::unique_ptr<QueryResolver> Query() const override {
    return std::make_unique<struct Query>(const_cast<Recorder*>(this));
  }
};

using testing_support::BuildExecutableSchema;
using testing_support::ExecuteOperation;

constexpr char kClockArgs[] =
    R"(T_TransactionM_StaffID: "7", T_TransactionM_CompanyID: "3",
       T_TransactionCurrentLatitude: "-6.2", T_TransactionCurrentLongitude: "106.8",
       T_TransactionCurrentDistance: "12", token: "tok", isSelfie: "FALSE")";

TEST(ExecutableSchemaTest, ArgumentsReachTheOperationInSchemaOrder) {
  Recorder recorder;
  recorder.staff = model::Staff{};
  recorder.response = model::TransAbsensiResponse{"OK", "done"};
  auto es = BuildExecutableSchema(&recorder);
  ASSERT_NE(es, nullptr);
  ExecuteOperation(*es, R"({ staffGetByStaffId(staff_id: 42) { staff_id } })");
  ExecuteOperation(
      *es, R"(query($e: String!) { searchStaffByEmail(email: $e) { nip } })",
      R"({"e": -6.2000})");
  ExecuteOperation(*es, R"({ staffListBySearch(page: 2) { nip } })");
  ExecuteOperation(*es, std::string("mutation { mutationClockInAttendance(") +
                            kClockArgs + ") { status } }");
  ExecuteOperation(*es, std::string("mutation { mutationClockOutAttendance(") +
                            kClockArgs +
                            ", T_TransactionSelfiePhoto: null) { status } }");
  ExecuteOperation(
      *es, std::string("mutation { mutationClockInAttendance(") + kClockArgs +
               ", T_TransactionSelfiePhoto: \"/9j/\") { status } }");
  EXPECT_THAT(recorder.calls,
              ElementsAre("StaffGetByStaffID 42", "SearchStaffByEmail -6.2000",
                          "StaffListBySearch absent 2 absent",
                          "ClockIn 7 3 -6.2 106.8 12 absent tok FALSE",
                          "ClockOut 7 3 -6.2 106.8 12 absent tok FALSE",
                          "ClockIn 7 3 -6.2 106.8 12 '/9j/' tok FALSE"));
}

TEST(ExecutableSchemaTest, RecordsAreWrittenFieldByField) {
  Recorder recorder;
  model::Staff staff;
  staff.StaffID = "7";
  staff.Nip = "";  // empty, yet present
  staff.Name = "Ani \"A\"\n";
  staff.Email = "ani@example.com";
  staff.CompanyID = "3";
  staff.CompanyName = "PT X";
  staff.IDGoogleSignIn = "g-1";
  recorder.staff = staff;
  recorder.distance = model::TransAbsensiCheckDistanceResponse{};
  auto es = BuildExecutableSchema(&recorder);
  ASSERT_NE(es, nullptr);
  EXPECT_EQ(
      ExecuteOperation(
          *es,
          R"({ s: searchStaffByEmail(email: "x") { staff_id nip name email phone_number company_id company_name is_active is_login token expired id_google_sign_in display_name_google_sign_in created_at last_updated_at __typename } })"),
      R"({"data":{"s":{"staff_id":"7","nip":"","name":"Ani \"A\"\n","email":"ani@example.com","phone_number":null,"company_id":"3","company_name":"PT X","is_active":null,"is_login":null,"token":null,"expired":null,"id_google_sign_in":"g-1","display_name_google_sign_in":null,"created_at":null,"last_updated_at":null,"__typename":"Staff"}}})");
  // Every member absent: null for each, and no error.
  EXPECT_EQ(
      ExecuteOperation(
          *es,
          R"({ queryCheckDistance(M_StaffID: "1", M_CompanyID: "2", CurrentLatitude: "3", CurrentLongitude: "4") { status message selfie max_distance current_distance unit } })"),
      R"({"data":{"queryCheckDistance":{"status":null,"message":null,"selfie":null,"max_distance":null,"current_distance":null,"unit":null}}})");
}

TEST(ExecutableSchemaTest, ErrorsAndAbsentRecords) {
  Recorder recorder;
  recorder.staff = model::Staff{};
  recorder.response = model::TransAbsensiResponse{"OK", "done"};
  recorder.login_error = "TOKEN_INVALID";
  auto es = BuildExecutableSchema(&recorder);
  ASSERT_NE(es, nullptr);
  // A domain error under an alias: path is the alias alone, data null.
  EXPECT_EQ(
      ExecuteOperation(
          *es,
          R"({ d: queryCheckDistance(M_StaffID: "fail", M_CompanyID: "2", CurrentLatitude: "3", CurrentLongitude: "4") { status } })"),
      R"({"errors":[{"message":"sql: no rows in result set","path":["d"]}],"data":null})");
  // An absent record in a non-null field.
  EXPECT_EQ(
      ExecuteOperation(
          *es,
          R"({ queryCheckDistance(M_StaffID: "1", M_CompanyID: "2", CurrentLatitude: "3", CurrentLongitude: "4") { status } })"),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["queryCheckDistance"]}],"data":null})");
  // A list with one absent element is null.
  EXPECT_THAT(ExecuteOperation(*es, "{ staffListBySearch { nip } }"),
              HasSubstr(R"("path":["staffListBySearch",1]}],"data":null})"));
  // A failed login does not stop the clock-in after it.
  recorder.calls.clear();
  EXPECT_EQ(
      ExecuteOperation(
          *es,
          std::string(
              R"(mutation { loginAttendance(email: "e", id_google_sign_in: "g") { nip } mutationClockInAttendance()") +
              kClockArgs + ") { status message } }"),
      R"({"errors":[{"message":"TOKEN_INVALID","path":["loginAttendance"]}],"data":null})");
  EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST(ExecutableSchemaTest, TypenameAndIntrospection) {
  Recorder recorder;
  auto es = BuildExecutableSchema(&recorder);
  ASSERT_NE(es, nullptr);
  EXPECT_EQ(ExecuteOperation(*es, "{ __typename }"),
            R"({"data":{"__typename":"Query"}})");
  EXPECT_EQ(ExecuteOperation(*es, "mutation { __typename }"),
            R"({"data":{"__typename":"Mutation"}})");
  EXPECT_EQ(
      ExecuteOperation(
          *es, R"({ __type(name: "TokenResponse") { kind fields { name } } })"),
      R"({"data":{"__type":{"kind":"OBJECT","fields":[{"name":"token"},{"name":"message"}]}}})");
  EXPECT_EQ(ExecuteOperation(*es, R"({ __type(name: "Nope") { name } })"),
            R"({"data":{"__type":null}})");
}

TEST(ExecutableSchemaTest, Complexity) {
  EXPECT_EQ(ComplexityRoot::Keys().size(), 32u);
  Recorder recorder;
  Config config;
  config.Resolvers = &recorder;
  EXPECT_FALSE(
      config.Complexity.Set("Staff.nope", [](int, const auto&) { return 1; }));
  ASSERT_TRUE(config.Complexity.Set(
      "Staff.nip", [](int child, const auto&) { return child + 1; }));
  ASSERT_TRUE(
      config.Complexity.Set("Query.staffListBySearch",
                            [](int child, const auto&) { return child * 2; }));
  auto built = NewExecutableSchema(std::move(config));
  ASSERT_TRUE(built.ok()) << built.error().message;
  const ExecutableSchema& es = **built;
  graphql::execution::ArgumentValues none;
  EXPECT_EQ(es.Complexity("Staff", "nip", 4, none), std::make_pair(5, true));
  EXPECT_EQ(es.Complexity("Staff", "name", 4, none), std::make_pair(0, false));
  EXPECT_EQ(es.Complexity("Query", "staffListBySearch", 4, none),
            std::make_pair(8, true));
  graphql::execution::ArgumentValues unreadable;
  unreadable.Add("page", graphql::execution::Value::String("x"));
  EXPECT_EQ(es.Complexity("Query", "staffListBySearch", 4, unreadable),
            std::make_pair(0, false));
}

}  // namespace
}  // namespace graph::generated
