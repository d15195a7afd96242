// link: absensi_graphql_execution
//
// Executing a query of one root field that returns a 15-member record, the
// shape of the service's staff answers, with the document parsed once
// beforehand; bench/graphql-js/execute.mjs runs the reference's `execute`
// on the same schema and document for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "graphql/execution/bound_schema.h"
#include "graphql/execution/coercion.h"
#include "graphql/execution/execute.h"
#include "graphql/language/parser.h"
#include "graphql/schema/schema.h"
#include "util/worker_pool.h"

namespace {

using graphql::execution::FieldResolver;
using graphql::execution::MemberResolver;
using graphql::execution::Resolved;
using graphql::execution::ResolveParams;

constexpr char kSdl[] = R"(
type Staff {
  staff_id: ID!
  nip: String!
  name: String!
  email: String!
  phone_number: String
  company_id: ID!
  company_name: String
  is_active: String
  is_login: String
  token: String
  expired: String
  id_google_sign_in: String!
  display_name_google_sign_in: String
  created_at: String
  last_updated_at: String
}
type Query { staff: Staff! other: Staff! }
)";

// Two resolver-backed root fields: the second runs on the worker pool.
constexpr char kTwoRootsQuery[] = R"({
  staff { staff_id name email }
  other { staff_id name email }
})";

constexpr char kQuery[] = R"({
  staff {
    staff_id nip name email phone_number company_id company_name is_active
    is_login token expired id_google_sign_in display_name_google_sign_in
    created_at last_updated_at
  }
})";

struct Staff {
  std::string StaffID, Nip, Name, Email;
  std::optional<std::string> PhoneNumber;
  std::string CompanyID;
  std::optional<std::string> CompanyName, IsActive, IsLogin, Token, Expired;
  std::string IDGoogleSignIn;
  std::optional<std::string> DisplayNameGoogleSignIn, CreatedAt, LastUpdatedAt;
};

Staff SampleStaff() {
  Staff s;
  s.StaffID = "17";
  s.Nip = "198703112010011002";
  s.Name = "Budi Santoso";
  s.Email = "budi.santoso@example.co.id";
  s.PhoneNumber = "+6281234567890";
  s.CompanyID = "3";
  s.CompanyName = "PT Contoh Sejahtera";
  s.IsActive = "Y";
  s.IsLogin = "Y";
  s.Token =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
      "eyJzdWIiOiIxNyIsImV4cCI6MTcwMDAwMDAwMH0."
      "c2lnbmF0dXJlLXBsYWNlaG9sZGVyLXRleHQ";
  s.Expired = "2026-12-24 08:00:00";
  s.IDGoogleSignIn = "112233445566778899000";
  s.DisplayNameGoogleSignIn = "Budi S.";
  s.CreatedAt = "2024-01-02 03:04:05";
  s.LastUpdatedAt = "2026-12-23 07:59:59";
  return s;
}

void RunStaffQuery(benchmark::State& state, const char* query,
                   util::WorkerPool* pool) {
  std::vector<graphql::schema::Source> sources = {{"bench.graphqls", kSdl}};
  auto schema = graphql::schema::Schema::Build(sources);
  if (!schema.ok()) {
    state.SkipWithError(schema.error().message.c_str());
    return;
  }
  graphql::execution::BoundSchema executable(**schema);
  auto bind = [&](const char* field, FieldResolver resolver) {
    if (!executable.Bind("Staff", field, resolver).ok()) std::abort();
  };
  bind("staff_id", MemberResolver<&Staff::StaffID>::Get());
  bind("nip", MemberResolver<&Staff::Nip>::Get());
  bind("name", MemberResolver<&Staff::Name>::Get());
  bind("email", MemberResolver<&Staff::Email>::Get());
  bind("phone_number", MemberResolver<&Staff::PhoneNumber>::Get());
  bind("company_id", MemberResolver<&Staff::CompanyID>::Get());
  bind("company_name", MemberResolver<&Staff::CompanyName>::Get());
  bind("is_active", MemberResolver<&Staff::IsActive>::Get());
  bind("is_login", MemberResolver<&Staff::IsLogin>::Get());
  bind("token", MemberResolver<&Staff::Token>::Get());
  bind("expired", MemberResolver<&Staff::Expired>::Get());
  bind("id_google_sign_in", MemberResolver<&Staff::IDGoogleSignIn>::Get());
  bind("display_name_google_sign_in",
       MemberResolver<&Staff::DisplayNameGoogleSignIn>::Get());
  bind("created_at", MemberResolver<&Staff::CreatedAt>::Get());
  bind("last_updated_at", MemberResolver<&Staff::LastUpdatedAt>::Get());
  // The root resolver creates its record per call, as the domain does.
  for (const char* root : {"staff", "other"}) {
    if (!executable
             .Bind("Query", root,
                   [](const ResolveParams&) -> util::Result<Resolved> {
                     return Resolved::Own(SampleStaff());
                   })
             .ok())
      std::abort();
  }

  auto document = graphql::language::Parse(query);
  if (!document.ok()) {
    state.SkipWithError(document.error().message.c_str());
    return;
  }
  graphql::execution::OperationContext context;
  context.document = document->get();
  context.operation = (*document)
                          ->definitions()[0]
                          ->As<graphql::language::OperationDefinition>();
  graphql::execution::VariableValues variables;
  context.variables = &variables;
  context.pool = pool;

  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    graphql::execution::WriteResponse(
        graphql::execution::Execute(executable, context), &out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
void BM_ExecuteStaffQuery(benchmark::State& state) {
  RunStaffQuery(state, kQuery, nullptr);
}
BENCHMARK(BM_ExecuteStaffQuery);

// The cost of running root fields in parallel: one hand-off to a worker.
void BM_ExecuteTwoRootFieldsInParallel(benchmark::State& state) {
  util::WorkerPool pool(4);
  RunStaffQuery(state, kTwoRootsQuery, &pool);
}
BENCHMARK(BM_ExecuteTwoRootFieldsInParallel);

void BM_ExecuteTwoRootFieldsSerially(benchmark::State& state) {
  RunStaffQuery(state, kTwoRootsQuery, nullptr);
}
BENCHMARK(BM_ExecuteTwoRootFieldsSerially);

}  // namespace

BENCHMARK_MAIN();
