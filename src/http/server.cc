#include "http/server.h"

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/resource.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "http/session.h"
#include "util/allocator.h"
#include "util/fiber.h"
#include "util/usable_cpus.h"

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One io_context per I/O thread, each run by its own thread: a connection
// stays on the context that it was accepted for (round robin), so its work
// needs no strand and the threads do not contend for one scheduler. The
// first context also runs the acceptor.
struct Server::State {
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  explicit State(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      // A context sets up its reactor (epoll, eventfd and timer
      // descriptors) when the first I/O object needs it. Left to the first
      // connection, that would fail, and end the thread, just when
      // descriptors have run out; a timer makes it happen now.
      asio::steady_timer primer(*contexts.back());
    }
    acceptor.emplace(*contexts.front());
    retry_timer.emplace(*contexts.front());
  }

  ~State() {
    // The acceptor and timer go before the context they belong to.
    retry_timer.reset();
    acceptor.reset();
  }

  void Accept() {
    asio::io_context& target = *contexts[next_context];
    next_context = (next_context + 1) % contexts.size();
    acceptor->async_accept(
        target, [this](boost::system::error_code ec, tcp::socket socket) {
          OnAccept(ec, std::move(socket));
        });
  }

  void OnAccept(boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) return OnAcceptError(ec);
    if (!Admit(std::move(socket))) return;
    // The connections that queued meanwhile are taken at once, so that the
    // reactor's records for their descriptors, allocated here, lie together
    // rather than each between the memory of other connections, which they
    // would keep from going back to the system once freed.
    for (int i = 1; i < kAcceptBatch; ++i) {
      tcp::socket next(*contexts[next_context]);
      acceptor->accept(next, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        break;
      }
      if (ec) return OnAcceptError(ec);
      next_context = (next_context + 1) % contexts.size();
      if (!Admit(std::move(next))) return;
    }
    Accept();
  }

  // Hands `socket` to a session on its own thread; false when it was
  // closed for taking a descriptor of the reserve, and accepting waits.
  bool Admit(tcp::socket socket) {
    boost::system::error_code ec;
    // Descriptors are numbered lowest free first: one numbered into the
    // reserve means that all below it are taken.
    if (static_cast<std::uint64_t>(socket.native_handle()) >=
        client_descriptors) {
      socket.close(ec);
      Retry("only the descriptors kept for the database and files are left");
      return false;
    }
    if (failed_accepts > 0) {
      Log(fmt::format("http: accepting again after {} failed attempts",
                      failed_accepts));
      failed_accepts = 0;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // The session is made on its own thread, from that thread's heap, not
    // among those records.
    asio::post(socket.get_executor(), [settings = settings,
                                       socket = std::move(socket)]() mutable {
      std::make_shared<Session>(std::move(socket), settings)->Start();
    });
    return true;
  }

  // The listener itself is fine after a failed accept. Out of descriptors
  // or memory, the connection stays queued in the kernel and retrying at
  // once would only spin: wait a little, so that closing connections can
  // free some. A connection that died in the queue costs nothing to skip.
  void OnAcceptError(boost::system::error_code ec) {
    if (ec == asio::error::connection_aborted || ec.value() == EPROTO) {
      return Accept();
    }
    Retry(ec.message());
  }

  void Retry(std::string_view why) {
    // One line for a run of failures, not one per attempt.
    if (failed_accepts++ == 0) {
      Log(fmt::format("http: accept error: {}; retrying", why));
    }
    retry_timer->expires_after(kAcceptBackoff);
    retry_timer->async_wait([this](boost::system::error_code wait_ec) {
      if (!wait_ec) Accept();
    });
  }

  void Log(std::string_view line) const {
    if (settings->options.log) settings->options.log(line);
  }

  // Runs one context until the server stops. A handler that throws would
  // end the thread and, unhandled, the process: it is logged and the
  // context goes on with its other connections.
  void Run(asio::io_context& context) {
    // Handlers may park fibers on this context (util/fiber.h).
    util::fiber::ThreadContext fibers(context);
    // A thread that went quiet after a burst would keep what it freed
    // cached for itself (util/allocator.h).
    asio::steady_timer release_timer(context);
    ReleaseThreadCacheEvery(release_timer, kReleaseInterval);
    for (;;) {
      try {
        context.run();
        return;
      } catch (const std::exception& e) {
        Log(fmt::format("http: fault in the I/O loop: {}", e.what()));
      } catch (...) {
        Log("http: fault in the I/O loop");
      }
    }
  }

  static void ReleaseThreadCacheEvery(asio::steady_timer& timer,
                                      std::chrono::milliseconds interval) {
    timer.expires_after(interval);
    timer.async_wait([&timer, interval](boost::system::error_code ec) {
      if (ec) return;
      util::ReleaseThreadCache();
      ReleaseThreadCacheEvery(timer, interval);
    });
  }

  static constexpr std::chrono::milliseconds kAcceptBackoff{50};
  static constexpr std::chrono::milliseconds kReleaseInterval{1000};
  // Connections taken at most in one go.
  static constexpr int kAcceptBatch = 64;

  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<WorkGuard> guards;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retry_timer;
  std::size_t next_context = 0;
  std::uint64_t failed_accepts = 0;
  // Client connections get descriptors numbered below this.
  std::uint64_t client_descriptors = UINT64_MAX;
  std::shared_ptr<const SessionSettings> settings;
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

Server::Server(Handler handler, ServerOptions options) {
  unsigned threads = options.threads;
  if (threads == 0) threads = util::UsableCpus();
  state_ = std::make_unique<State>(threads);
  auto budget =
      std::make_unique<BodyBudget>(options.body_memory, options.large_body);
  state_->settings = std::make_shared<const SessionSettings>(SessionSettings{
      std::move(handler), std::move(options), std::move(budget)});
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

  auto& acceptor = *state_->acceptor;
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
  // Connections are also taken without waiting, in batches.
  acceptor.non_blocking(true, ec);
  const std::uint64_t reserve = state_->settings->options.descriptor_reserve;
  rlimit limit{};
  if (reserve > 0 && getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    const auto soft = static_cast<std::uint64_t>(limit.rlim_cur);
    state_->client_descriptors = soft > reserve ? soft - reserve : 0;
  }
  return util::OkStatus();
}

std::uint16_t Server::port() const {
  boost::system::error_code ec;
  auto endpoint = state_->acceptor->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Server::Serve() {
  auto& contexts = state_->contexts;
  // The other contexts have nothing to do until connections arrive.
  state_->guards.clear();
  for (std::size_t i = 1; i < contexts.size(); ++i) {
    state_->guards.emplace_back(contexts[i]->get_executor());
  }
  state_->Accept();
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < contexts.size(); ++i) {
    others.emplace_back([state = state_.get(), context = contexts[i].get()] {
      state->Run(*context);
    });
  }
  state_->Run(*contexts.front());
  for (auto& thread : others) thread.join();
}

void Server::Stop() {
  for (auto& context : state_->contexts) context->stop();
}

}  // namespace http
