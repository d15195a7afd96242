#include "server/graphql/graphql_server.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/stacktrace.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <sstream>
#include <utility>

#include "graphql/execution/execute.h"

namespace server {
namespace {

namespace bhttp = boost::beast::http;
using graphql::GraphQLError;

constexpr char kJsonContentType[] = "application/json";

GraphQLError PlainError(std::string message) {
  GraphQLError error;
  error.message = std::move(message);
  return error;
}

// The media type of a Content-Type value: parameters dropped, blanks
// trimmed, lower-cased.
std::string MediaType(std::string_view content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() &&
         std::isspace(static_cast<unsigned char>(content_type.front()))) {
    content_type.remove_prefix(1);
  }
  while (!content_type.empty() &&
         std::isspace(static_cast<unsigned char>(content_type.back()))) {
    content_type.remove_suffix(1);
  }
  std::string lowered(content_type);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lowered;
}

http::Response HttpAnswer(unsigned status, std::string body,
                          bool json_content_type) {
  http::Response response =
      http::MakeResponse(static_cast<bhttp::status>(status), std::move(body));
  if (json_content_type) {
    response.set(bhttp::field::content_type, kJsonContentType);
  }
  return response;
}

http::Response JsonAnswer(GraphQLServer::Answer answer) {
  return HttpAnswer(answer.status, std::move(answer.body), true);
}

}  // namespace

std::string ErrorsResponse(const PrepareErrors& errors) {
  std::string out;
  graphql::execution::WriteResponse(errors, "null", &out);
  return out;
}

GraphQLServer::GraphQLServer(const graphql::execution::ExecutableSchema& schema,
                             util::WorkerPool& pool)
    : schema_(schema), pool_(pool), preparer_(schema.schema()) {}

http::Handler GraphQLServer::HttpHandler() {
  return [this](const http::RequestPtr& request, http::Responder responder) {
    ServeHttp(request, std::move(responder));
  };
}

GraphQLServer::Answer GraphQLServer::Run(const RequestParams& params,
                                         bool get_only_queries) {
  try {
    auto prepared = preparer_.Prepare(params);
    if (!prepared.ok()) {
      const PrepareErrors& errors = prepared.error();
      return {IsRequestFailure(errors) ? 422u : 200u, ErrorsResponse(errors)};
    }
    if (get_only_queries && prepared->operation->operation !=
                                graphql::language::OperationType::kQuery) {
      return {406, ErrorsResponse({PlainError(
                       "GET requests only allow query operations")})};
    }
    graphql::execution::OperationContext operation;
    operation.document = prepared->document.get();
    operation.operation = prepared->operation;
    operation.variables = &prepared->variables;
    operation.introspection_enabled = true;
    operation.pool = &pool_;
    graphql::execution::ExecutionResult result =
        graphql::execution::Execute(schema_, operation);
    Answer answer;
    graphql::execution::WriteResponse(result, &answer.body);
    return answer;
  } catch (const std::exception& fault) {
    return RecoveredAnswer(fault.what());
  } catch (...) {
    return RecoveredAnswer("unknown fault");
  }
}

GraphQLServer::Answer GraphQLServer::RecoveredAnswer(std::string_view fault) {
  std::ostringstream trace;
  trace << boost::stacktrace::stacktrace();
  GraphQLError error = schema_.recover()({std::string(fault), trace.str()});
  return {422, ErrorsResponse({std::move(error)})};
}

void GraphQLServer::ServeHttp(const http::RequestPtr& request,
                              http::Responder responder) {
  const bhttp::verb method = request->message.method();
  const bool upgrade = request->message.count(bhttp::field::upgrade) != 0;

  if (method == bhttp::verb::options || method == bhttp::verb::head) {
    http::Response response = http::MakeResponse(
        method == bhttp::verb::options ? bhttp::status::ok
                                       : bhttp::status::method_not_allowed);
    if (method == bhttp::verb::options) {
      response.set(bhttp::field::allow, "OPTIONS, GET, POST");
    }
    responder.Send(std::move(response));
    return;
  }

  const bool is_get = method == bhttp::verb::get && !upgrade;
  const bool is_json_post =
      method == bhttp::verb::post && !upgrade &&
      MediaType(request->message[bhttp::field::content_type]) ==
          kJsonContentType;
  if (!is_get && !is_json_post) {
    // No explicit content type: the HTTP layer labels it as plain text.
    responder.Send(HttpAnswer(
        400, ErrorsResponse({PlainError("transport not supported")}), false));
    return;
  }

  // Everything past choosing the transport may take time: the worker pool
  // runs it, and the answer goes back to the session from there. The task
  // answers on every path, faults included, so that no connection is left
  // waiting or dropped without an answer.
  auto shared_responder =
      std::make_shared<http::Responder>(std::move(responder));
  pool_.Submit([this, request, shared_responder, is_get] {
    http::Response response;
    try {
      response = is_get ? ServeGet(*request) : ServePost(*request);
    } catch (const std::exception& fault) {
      response = JsonAnswer(RecoveredAnswer(fault.what()));
    } catch (...) {
      response = JsonAnswer(RecoveredAnswer("unknown fault"));
    }
    shared_responder->Send(std::move(response));
  });
}

http::Response GraphQLServer::ServeGet(const http::Request& request) {
  auto params = ParamsFromQueryString(request.raw_query);
  if (!params.ok()) {
    const QueryStringError& error = params.error();
    // A malformed query string is refused before the JSON content type is
    // set.
    return HttpAnswer(400, ErrorsResponse({PlainError(error.message)}),
                      error.failure != QueryStringFailure::kMalformed);
  }
  return JsonAnswer(Run(*params, /*get_only_queries=*/true));
}

http::Response GraphQLServer::ServePost(const http::Request& request) {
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
        ErrorsResponse({PlainError("json request body could not be decoded: " +
                                   params.error().message + " body:" + body)}),
        true);
  }
  return JsonAnswer(Run(*params, /*get_only_queries=*/false));
}

}  // namespace server
