// Where an operation runs: the one rule for every transport.
//
// A transport decodes a request into its parameters and hands them to
// `Run`, which prepares the operation (operation_preparer.h) and executes
// it, each step on the thread that suits it:
//   - On an I/O thread, a request whose document is in the query cache and
//     whose operation selects only meta-fields (`{ __typename }`,
//     introspection) is answered at once: it cannot block, and handing it
//     to a worker and back would cost more than the answer.
//   - A cached operation that calls resolvers (every resolver reaches the
//     database) runs on a fiber of that I/O thread (util/fiber.h), parked
//     while its statements wait, so that no thread is held and none hands
//     the work on.
//   - Everything else is prepared on the worker pool, so that a slow or
//     stalled database never delays parsing and validation; what then calls
//     resolvers runs on a thread of the database-side pool, the rest is
//     answered on the worker.
// Called off an I/O thread (a worker that read a large body or a form),
// `Run` prepares on the calling thread and goes on from there; a transport
// whose request is large reads it on the worker pool and calls `Run` there,
// so that an I/O thread never hashes or parses much.
//
// Each operation ends in one `Outcome`, which the transport encodes. A fault
// outside every field becomes the recover function's error in the outcome,
// never a lost answer.
//
// Thread safety: one runner serves every connection; `Run` may be called
// from any thread. The pools and the schema outlive the runner.
#ifndef ABSENSI_SERVER_GRAPHQL_OPERATION_RUNNER_H_
#define ABSENSI_SERVER_GRAPHQL_OPERATION_RUNNER_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "graphql/error.h"
#include "graphql/execution/bound_schema.h"
#include "graphql/execution/resolver.h"
#include "server/graphql/operation_preparer.h"
#include "server/graphql/request_params.h"
#include "util/worker_pool.h"

namespace server {

// What became of one operation.
struct Outcome {
  enum class Kind {
    kExecuted,     // `response` holds the response JSON
    kNotPrepared,  // `errors` says why (parse, validation, variables, ...)
    kNotAQuery,    // only a query was allowed, and the operation is none
    kFault,        // `fault` is the recovered error of a fault outside fields
  };
  Kind kind = Kind::kExecuted;
  std::string response;
  PrepareErrors errors;
  graphql::GraphQLError fault;
};

struct RunOptions {
  // Only a query may run (GET); any other operation ends in kNotAQuery.
  bool queries_only = false;
};

class OperationRunner {
 public:
  // Parsing and validation run on `workers`, operations that call resolvers on
  // fibers or on `database_workers`, whose threads may all wait at once.
  OperationRunner(const graphql::execution::BoundSchema& schema,
                  util::WorkerPool& workers,
                  util::WorkerPool& database_workers);
  OperationRunner(const OperationRunner&) = delete;
  OperationRunner& operator=(const OperationRunner&) = delete;

  // Runs the operation of `params`. When it was answered at once, on the
  // calling thread, returns its outcome and never calls `finish`; otherwise
  // returns nothing and calls `finish` once, on whichever thread ends it
  // (from a fiber that `Run` starts, possibly before `Run` returns).
  using Finish = std::function<void(Outcome)>;
  std::optional<Outcome> Run(RequestParams params, RunOptions options,
                             Finish finish);

  // The outcome of a fault outside every field, caught by the caller: the
  // recover function's error, with the stack trace taken here.
  static Outcome Fault(std::string_view what);

  // The worker pool, for transports that read a request there first.
  util::WorkerPool& workers() { return workers_; }

 private:
  using Prepared = util::Result<PreparedOperation, PrepareErrors>;

  // Whether the prepared operation calls resolvers once executed.
  static bool CallsResolvers(const Prepared& prepared, RunOptions options);
  // Prepares `params` here and goes on as the rule says.
  void PrepareAndRun(const RequestParams& params, RunOptions options,
                     const Finish& finish);
  // Runs an operation that calls resolvers: on a fiber of the calling I/O
  // thread, elsewhere on the database-side pool.
  void RunWithResolvers(Prepared prepared, RunOptions options, Finish finish);
  // Executes a prepared operation here, or says why it cannot run.
  Outcome Conclude(Prepared prepared, RunOptions options);
  std::string Execute(const PreparedOperation& prepared);

  const graphql::execution::BoundSchema& schema_;
  util::WorkerPool& workers_;
  util::WorkerPool& database_workers_;
  OperationPreparer preparer_;
  const graphql::execution::RecoverFunction recover_;
};

}  // namespace server

#endif  // ABSENSI_SERVER_GRAPHQL_OPERATION_RUNNER_H_
