// link: absensi_server
//
// libFuzzer target for a whole operation as the server runs it: any
// document, variables and operation name are prepared (parse, validation,
// operation selection, variable coercion) and executed against the
// attendance schema on a fiber, whose stack is the size the server's
// operations get, over resolvers that answer from the input bytes
// (input_resolvers.h). Whatever happens, the answer is one JSON object:
// {"data":...} or {"errors":[...],"data":...} with one "message" text per
// error, and a 422 answer carries errors and no data.
//
// The input: query text, NUL, variables JSON, NUL, operation name, NUL, the
// resolvers' answer bytes. A part left out is empty; variables that are no
// JSON are sent as none.
//
//   tests/fuzz/run graphql_execute_fuzz
#include <simdjson.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "check.h"
#include "graph/generated/executable_schema.h"
#include "graph/generated/sources.h"
#include "graphql/execution/value.h"
#include "input_resolvers.h"
#include "server/graphql/graphql_server.h"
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
  std::unique_ptr<server::GraphQLServer> server;
};

Service& TheService() {
  static Service* service = [] {
    auto* s = new Service;
    graph::generated::Config config;
    config.Resolvers = &s->resolvers;
    auto built = graph::generated::NewExecutableSchema(std::move(config));
    Check(built.ok());
    s->executable = std::move(built).value();
    s->server = std::make_unique<server::GraphQLServer>(
        s->executable->engine(), s->workers, s->database_workers);
    return s;
  }();
  return *service;
}

void CheckResponse(const server::GraphQLServer::Answer& answer) {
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

  // On a fiber of this thread, as the server runs operations.
  boost::asio::io_context context(1);
  util::fiber::ThreadContext thread(context);
  // A parked fiber is resumed through the context: it must not run out of
  // work before the fiber ends.
  auto busy = boost::asio::make_work_guard(context);
  server::GraphQLServer::Answer answer;
  bool done = false;
  util::fiber::Start(service.database_workers, [&] {
    answer = service.server->Run(params, /*get_only_queries=*/false);
    done = true;
    busy.reset();
  });
  context.run();
  Check(done);
  CheckResponse(answer);
  return 0;
}
