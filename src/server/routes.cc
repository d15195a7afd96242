#include "server/routes.h"

#include "auth/middleware.h"

namespace server {

std::string SettlePort(const char* port_env) {
  if (port_env == nullptr || *port_env == '\0') return "8080";
  return port_env;
}

http::CorsOptions CorsSettings() {
  http::CorsOptions options;
  options.allowed_methods = {"GET", "POST", "HEAD"};
  options.allow_credentials = true;
  return options;
}

std::vector<http::Middleware> MiddlewareChain(const http::Cors& cors) {
  return {auth::Middleware(), cors.AsMiddleware()};
}

void RegisterRoutes(http::Router& router, const RouteHandlers& handlers) {
  // In this order, once their handlers exist:
  //   GET "/img/{typeAbsensi}/{subfolder}/{imgname}"  attendance pictures
  //   all methods "/"                                  explorer page
  //   all methods "/query"                             GraphQL
  if (handlers.image) {
    router.Handle({"GET"}, "/img/{typeAbsensi}/{subfolder}/{imgname}",
                  handlers.image);
  }
  if (handlers.explorer) router.Handle("/", handlers.explorer);
  if (handlers.graphql) router.Handle("/query", handlers.graphql);
}

}  // namespace server
