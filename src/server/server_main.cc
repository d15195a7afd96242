// The process entry: brings the service up in a fixed order and serves HTTP
// until listening fails.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "config/config.h"
#include "database/database.h"
#include "graph/generated/executable_schema.h"
#include "graph/generated/sources.h"
#include "graph/resolver/resolver.h"
#include "http/cors.h"
#include "http/router.h"
#include "http/server.h"
#include "logging/logger.h"
#include "server/explorer_page.h"
#include "server/graphql/graphql_server.h"
#include "server/http_settings.h"
#include "server/image_handler.h"
#include "server/routes.h"
#include "server/thread_counts.h"
#include "util/open_file_limit.h"
#include "util/stack_trace.h"
#include "util/standard_error.h"
#include "util/usable_cpus.h"
#include "util/worker_pool.h"

namespace {

// A start that failed where an operator needs the trace: the message as a
// log entry, then once more above the stack, and exit status 2.
[[noreturn]] void ExitWithTrace(const std::string& message) {
  logging::Print(message);
  logging::WriteUnprefixed(message + "\n\n" + util::CurrentStackTrace());
  std::fflush(nullptr);
  std::_Exit(2);
}

}  // namespace

int main() {
  // Each client and database connection costs a descriptor; allow as many
  // as the system lets this process have.
  const std::uint64_t open_files = util::RaiseOpenFileLimit();

  // An invalid schema is a defect of the program: it stops here, before
  // anything else starts.
  if (auto schema = graph::generated::ParsedSchema(); !schema.ok()) {
    util::WriteToStandardError(schema.error().message + "\n");
    return 1;
  }

  // Nothing can be read without settings; stop before touching anything.
  if (auto loaded = config::Load(); !loaded.ok()) {
    // A refused watch stops it silently.
    if (loaded.error().kind == config::LoadFailure::Kind::kNoWatch) return 1;
    logging::Fatal(loaded.error().message);
  }

  const std::string port = server::SettlePort(std::getenv("PORT"));

  http::Router router;

  if (auto opened = database::InitDB(); !opened.ok()) {
    ExitWithTrace(opened.error().message);
  }
  // Operations that reach the database run on fibers of the I/O threads,
  // which wait for statements without holding a thread; those prepared on a
  // worker, and the disk work of the fibers (the key file), run on threads
  // of their own, one for each connection the pool may open, so that
  // statements still wait side by side. Photos are written on a pool of
  // their own, sized to the CPUs (transabsensi/photo_writer.h). Parsing and
  // everything else that never waits on the database runs on `workers`,
  // which a slow or stalled database cannot occupy.
  util::WorkerPool workers;
  util::WorkerPool database_workers(
      static_cast<size_t>(database::Handle().limits().max_open));

  const http::Cors cors(server::CorsSettings());

  const http::Handler handler =
      http::Chain(server::MiddlewareChain(cors), router.AsHandler());

  const graph::resolver::Resolver resolver;
  graph::generated::Config executable_config;
  executable_config.Resolvers = &resolver;
  auto executable =
      graph::generated::NewExecutableSchema(std::move(executable_config));
  if (!executable.ok()) logging::Fatal(executable.error().message);
  server::GraphQLServer graphql_server((*executable)->bound_schema(), workers,
                                       database_workers);

  // Picture files are opened and read on a pool of their own, so that they
  // never wait behind database work.
  const unsigned disk_threads = std::max(4u, util::UsableCpus());
  util::WorkerPool disk_workers(disk_threads);

  server::RegisterRoutes(
      router, {.image = server::ImageHandler(*config::Data(), disk_workers),
               .explorer = server::ExplorerPage("GraphQL playground", "/query"),
               .graphql = graphql_server.HttpHandler()});

  logging::Printf("connect to http://localhost:%s/ for GraphQL playground",
                  port);

  http::ServerOptions options;
  options.log = [](std::string_view line) { logging::Print(line); };
  options.threads = server::IoThreadCount(util::UsableCpus(),
                                          std::thread::hardware_concurrency());
  for (const std::string& complaint :
       server::ApplyHttpSettings(*config::Data(), options)) {
    logging::Print(complaint);
  }
  // Clients never take what the pool's connections, the photos being
  // written (one file each, at most 32 at once, fewer than the pool's
  // connections), the pictures being opened and the threads' own
  // descriptors need.
  const auto max_open =
      static_cast<std::uint64_t>(database::Handle().limits().max_open);
  options.descriptor_reserve =
      util::DescriptorReserve(open_files, 2 * max_open + disk_threads + 64);
  http::Server http_server(handler, std::move(options));
  if (auto status = http_server.Listen(":" + port); !status.ok()) {
    logging::Fatal(status.error().message);
  }
  http_server.Serve();
  logging::Fatal("http: server stopped serving");
}
