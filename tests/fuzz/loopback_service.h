// The service's HTTP front, started once per fuzz process on a loopback
// port: the session and its reader, request authentication, the
// cross-origin stage and the router with the service's three routes. The
// picture route serves a small folder of its own, the explorer page is the
// real one, and "/query" is the real GraphQL server (every transport,
// WebSocket included) over resolvers that answer from fixed bytes
// (input_resolvers.h), so that no database is needed.
//
// Thread safety: started on first use and never stopped (the fuzzer ends
// the process); connect from any thread.
#ifndef ABSENSI_TESTS_FUZZ_LOOPBACK_SERVICE_H_
#define ABSENSI_TESTS_FUZZ_LOOPBACK_SERVICE_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "check.h"
#include "config/config.h"
#include "graph/generated/executable_schema.h"
#include "http/cors.h"
#include "http/router.h"
#include "http/server.h"
#include "input_resolvers.h"
#include "scratch_folder.h"
#include "server/explorer_page.h"
#include "server/graphql/graphql_server.h"
#include "server/image_handler.h"
#include "server/routes.h"
#include "util/worker_pool.h"

namespace fuzz {

class LoopbackService {
 public:
  static LoopbackService& Get() {
    static LoopbackService* service = new LoopbackService;
    return *service;
  }

  std::uint16_t port() const { return server_->port(); }

  // A blocking TCP connection to the service, waiting at most `timeout_s`
  // seconds for each read, so that a server that never answers nor closes
  // fails the input instead of holding the fuzzer. Only for inputs that
  // read to the end: closing it resets the connection.
  int Connect(int timeout_s) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(fd >= 0, std::strerror(errno));
    const timeval timeout{timeout_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Closed with a reset, once the input has run: a normal close would
    // leave each of the fuzzer's many connections in TIME_WAIT for a
    // minute, until the machine's ephemeral ports ran out.
    const linger reset{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ports left in TIME_WAIT by other programs on this machine may run
    // short for a moment; that is no finding.
    for (int attempt = 0;; ++attempt) {
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == 0) {
        return fd;
      }
      // libFuzzer's timer signal cuts short a connect that waits for its
      // handshake (on a busy machine even loopback's may); the handshake
      // goes on without it.
      if (errno == EINTR) return AwaitConnected(fd);
      Check(errno == EADDRNOTAVAIL && attempt < 40, std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  static int AwaitConnected(int fd) {
    pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
    while (::poll(&writable, 1, /*timeout=*/-1) < 0) {
      Check(errno == EINTR, std::strerror(errno));
    }
    int error = 0;
    socklen_t size = sizeof error;
    Check(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0,
          std::strerror(errno));
    Check(error == 0, std::strerror(error));
    return fd;
  }

  LoopbackService() {
    const std::string name = ScratchFolder("loopback-fuzz").string();
    std::filesystem::create_directories(name + "/clockin/202401");
    std::ofstream(name + "/clockin/202401/a.jpg") << "\xFF\xD8\xFF\xE0picture";
    std::ofstream(name + "/placeholder.png") << "\x89PNG\r\n\x1a\n";
    auto reader = config::Reader::FromYaml("clockInFolder: \"" + name +
                                           "/clockin/\"\nnotFoundImage: \"" +
                                           name + "/placeholder.png\"\n");
    Check(reader.ok());
    settings_ = std::move(*reader);

    graph::generated::Config config;
    config.Resolvers = &resolvers_;
    auto executable = graph::generated::NewExecutableSchema(std::move(config));
    Check(executable.ok());
    executable_ = std::move(*executable);
    graphql_ = std::make_unique<server::GraphQLServer>(
        executable_->bound_schema(), workers_, database_workers_);

    server::RegisterRoutes(
        router_,
        {.image = server::ImageHandler(*settings_, disk_workers_),
         .explorer = server::ExplorerPage("GraphQL playground", "/query"),
         .graphql = graphql_->HttpHandler()});
    http::ServerOptions options;
    options.threads = 2;
    server_ = std::make_unique<http::Server>(
        http::Chain(server::MiddlewareChain(cors_), router_.AsHandler()),
        std::move(options));
    Check(server_->Listen("127.0.0.1:0").ok());
    std::thread([this] { server_->Serve(); }).detach();
  }

  std::unique_ptr<config::Reader> settings_;
  util::WorkerPool workers_{2};
  util::WorkerPool database_workers_{2};
  util::WorkerPool disk_workers_{2};
  InputResolvers resolvers_{"fixed answers of the loopback service"};
  std::unique_ptr<graph::generated::ExecutableSchema> executable_;
  std::unique_ptr<server::GraphQLServer> graphql_;
  const http::Cors cors_{server::CorsSettings()};
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace fuzz

#endif  // ABSENSI_TESTS_FUZZ_LOOPBACK_SERVICE_H_
