// A small schema with resolvers that return values, errors, nulls, nothing
// and faults, shared by the executor tests and the tool the differential
// suite runs (header-only, so that both single-file builds include it).
#ifndef ABSENSI_TESTS_UNIT_GRAPHQL_EXECUTION_TEST_SCHEMA_H_
#define ABSENSI_TESTS_UNIT_GRAPHQL_EXECUTION_TEST_SCHEMA_H_

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphql/execution/bound_schema.h"
#include "graphql/execution/coercion.h"
#include "graphql/execution/execute.h"
#include "graphql/language/parser.h"
#include "graphql/schema/schema.h"
#include "util/worker_pool.h"

namespace graphql::execution::testing {

// Runs `query` with `variables_json` (prepared as the transport would:
// parse, coerce variables, execute) and returns the whole response text.
struct Harness {
  Harness();
  ~Harness();

  std::string Run(const std::string& query,
                  const std::string& variables_json = "{}",
                  bool introspection = true);

  std::unique_ptr<schema::Schema> schema;
  std::unique_ptr<BoundSchema> executable;
  std::unique_ptr<util::WorkerPool> pool;
  // The operations' recover function; none by default.
  RecoverFunction recover;
};

// The order in which the mutation resolver `append` was called.
std::vector<std::string> TakeAppendLog();

namespace detail {

inline constexpr char kSdl[] = R"(
interface Node { id: ID! }
type Rec implements Node {
  id: ID!
  name: String!
  note: String
  child: Rec
  brokenName: String!
  greet(word: String!): String
}
type Tag implements Node {
  id: ID!
  label: String
}
type Query {
  hello: String
  echo(text: String!, opt: String, n: Int, flag: Boolean = false, id: ID, f: Float): String
  ints(values: [Int!]): String
  record: Rec!
  maybeRecord: Rec
  node: Node
  nodes: [Node]
  records: [Rec!]!
  emptyRecords: [Rec!]!
  badRecords: [Rec!]!
  maybeBadRecords: [Rec!]
  fail: String
  failNonNull: String!
  nothing: String!
  nullRecord: Rec!
  fault: String!
  waitA: String!
  waitB: String!
}
type Mutation {
  append(name: String!): String!
}
type Subscription {
  tick: String
}
)";

struct Rec {
  std::string id;
  std::string name;
  std::optional<std::string> note;
  std::shared_ptr<const Rec> child;
};

inline std::mutex log_mutex;
inline std::vector<std::string> append_log;

// Two resolvers that each wait for the other: they only both finish when
// they really run at the same time. The timeout turns a serial run into a
// failed answer instead of a hang.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;

  std::string Meet() {
    std::unique_lock<std::mutex> lock(mutex);
    int generation = ++arrived;
    cv.notify_all();
    bool met = cv.wait_for(lock, std::chrono::seconds(5), [&] {
      return arrived >= ((generation + 1) / 2) * 2;
    });
    return met ? "met" : "timeout";
  }
};
inline Rendezvous rendezvous;

inline Rec MakeRec(std::string id, std::string name) {
  Rec rec;
  rec.id = std::move(id);
  rec.name = std::move(name);
  return rec;
}

using Fn = ResolverCallable;

inline void BindAll(BoundSchema& es) {
  const schema::Schema& schema = es.schema();
  auto check = [](util::Status status) {
    if (!status.ok()) {
      std::fprintf(stderr, "test schema: %s\n", status.error().message.c_str());
      std::abort();
    }
  };
  auto bind = [&](const char* type, const char* field, Fn fn) {
    check(es.Bind(type, field, std::move(fn)));
  };
  auto bind_fast = [&](const char* type, const char* field, FieldResolver r) {
    check(es.Bind(type, field, r));
  };
  bind("Query", "hello", [](const ResolveParams&) -> util::Result<Resolved> {
    return Resolved::String("world");
  });
  // Answers its coerced arguments as JSON, to show what a resolver sees.
  auto echo = [](const ResolveParams& p) -> util::Result<Resolved> {
    return Resolved::String(Value::Object(p.arguments->members()).ToJson());
  };
  bind("Query", "echo", echo);
  bind("Query", "ints", echo);
  bind("Query", "record", [](const ResolveParams&) -> util::Result<Resolved> {
    Rec rec = MakeRec("1", "first");
    rec.child = std::make_shared<Rec>(MakeRec("2", "second"));
    return Resolved::Own(std::move(rec));
  });
  bind("Query", "maybeRecord",
       [](const ResolveParams&) -> util::Result<Resolved> {
         return Resolved::Own(MakeRec("3", "third"));
       });
  const schema::Type* rec_type = schema.FindType("Rec");
  bind("Query", "node",
       [rec_type](const ResolveParams&) -> util::Result<Resolved> {
         return Resolved::Own(MakeRec("4", "fourth"), rec_type);
       });
  auto list_of = [](std::vector<std::optional<Rec>> recs) {
    return [recs](const ResolveParams&) -> util::Result<Resolved> {
      std::vector<Resolved> items;
      for (const auto& rec : recs)
        items.push_back(rec ? Resolved::Own(*rec) : Resolved::Null());
      return Resolved::List(std::move(items));
    };
  };
  // Records and tags (a Rec for a tag's id and label) mixed in one list.
  const schema::Type* tag_type = schema.FindType("Tag");
  bind("Query", "nodes",
       [rec_type, tag_type](const ResolveParams&) -> util::Result<Resolved> {
         std::vector<Resolved> items;
         items.push_back(Resolved::Own(MakeRec("5", "fifth"), rec_type));
         items.push_back(Resolved::Own(MakeRec("t1", "one"), tag_type));
         items.push_back(Resolved::Null());
         items.push_back(Resolved::Own(MakeRec("6", "sixth"), rec_type));
         items.push_back(Resolved::Own(MakeRec("t2", "two"), tag_type));
         return Resolved::List(std::move(items));
       });
  bind("Query", "records", list_of({MakeRec("a", "A"), MakeRec("b", "B")}));
  bind("Query", "emptyRecords", list_of({}));
  bind("Query", "badRecords", list_of({MakeRec("a", "A"), std::nullopt}));
  bind("Query", "maybeBadRecords", list_of({std::nullopt, MakeRec("b", "B")}));
  auto fail = [](const ResolveParams&) -> util::Result<Resolved> {
    return util::MakeError("boom failed");
  };
  bind("Query", "fail", fail);
  bind("Query", "failNonNull", fail);
  bind("Query", "nothing", [](const ResolveParams&) -> util::Result<Resolved> {
    return Resolved::Nothing();
  });
  bind("Query", "nullRecord",
       [](const ResolveParams&) -> util::Result<Resolved> {
         return Resolved::Null();
       });
  bind("Query", "fault", [](const ResolveParams&) -> util::Result<Resolved> {
    throw std::runtime_error("not implemented: Fault - fault");
  });
  auto meet = [](const ResolveParams&) -> util::Result<Resolved> {
    return Resolved::String(rendezvous.Meet());
  };
  bind("Query", "waitA", meet);
  bind("Query", "waitB", meet);
  bind("Mutation", "append",
       [](const ResolveParams& p) -> util::Result<Resolved> {
         std::string name = p.arguments->Find("name")->text();
         {
           std::lock_guard<std::mutex> lock(log_mutex);
           append_log.push_back(name);
         }
         if (name == "bad") return util::MakeError("append refused " + name);
         return Resolved::String(name);
       });
  bind_fast("Rec", "id", MemberResolver<&Rec::id>::Get());
  bind_fast("Rec", "name", MemberResolver<&Rec::name>::Get());
  bind_fast("Rec", "note", MemberResolver<&Rec::note>::Get());
  bind("Rec", "child", [](const ResolveParams& p) -> util::Result<Resolved> {
    return Resolved::Object(p.Source<Rec>().child.get());
  });
  bind("Rec", "brokenName", [](const ResolveParams&) -> util::Result<Resolved> {
    return Resolved::Nothing();
  });
  bind("Rec", "greet", [](const ResolveParams& p) -> util::Result<Resolved> {
    return Resolved::String(p.arguments->Find("word")->text() + " " +
                            p.Source<Rec>().name);
  });
  bind_fast("Tag", "id", MemberResolver<&Rec::id>::Get());
  bind_fast("Tag", "label", MemberResolver<&Rec::name>::Get());
  bind("Query", "__type", [](const ResolveParams& p) -> util::Result<Resolved> {
    const schema::Type* type =
        p.schema->FindType(p.arguments->Find("name")->text());
    return type ? Resolved::Object(type) : Resolved::Null();
  });
  bind("__Type", "name", [](const ResolveParams& p) -> util::Result<Resolved> {
    return Resolved::StringView(p.Source<schema::Type>().name);
  });
}

}  // namespace detail

inline Harness::Harness() {
  std::vector<schema::Source> sources = {{"test.graphqls", detail::kSdl}};
  auto built = schema::Schema::Build(sources);
  if (!built.ok()) {
    std::fprintf(stderr, "test schema: %s\n", built.error().message.c_str());
    std::abort();
  }
  schema = std::move(built).value();
  executable = std::make_unique<BoundSchema>(*schema);
  detail::BindAll(*executable);
  pool = std::make_unique<util::WorkerPool>(4);
}

inline Harness::~Harness() = default;

inline std::string Harness::Run(const std::string& query,
                                const std::string& variables_json,
                                bool introspection) {
  auto document = language::Parse(query);
  if (!document.ok()) return "parse error: " + document.error().message;
  const language::OperationDefinition* operation = nullptr;
  for (const language::Definition* d : (*document)->definitions())
    if (auto* op = d->As<language::OperationDefinition>()) operation = op;
  if (operation == nullptr) return "no operation";
  auto inputs = ParseJson(variables_json);
  if (!inputs.ok()) return "bad variables: " + inputs.error().message;
  auto variables = CoerceVariableValues(*schema, *operation, *inputs);
  std::string out;
  if (!variables.ok()) {
    WriteResponse(variables.error(), "null", &out);
    return out;
  }
  OperationContext context;
  context.document = document->get();
  context.operation = operation;
  context.variables = &variables.value();
  context.introspection_enabled = introspection;
  context.pool = pool.get();
  context.recover = &recover;
  WriteResponse(Execute(*executable, context), &out);
  return out;
}

inline std::vector<std::string> TakeAppendLog() {
  std::lock_guard<std::mutex> lock(detail::log_mutex);
  std::vector<std::string> log;
  log.swap(detail::append_log);
  return log;
}

}  // namespace graphql::execution::testing

#endif  // ABSENSI_TESTS_UNIT_GRAPHQL_EXECUTION_TEST_SCHEMA_H_
