#include "http/server.h"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include "http/session.h"

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Server::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry_timer{io};
  std::shared_ptr<const SessionSettings> settings;
  unsigned threads = 1;

  void Accept() {
    acceptor.async_accept(
        asio::make_strand(io),
        [this](boost::system::error_code ec, tcp::socket socket) {
          OnAccept(ec, std::move(socket));
        });
  }

  void OnAccept(boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a connection that died in the queue: the
      // listener itself is fine, so try again shortly.
      if (settings->options.log) {
        settings->options.log(
            fmt::format("http: accept error: {}; retrying", ec.message()));
      }
      retry_timer.expires_after(std::chrono::milliseconds(50));
      retry_timer.async_wait([this](boost::system::error_code wait_ec) {
        if (!wait_ec) Accept();
      });
      return;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Session>(std::move(socket), settings)->Start();
    Accept();
  }
};

namespace {

// The port of "PORT" (a number or a service name).
util::Result<std::uint16_t> ResolvePort(std::string_view port,
                                        std::string_view address) {
  unsigned value = 0;
  auto [end, err] =
      std::from_chars(port.data(), port.data() + port.size(), value);
  if (!port.empty() && err == std::errc() && end == port.data() + port.size()) {
    if (value > 65535) {
      return util::MakeError(
          fmt::format("listen tcp {}: invalid port", address));
    }
    return static_cast<std::uint16_t>(value);
  }
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(tcp::v4(), "", std::string(port),
                                  tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    return util::MakeError(fmt::format("listen tcp {}: unknown port", address));
  }
  return results.begin()->endpoint().port();
}

}  // namespace

Server::Server(Handler handler, ServerOptions options)
    : state_(std::make_unique<State>()) {
  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  state_->threads = threads;
  state_->settings = std::make_shared<const SessionSettings>(
      SessionSettings{std::move(handler), std::move(options)});
}

Server::~Server() { Stop(); }

util::Status Server::Listen(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return util::MakeError(
        fmt::format("listen tcp {}: missing port in address", address));
  }
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto port = ResolvePort(address.substr(colon + 1), address);
  if (!port.ok()) return port.error();

  boost::system::error_code ec;
  tcp::endpoint endpoint;
  bool dual_stack = false;
  if (host.empty()) {
    endpoint = tcp::endpoint(asio::ip::address_v6::any(), *port);
    dual_stack = true;
  } else {
    auto ip = asio::ip::make_address(std::string(host), ec);
    if (ec) {
      return util::MakeError(
          fmt::format("listen tcp {}: invalid address {}", address, host));
    }
    endpoint = tcp::endpoint(ip, *port);
  }

  auto& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec && dual_stack) {
    // A host without IPv6 still serves IPv4.
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), *port);
    dual_stack = false;
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec)
    return util::MakeError(
        fmt::format("listen tcp {}: socket: {}", address, ec.message()));
  if (dual_stack) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) {
    acceptor.close();
    return util::MakeError(
        fmt::format("listen tcp {}: bind: {}", address, ec.message()));
  }
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.close();
    return util::MakeError(
        fmt::format("listen tcp {}: listen: {}", address, ec.message()));
  }
  return util::OkStatus();
}

std::uint16_t Server::port() const {
  boost::system::error_code ec;
  auto endpoint = state_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Server::Serve() {
  state_->io.restart();
  state_->Accept();
  std::vector<std::thread> others;
  for (unsigned i = 1; i < state_->threads; ++i) {
    others.emplace_back([this] { state_->io.run(); });
  }
  state_->io.run();
  for (auto& thread : others) thread.join();
}

void Server::Stop() { state_->io.stop(); }

}  // namespace http
