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
#include "server/graphql/operation_runner.h"
#include "util/ascii.h"

namespace server {
namespace {

namespace beast_http = boost::beast::http;
using graphql::RequestError;

constexpr char kJsonContentType[] = "application/json";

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

// The HTTP answer to an operation's outcome.
http::Response OutcomeAnswer(Outcome outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::kExecuted:
      return HttpAnswer(200, std::move(outcome.response), true);
    case Outcome::Kind::kNotPrepared:
      return HttpAnswer(IsRequestFailure(outcome.errors) ? 422 : 200,
                        ErrorsResponse(outcome.errors), true);
    case Outcome::Kind::kNotAQuery:
      return HttpAnswer(406,
                        ErrorsResponse({RequestError(
                            "GET requests only allow query operations")}),
                        true);
    case Outcome::Kind::kFault:
      break;
  }
  return HttpAnswer(422, ErrorsResponse({std::move(outcome.fault)}), true);
}

// Runs `work`, which reads a request, turning a fault that escapes it into
// the 422 answer, so that every request gets an answer.
template <typename Work>
auto Contained(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& fault) {
    return OutcomeAnswer(OperationRunner::Fault(fault.what()));
  } catch (...) {
    return OutcomeAnswer(OperationRunner::Fault("unknown fault"));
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

GraphQLServer::GraphQLServer(const graphql::execution::BoundSchema& schema,
                             util::WorkerPool& workers,
                             util::WorkerPool& database_workers)
    : runner_(schema, workers, database_workers), websocket_(runner_) {}

GraphQLServer::~GraphQLServer() = default;

http::Handler GraphQLServer::HttpHandler() {
  return [this](const http::RequestPtr& request, http::Responder responder) {
    ServeHttp(request, std::move(responder));
  };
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
        400, ErrorsResponse({RequestError("transport not supported")}), false));
    return;
  }

  auto shared_responder =
      std::make_shared<http::Responder>(std::move(responder));
  auto read_and_run = [this, request, shared_responder, is_get] {
    util::Result<RequestParams, http::Response> read =
        Contained([&] { return ReadParams(*request, is_get); });
    if (!read.ok()) {
      shared_responder->Send(std::move(read).error());
      return;
    }
    RunAndAnswer(std::move(read).value(), is_get, shared_responder);
  };
  // Small parameters are decoded here, and the runner may answer them here
  // too; large ones are decoded on a worker.
  const size_t input_size =
      is_get ? request->raw_query.size() : request->message.body().size();
  if (input_size <= kInlineInputBytes) {
    read_and_run();
  } else {
    runner_.workers().Submit(std::move(read_and_run));
  }
}

void GraphQLServer::RunAndAnswer(
    RequestParams params, bool is_get,
    const std::shared_ptr<http::Responder>& responder) {
  std::optional<Outcome> answered =
      runner_.Run(std::move(params), {.queries_only = is_get},
                  [responder](Outcome outcome) {
                    responder->Send(OutcomeAnswer(std::move(outcome)));
                  });
  if (answered) responder->Send(OutcomeAnswer(std::move(*answered)));
}

void GraphQLServer::ServeMultipart(const http::RequestPtr& request,
                                   http::Responder responder) {
  // File parts may be written to disk, so the form is read on a worker.
  auto shared_responder =
      std::make_shared<http::Responder>(std::move(responder));
  runner_.workers().Submit([this, request, shared_responder] {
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
    RunAndAnswer(form->params, false, shared_responder);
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
      return HttpAnswer(400, ErrorsResponse({RequestError(error.message)}),
                        error.failure != QueryStringFailure::kMalformed);
    }
    return std::move(params).value();
  }
  if (request.body_error) {
    return HttpAnswer(
        200,
        ErrorsResponse({RequestError(
            "could not get json request body: unable to get Request Body " +
            request.body_error.message())}),
        true);
  }
  const std::string& body = request.message.body();
  auto params = ParamsFromJsonBody(body);
  if (!params.ok()) {
    return HttpAnswer(
        400,
        ErrorsResponse({RequestError(
            "json request body could not be decoded: " +
            params.error().message + " body:" + QuotedBody(body))}),
        true);
  }
  return std::move(params).value();
}

}  // namespace server
