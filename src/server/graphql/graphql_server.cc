#include "server/graphql/graphql_server.h"

#include <fmt/format.h>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <exception>
#include <memory>
#include <utility>

#include "graphql/execution/execute.h"
#include "server/graphql/multipart_transport.h"
#include "util/ascii.h"
#include "util/fiber.h"
#include "util/stack_trace.h"

namespace server {
namespace {

namespace beast_http = boost::beast::http;
using graphql::GraphQLError;

constexpr char kJsonContentType[] = "application/json";

GraphQLError PlainError(std::string message) {
  GraphQLError error;
  error.message = std::move(message);
  error.kind = graphql::ErrorKind::kRequest;
  return error;
}

// The media type of a Content-Type value: parameters dropped, blanks
// trimmed, lower-cased.
std::string MediaType(std::string_view content_type) {
  return util::AsciiToLower(
      util::AsciiTrim(content_type.substr(0, content_type.find(';'))));
}

http::Response HttpAnswer(unsigned status, std::string body,
                          bool json_content_type) {
  http::Response response = http::MakeResponse(
      static_cast<beast_http::status>(status), std::move(body));
  if (json_content_type) {
    response.set(beast_http::field::content_type, kJsonContentType);
  }
  return response;
}

GraphQLError Recovered(std::string_view fault) {
  return DefaultRecover({std::string(fault), util::CurrentStackTrace()});
}

// The 422 answer for a fault outside every field, made by the recover
// function.
http::Response RecoveredAnswer(std::string_view fault) {
  return HttpAnswer(422, ErrorsResponse({Recovered(fault)}), true);
}

// Runs `work`, turning a fault that escapes it into the 422 answer, so that
// every request gets an answer.
template <typename Work>
auto Contained(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& fault) {
    return RecoveredAnswer(fault.what());
  } catch (...) {
    return RecoveredAnswer("unknown fault");
  }
}

// The request body as the answer to an undecodable one quotes it: whole up
// to 64 KiB; past that its first 64 KiB, not splitting a UTF-8 sequence,
// and a note of the length, so that the answer stays small whatever the
// body.
std::string QuotedBody(std::string_view body) {
  constexpr std::size_t kQuoteLimit = 64 * 1024;
  if (body.size() <= kQuoteLimit) return std::string(body);
  std::size_t cut = kQuoteLimit;
  for (int back = 0; back < 3 && (body[cut] & 0xC0) == 0x80; ++back) --cut;
  return std::string(body.substr(0, cut)) +
         fmt::format("... [cut at {} of {} bytes]", cut, body.size());
}

}  // namespace

std::string ErrorsResponse(const PrepareErrors& errors) {
  std::string out;
  graphql::execution::WriteResponse(errors, "null", &out);
  return out;
}

GraphQLServer::GraphQLServer(const graphql::execution::ExecutableSchema& schema,
                             util::WorkerPool& pool,
                             util::WorkerPool& database_pool)
    : schema_(schema),
      pool_(pool),
      database_pool_(database_pool),
      preparer_(schema.schema()),
      websocket_(*this) {}

GraphQLServer::~GraphQLServer() = default;

GraphQLError GraphQLServer::RecoverFault(std::string_view fault) const {
  return Recovered(fault);
}

bool GraphQLServer::CallsResolvers(
    const util::Result<PreparedOperation, PrepareErrors>& prepared,
    bool get_only_queries) {
  if (!prepared.ok() || SelectsOnlyMetaFields(*prepared)) return false;
  return !get_only_queries || prepared->operation->operation ==
                                  graphql::language::OperationType::kQuery;
}

http::Handler GraphQLServer::HttpHandler() {
  return [this](const http::RequestPtr& request, http::Responder responder) {
    ServeHttp(request, std::move(responder));
  };
}

GraphQLServer::Answer GraphQLServer::Run(const RequestParams& params,
                                         bool get_only_queries) {
  http::Response response = Contained(
      [&] { return Respond(preparer_.Prepare(params), get_only_queries); });
  return {response.result_int(), std::move(response.body())};
}

http::Response GraphQLServer::Respond(
    util::Result<PreparedOperation, PrepareErrors> prepared,
    bool get_only_queries) {
  if (!prepared.ok()) {
    const PrepareErrors& errors = prepared.error();
    return HttpAnswer(IsRequestFailure(errors) ? 422 : 200,
                      ErrorsResponse(errors), true);
  }
  if (get_only_queries && prepared->operation->operation !=
                              graphql::language::OperationType::kQuery) {
    return HttpAnswer(406,
                      ErrorsResponse({PlainError(
                          "GET requests only allow query operations")}),
                      true);
  }
  return HttpAnswer(200, ExecuteToJson(*prepared), true);
}

std::string GraphQLServer::ExecuteToJson(const PreparedOperation& prepared) {
  graphql::execution::OperationContext operation;
  operation.document = prepared.document.get();
  operation.operation = prepared.operation;
  operation.variables = &prepared.variables;
  operation.introspection_enabled = true;
  // Root fields fan out where the operation runs: on the database pool
  // when it calls resolvers.
  operation.pool = SelectsOnlyMetaFields(prepared) ? &pool_ : &database_pool_;
  operation.recover = &recover_;
  graphql::execution::ExecutionResult result =
      graphql::execution::Execute(schema_, operation);
  std::string body;
  graphql::execution::WriteResponse(result, &body);
  return body;
}

void GraphQLServer::ServeHttp(const http::RequestPtr& request,
                              http::Responder responder) {
  if (!request->message[beast_http::field::upgrade].empty()) {
    websocket_.Serve(request, std::move(responder));
    return;
  }
  const beast_http::verb method = request->message.method();
  const bool upgrade = request->message.count(beast_http::field::upgrade) != 0;

  if (method == beast_http::verb::options || method == beast_http::verb::head) {
    http::Response response =
        http::MakeResponse(method == beast_http::verb::options
                               ? beast_http::status::ok
                               : beast_http::status::method_not_allowed);
    if (method == beast_http::verb::options) {
      response.set(beast_http::field::allow, "OPTIONS, GET, POST");
    }
    responder.Send(std::move(response));
    return;
  }

  const bool is_get = method == beast_http::verb::get && !upgrade;
  const std::string media_type =
      MediaType(request->message[beast_http::field::content_type]);
  const bool is_json_post = method == beast_http::verb::post && !upgrade &&
                            media_type == kJsonContentType;
  if (method == beast_http::verb::post && !upgrade &&
      media_type == kMultipartFormType) {
    ServeMultipart(request, std::move(responder));
    return;
  }
  if (!is_get && !is_json_post) {
    // No explicit content type: the HTTP layer labels it as plain text.
    responder.Send(HttpAnswer(
        400, ErrorsResponse({PlainError("transport not supported")}), false));
    return;
  }

  // A small request whose document is already in the query cache and whose
  // operation calls no resolver is answered here on the I/O thread: it
  // cannot block, and handing it to a worker and back would cost more than
  // answering it. One that calls resolvers goes straight to the database
  // pool; everything else (parsing, validation) to the worker pool.
  const size_t input_size =
      is_get ? request->raw_query.size() : request->message.body().size();
  if (input_size <= kInlineInputBytes) {
    std::optional<RequestParams> params;
    std::optional<util::Result<PreparedOperation, PrepareErrors>> cached;
    std::optional<http::Response> answer =
        Contained([&]() -> std::optional<http::Response> {
          auto read = ReadParams(*request, is_get);
          if (!read.ok()) return std::move(read).error();
          std::string query_text;
          auto prepared = preparer_.PrepareIfCached(*read, &query_text);
          if (!prepared) {
            // After a cache miss the text is parsed on the worker.
            params = std::move(read).value();
            params->query = std::move(query_text);
            return std::nullopt;
          }
          if (CallsResolvers(*prepared, is_get)) {
            cached = std::move(*prepared);
            return std::nullopt;
          }
          return Respond(std::move(*prepared), is_get);
        });
    if (answer) {
      responder.Send(std::move(*answer));
      return;
    }
    auto shared_responder =
        std::make_shared<http::Responder>(std::move(responder));
    if (cached) {
      ExecuteWithResolvers(shared_responder, std::move(*cached), is_get);
    } else {
      pool_.Submit(
          [this, shared_responder, is_get, params = std::move(*params)] {
            PrepareAndAnswer(shared_responder, params, is_get);
          });
    }
    return;
  }

  auto shared_responder =
      std::make_shared<http::Responder>(std::move(responder));
  pool_.Submit([this, request, shared_responder, is_get] {
    std::optional<RequestParams> params;
    std::optional<http::Response> refused =
        Contained([&]() -> std::optional<http::Response> {
          auto read = ReadParams(*request, is_get);
          if (!read.ok()) return std::move(read).error();
          params = std::move(read).value();
          return std::nullopt;
        });
    if (refused) {
      shared_responder->Send(std::move(*refused));
      return;
    }
    PrepareAndAnswer(shared_responder, *params, is_get);
  });
}

void GraphQLServer::PrepareAndAnswer(
    const std::shared_ptr<http::Responder>& responder,
    const RequestParams& params, bool is_get) {
  // Every path answers, faults included, so that no connection is left
  // waiting or dropped without an answer.
  std::optional<util::Result<PreparedOperation, PrepareErrors>> handed;
  std::optional<http::Response> answer =
      Contained([&]() -> std::optional<http::Response> {
        auto prepared = preparer_.Prepare(params);
        if (CallsResolvers(prepared, is_get)) {
          handed = std::move(prepared);
          return std::nullopt;
        }
        return Respond(std::move(prepared), is_get);
      });
  if (answer) {
    responder->Send(std::move(*answer));
  } else {
    ExecuteWithResolvers(responder, std::move(*handed), is_get);
  }
}

void GraphQLServer::ExecuteWithResolvers(
    const std::shared_ptr<http::Responder>& responder,
    util::Result<PreparedOperation, PrepareErrors> prepared, bool is_get) {
  auto operation =
      std::make_shared<util::Result<PreparedOperation, PrepareErrors>>(
          std::move(prepared));
  auto execute = [this, responder, operation, is_get] {
    responder->Send(
        Contained([&] { return Respond(std::move(*operation), is_get); }));
  };
  // On an I/O thread the operation runs on a fiber there: its statements
  // wait without holding a thread, and no thread hands it on. Elsewhere (a
  // worker that parsed the document) a thread of the database pool runs it.
  util::fiber::StartOrSubmit(database_pool_, std::move(execute));
}

void GraphQLServer::ServeMultipart(const http::RequestPtr& request,
                                   http::Responder responder) {
  // File parts may be written to disk, so the form is read on a worker.
  auto shared_responder =
      std::make_shared<http::Responder>(std::move(responder));
  pool_.Submit([this, request, shared_responder] {
    auto form = std::make_shared<MultipartOperation>();
    std::optional<http::Response> refused =
        Contained([&]() -> std::optional<http::Response> {
          auto read = ReadMultipartOperation(*request);
          if (!read.ok()) return std::move(read).error();
          *form = std::move(read).value();
          return std::nullopt;
        });
    if (refused) {
      shared_responder->Send(std::move(*refused));
      return;
    }
    // The files last until the answer leaves, from whichever pool sends it.
    shared_responder->AddFilter(
        [form](http::Response&) { form->files.clear(); });
    PrepareAndAnswer(shared_responder, form->params, false);
  });
}

util::Result<RequestParams, http::Response> GraphQLServer::ReadParams(
    const http::Request& request, bool is_get) {
  if (is_get) {
    auto params = ParamsFromQueryString(request.raw_query);
    if (!params.ok()) {
      const QueryStringError& error = params.error();
      // A malformed query string is refused before the JSON content type is
      // set.
      return HttpAnswer(400, ErrorsResponse({PlainError(error.message)}),
                        error.failure != QueryStringFailure::kMalformed);
    }
    return std::move(params).value();
  }
  if (request.body_error) {
    return HttpAnswer(
        200,
        ErrorsResponse({PlainError(
            "could not get json request body: unable to get Request Body " +
            request.body_error.message())}),
        true);
  }
  const std::string& body = request.message.body();
  auto params = ParamsFromJsonBody(body);
  if (!params.ok()) {
    return HttpAnswer(
        400,
        ErrorsResponse(
            {PlainError("json request body could not be decoded: " +
                        params.error().message + " body:" + QuotedBody(body))}),
        true);
  }
  return std::move(params).value();
}

}  // namespace server
