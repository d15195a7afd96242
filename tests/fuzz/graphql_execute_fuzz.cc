// link: absensi_server
//
// libFuzzer target for a whole operation as the server runs it: any
// document, variables and operation name go through the operation runner
// (preparation: parse, validation, operation selection, variable coercion;
// then execution) against the attendance schema, over resolvers that answer
// from the input bytes (input_resolvers.h). Each input runs twice from an
// I/O thread: first as a new document, prepared on a worker and executed on
// the database pool, then from the query cache, executed on a fiber of the
// I/O thread with the stack the server's operations get. Whatever happens,
// the answer is one JSON object: {"data":...} or {"errors":[...],"data":...}
// with one "message" text per error, and a 422 answer carries errors and no
// data. Both runs answer alike; without errors, byte for byte.
//
// The input: query text, NUL, variables JSON, NUL, operation name, NUL, the
// resolvers' answer bytes. A part left out is empty; variables that are no
// JSON are sent as none.
//
//   tests/fuzz/run graphql_execute_fuzz
#include <simdjson.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "graph/generated/executable_schema.h"
#include "graph/generated/sources.h"
#include "graphql/execution/value.h"
#include "input_resolvers.h"
#include "server/graphql/graphql_server.h"
#include "server/graphql/operation_runner.h"
#include "util/fiber.h"
#include "util/worker_pool.h"

namespace {

// The next piece of `rest` up to a NUL, consumed.
std::string_view Piece(std::string_view& rest) {
  const size_t cut = rest.find('\0');
  std::string_view piece = rest.substr(0, cut);
  rest =
      cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return piece;
}

// The answer bytes of the input now being run; the resolvers read them.
std::string& Answers() {
  static std::string answers;
  return answers;
}

struct Service {
  // Root fields fan out to the pools as in the server.
  util::WorkerPool workers{2};
  util::WorkerPool database_workers{2};
  fuzz::InputResolvers resolvers;
  std::unique_ptr<graph::generated::ExecutableSchema> executable;
  std::unique_ptr<server::OperationRunner> runner;
};

// What a transport would answer: its status and body.
struct Answer {
  unsigned status = 200;
  std::string body;
};

Answer Encode(server::Outcome outcome) {
  switch (outcome.kind) {
    case server::Outcome::Kind::kExecuted:
      return {200, std::move(outcome.response)};
    case server::Outcome::Kind::kNotPrepared:
      return {server::IsRequestFailure(outcome.errors) ? 422u : 200u,
              server::ErrorsResponse(outcome.errors)};
    case server::Outcome::Kind::kNotAQuery:
      break;
    case server::Outcome::Kind::kFault:
      return {422, server::ErrorsResponse({std::move(outcome.fault)})};
  }
  Check(false, "a query-only outcome without asking for it");
  return {};
}

Service& TheService() {
  static Service* service = [] {
    auto* s = new Service;
    graph::generated::Config config;
    config.Resolvers = &s->resolvers;
    auto built = graph::generated::NewExecutableSchema(std::move(config));
    Check(built.ok());
    s->executable = std::move(built).value();
    s->runner = std::make_unique<server::OperationRunner>(
        s->executable->bound_schema(), s->workers, s->database_workers);
    return s;
  }();
  return *service;
}

void CheckResponse(const Answer& answer) {
  Check(answer.status == 200 || answer.status == 422 || answer.status == 406,
        answer.body);
  static simdjson::dom::parser parser;
  simdjson::dom::element root;
  Check(parser.parse(answer.body).get(root) == simdjson::SUCCESS, answer.body);
  simdjson::dom::object object;
  Check(root.get_object().get(object) == simdjson::SUCCESS, answer.body);
  auto member = object.begin();
  Check(member != object.end(), answer.body);
  bool has_errors = false;
  if (member.key() == "errors") {
    has_errors = true;
    simdjson::dom::array errors;
    Check(member.value().get_array().get(errors) == simdjson::SUCCESS,
          answer.body);
    Check(errors.size() > 0, answer.body);
    for (simdjson::dom::element error : errors) {
      simdjson::dom::object entry;
      Check(error.get_object().get(entry) == simdjson::SUCCESS, answer.body);
      std::string_view message;
      Check(entry["message"].get_string().get(message) == simdjson::SUCCESS,
            answer.body);
    }
    ++member;
    Check(member != object.end(), answer.body);
  }
  Check(member.key() == "data", answer.body);
  const simdjson::dom::element data = member.value();
  Check(data.is_null() || data.is_object(), answer.body);
  ++member;
  Check(member == object.end(), answer.body);
  if (answer.status != 200) Check(has_errors && data.is_null(), answer.body);
}

// Runs one operation from an I/O thread of this thread's own, as a
// transport does, and waits for its outcome wherever it ends.
Answer Run(Service& service, const server::RequestParams& params) {
  boost::asio::io_context context(1);
  util::fiber::ThreadContext thread(context);
  // A parked fiber is resumed through the context: it must not run out of
  // work before the outcome is in.
  auto busy = boost::asio::make_work_guard(context);
  std::mutex mutex;
  std::optional<server::Outcome> finished;
  std::optional<server::Outcome> outcome = service.runner->Run(
      params, server::RunOptions{}, [&](server::Outcome done) {
        {
          std::lock_guard lock(mutex);
          finished = std::move(done);
        }
        boost::asio::post(context, [&] { busy.reset(); });
      });
  if (outcome) busy.reset();
  context.run();
  if (!outcome) {
    std::lock_guard lock(mutex);
    Check(finished.has_value());
    outcome = std::move(finished);
  }
  return Encode(std::move(*outcome));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Service& service = TheService();
  std::string_view rest(reinterpret_cast<const char*>(bytes), size);
  server::RequestParams params;
  params.query = std::string(Piece(rest));
  auto variables = graphql::execution::ParseJson(Piece(rest));
  if (variables.ok()) params.variables = std::move(variables).value();
  params.operation_name = std::string(Piece(rest));
  Answers() = std::string(rest);
  service.resolvers.set_answers(Answers());

  const Answer first = Run(service, params);
  CheckResponse(first);
  const Answer second = Run(service, params);
  CheckResponse(second);
  Check(first.status == second.status, second.body);
  if (first.body.find("\"errors\"") == std::string::npos) {
    Check(first.body == second.body, second.body);
  }
  return 0;
}
