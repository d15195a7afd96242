// link: absensi_server
//
// libFuzzer target for what a client sends over one connection: the input
// is written as it is to the service's HTTP front on a loopback port
// (loopback_service.h), pipelined requests and all, the sending side is
// shut, and everything the server writes is read until it closes. What
// must hold:
// - the server closes the connection within seconds of the input's end;
// - what it wrote is a sequence of well-formed HTTP/1.1 responses
//   (interim 100s aside, and nothing parsed after a 101);
// - there is at most one answer for each request that the same parser,
//   reading the input on its own, finds (a malformed one included, which is
//   answered 400 or 431 and ends the connection);
// - an answer that does not keep the connection alive is the last one, and
//   one that does is followed by the next request's answer whenever the
//   input held that request whole.
//
//   tests/fuzz/run http_fuzz
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "loopback_service.h"

namespace {

namespace beast_http = boost::beast::http;

// A request as the server's own parser finds it in the input.
struct SeenRequest {
  bool head = false;
  // Read whole and asking to keep the connection: its answer must come
  // and the next request be read.
  bool keeps_alive = false;
  // A header that breaks the syntax before it ends: refused with 400, or,
  // when the input ends before the header does, maybe only closed (the
  // server's parser scans a header that arrives in parts for its end first,
  // so it may meet the end of the input before the fault).
  bool may_go_unanswered = false;
};

// Reads the input's requests the way the session does (same parser, same
// header limit), up to the one after which the server stops reading.
std::vector<SeenRequest> RequestsIn(std::string_view input) {
  std::vector<SeenRequest> requests;
  while (!input.empty()) {
    const std::string_view rest = input;
    beast_http::request_parser<beast_http::string_body> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(32 << 20);
    parser.eager(true);
    boost::beast::error_code ec;
    try {
      while (!parser.is_done()) {
        const size_t used =
            parser.put(boost::asio::buffer(input.data(), input.size()), ec);
        input.remove_prefix(used);
        if (ec != beast_http::error::need_more) break;
        if (used == 0) break;  // needs more than the input holds
        ec = {};
      }
    } catch (const std::length_error&) {
      // A field too long for the parser to hold: refused, then the end.
      requests.push_back({});
      break;
    }
    const bool head = parser.is_header_done() &&
                      parser.get().method() == beast_http::verb::head;
    if (ec && ec != beast_http::error::need_more) {
      // Refused, or a body that broke a rule: one answer, then the end.
      requests.push_back({head, false,
                          !parser.is_header_done() &&
                              rest.find("\r\n\r\n") == std::string_view::npos});
      break;
    }
    // The input ends inside a header: no request, nothing to answer.
    if (!parser.is_header_done()) break;
    if (!parser.is_done()) {
      // Cut short in its body: answered, and the end of the connection.
      requests.push_back({head});
      break;
    }
    // An upgrade that is refused is answered like any request; one that is
    // accepted is answered 101, after which the checks stop.
    requests.push_back({head, parser.get().keep_alive()});
    if (!requests.back().keeps_alive) break;
  }
  return requests;
}

// Writes the whole input, shuts the sending side and reads to the end.
std::string Exchange(std::string_view input) {
  const int fd = fuzz::LoopbackService::Get().Connect(/*timeout_s=*/10);
  size_t sent = 0;
  while (sent < input.size()) {
    const ssize_t n =
        ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server closed early; read what it said
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string output;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ECONNRESET) break;
    Check(n >= 0, "the connection was neither answered to its end nor closed");
    if (n == 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<SeenRequest> requests = RequestsIn(input);
  const std::string output = Exchange(input);

  std::string_view rest = output;
  size_t answers = 0;
  bool last_keeps_alive = false;
  while (!rest.empty()) {
    Check(answers < requests.size(), output);
    beast_http::response_parser<beast_http::string_body> parser;
    // No bound of the parser's own: a preflight's answer lists the header
    // names that the request asked for, and may be longer than its request.
    parser.header_limit(std::numeric_limits<std::uint32_t>::max());
    parser.body_limit(boost::none);
    parser.eager(true);
    if (requests[answers].head) parser.skip(true);
    boost::beast::error_code ec;
    while (!rest.empty() && !parser.is_done()) {
      const size_t used =
          parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
      rest.remove_prefix(used);
      if (ec && ec != beast_http::error::need_more) break;
      ec = {};
    }
    Check(!ec && parser.is_done(), output);
    const auto& response = parser.get();
    const unsigned status = response.result_int();
    Check(status >= 100 && status <= 599, output);
    if (status == 101) return 0;  // what follows is WebSocket
    if (status / 100 == 1) continue;
    ++answers;
    last_keeps_alive = response.keep_alive();
    if (!last_keeps_alive) Check(rest.empty(), output);
  }
  // The server closed without answering a request it had, after an answer
  // that kept the connection open, or before any answer.
  Check(
      answers == requests.size() || (answers > 0 && !last_keeps_alive) ||
          (answers + 1 == requests.size() && requests.back().may_go_unanswered),
      "request " + std::to_string(answers + 1) + " got no answer: " + output);
  return 0;
}
