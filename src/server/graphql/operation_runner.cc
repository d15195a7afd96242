#include "server/graphql/operation_runner.h"

#include <exception>
#include <memory>
#include <utility>

#include "graphql/execution/execute.h"
#include "logging/logger.h"
#include "server/graphql/recover.h"
#include "util/fiber.h"
#include "util/stack_trace.h"

namespace server {
namespace {

// Runs `work`, which makes an outcome, turning a fault that escapes it into
// the recovered outcome.
template <typename Work>
auto Contained(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& fault) {
    return OperationRunner::Fault(fault.what());
  } catch (...) {
    return OperationRunner::Fault("unknown fault");
  }
}

}  // namespace

OperationRunner::OperationRunner(const graphql::execution::BoundSchema& schema,
                                 util::WorkerPool& workers,
                                 util::WorkerPool& database_workers)
    : schema_(schema),
      workers_(workers),
      database_workers_(database_workers),
      preparer_(schema.schema()),
      recover_(DefaultRecover) {}

Outcome OperationRunner::Fault(std::string_view what) {
  Outcome outcome;
  outcome.kind = Outcome::Kind::kFault;
  outcome.fault =
      DefaultRecover({std::string(what), util::CurrentStackTrace()});
  return outcome;
}

bool OperationRunner::CallsResolvers(const Prepared& prepared,
                                     RunOptions options) {
  if (!prepared.ok() || SelectsOnlyMetaFields(*prepared)) return false;
  return !options.queries_only || prepared->operation->operation ==
                                      graphql::language::OperationType::kQuery;
}

std::optional<Outcome> OperationRunner::Run(RequestParams params,
                                            RunOptions options, Finish finish) {
  if (!util::fiber::CanStart()) {
    PrepareAndRun(params, options, finish);
    return std::nullopt;
  }
  std::optional<Prepared> cached;
  std::optional<Outcome> answered = Contained([&]() -> std::optional<Outcome> {
    std::string query_text;
    auto prepared = preparer_.PrepareIfCached(params, &query_text);
    if (!prepared) {
      // After a cache miss the text is parsed on a worker.
      params.query = std::move(query_text);
      return std::nullopt;
    }
    if (CallsResolvers(*prepared, options)) {
      cached = std::move(*prepared);
      return std::nullopt;
    }
    return Conclude(std::move(*prepared), options);
  });
  if (answered) return answered;
  if (cached) {
    RunWithResolvers(std::move(*cached), options, std::move(finish));
  } else {
    workers_.Submit([this, params = std::move(params), options,
                     finish = std::move(finish)] {
      PrepareAndRun(params, options, finish);
    });
  }
  return std::nullopt;
}

void OperationRunner::PrepareAndRun(const RequestParams& params,
                                    RunOptions options, const Finish& finish) {
  // Every path finishes, faults included, so that no request is left
  // without an answer.
  std::optional<Prepared> handed;
  Outcome outcome = Contained([&]() -> Outcome {
    Prepared prepared = preparer_.Prepare(params);
    if (CallsResolvers(prepared, options)) {
      handed = std::move(prepared);
      return {};
    }
    return Conclude(std::move(prepared), options);
  });
  if (handed) {
    RunWithResolvers(std::move(*handed), options, finish);
  } else {
    finish(std::move(outcome));
  }
}

void OperationRunner::RunWithResolvers(Prepared prepared, RunOptions options,
                                       Finish finish) {
  // Shared, since a pool task must be copyable.
  auto operation = std::make_shared<Prepared>(std::move(prepared));
  auto execute = [this, operation, options, finish = std::move(finish)] {
    Outcome outcome =
        Contained([&] { return Conclude(std::move(*operation), options); });
    // The operation's log entries are written before its answer leaves.
    logging::AwaitWritten();
    finish(std::move(outcome));
  };
  // On an I/O thread the operation runs on a fiber there: its statements
  // wait without holding a thread, and no thread hands it on. Elsewhere (a
  // worker that parsed the document) a thread of the database-side pool runs
  // it.
  util::fiber::StartOrSubmit(database_workers_, std::move(execute));
}

Outcome OperationRunner::Conclude(Prepared prepared, RunOptions options) {
  Outcome outcome;
  if (!prepared.ok()) {
    outcome.kind = Outcome::Kind::kNotPrepared;
    outcome.errors = std::move(prepared).error();
  } else if (options.queries_only &&
             prepared->operation->operation !=
                 graphql::language::OperationType::kQuery) {
    outcome.kind = Outcome::Kind::kNotAQuery;
  } else {
    outcome.response = Execute(*prepared);
  }
  return outcome;
}

std::string OperationRunner::Execute(const PreparedOperation& prepared) {
  graphql::execution::OperationContext operation;
  operation.document = prepared.document.get();
  operation.operation = prepared.operation;
  operation.variables = &prepared.variables;
  operation.introspection_enabled = true;
  // Root fields fan out where the operation runs: on the database-side pool
  // when it calls resolvers.
  operation.pool =
      SelectsOnlyMetaFields(prepared) ? &workers_ : &database_workers_;
  operation.recover = &recover_;
  graphql::execution::ExecutionResult result =
      graphql::execution::Execute(schema_, operation);
  std::string body;
  graphql::execution::WriteResponse(result, &body);
  return body;
}

}  // namespace server
