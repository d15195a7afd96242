// The process entry: brings the service up in a fixed order and serves HTTP
// until listening fails.
#include <cstdlib>
#include <string>

#include "config/config.h"
#include "database/database.h"
#include "http/cors.h"
#include "http/router.h"
#include "http/server.h"
#include "log/logger.h"
#include "server/routes.h"

int main() {
  config::Load();
  if (config::Data() == nullptr) {
    // Nothing can be read without settings; stop before touching anything.
    std::string why = config::LoadError();
    if (why.empty())
      why = "no usable settings file \"config\" in the working directory";
    logging::Fatal(why);
  }

  const std::string port = server::SettlePort(std::getenv("PORT"));

  http::Router router;

  database::InitDB();

  const http::Cors cors(server::CorsSettings());

  const http::Handler handler =
      http::Chain(server::MiddlewareChain(cors), router.AsHandler());

  // The GraphQL server is built here, before the routes that use it.

  server::RegisterRoutes(router);

  logging::Printf("connect to http://localhost:%s/ for GraphQL playground",
                  port);

  http::ServerOptions options;
  options.log = [](std::string_view line) { logging::Print(line); };
  http::Server http_server(handler, std::move(options));
  if (auto status = http_server.Listen(":" + port); !status.ok()) {
    logging::Fatal(status.error().message);
  }
  http_server.Serve();
  logging::Fatal("http: server stopped serving");
}
