// The server over real sockets: sessions, keep-alive, asynchronous answers,
// body limits, faults, connection take-over, and files streamed from the
// disk.
#include "http/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "http/file_server.h"
#include "http/router.h"
#include "util/worker_pool.h"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;

// A client connection that writes raw bytes and reads parsed answers.
class Client {
 public:
  // `receive_buffer`, when not 0, caps the socket's receive buffer, so that
  // a client that reads slowly holds the server's writes back soon.
  explicit Client(tcp::endpoint endpoint, int receive_buffer = 0)
      : socket_(io_) {
    socket_.open(endpoint.protocol());
    if (receive_buffer > 0) {
      socket_.set_option(
          asio::socket_base::receive_buffer_size(receive_buffer));
    }
    socket_.connect(endpoint);
    // A server that never answers fails the read instead of hanging the
    // whole suite.
    const timeval limit{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit,
                 sizeof limit);
  }

  void Write(std::string_view bytes) {
    asio::write(socket_, asio::buffer(bytes));
  }

  // Stops sending, as a client does that has nothing more to send.
  void ShutdownSend() { socket_.shutdown(tcp::socket::shutdown_send); }

  // The next answer; `head` for an answer to HEAD (no body follows).
  Response Read(bool head = false) {
    beast_http::response_parser<beast_http::string_body> parser;
    parser.skip(head);
    beast_http::read(socket_, buffer_, parser);
    return parser.release();
  }

  // True when the server closed the connection without sending more.
  bool ClosedByServer() {
    char byte;
    boost::system::error_code ec;
    if (buffer_.size() > 0) return false;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  // Writes `bytes` one by one, `gap` apart, from a thread of its own, until
  // all are sent, the connection fails or `stop` is set.
  std::thread Dribble(std::string bytes, std::chrono::milliseconds gap,
                      const std::atomic<bool>& stop) {
    return std::thread([fd = socket_.native_handle(), bytes, gap, &stop] {
      for (char byte : bytes) {
        if (stop || ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(gap);
      }
    });
  }

  // Bytes that have arrived and not been read.
  std::size_t Available() { return buffer_.size() + socket_.available(); }

  // Reads whatever has arrived, at most `limit` bytes; 0 at the end.
  std::size_t ReadSome(std::size_t limit) {
    std::string chunk(limit, '\0');
    boost::system::error_code ec;
    return socket_.read_some(asio::buffer(chunk), ec);
  }

  // Every byte until the server closes.
  std::string ReadAll() {
    std::string out(static_cast<const char*>(buffer_.data().data()),
                    buffer_.size());
    char chunk[4096];
    boost::system::error_code ec;
    while (true) {
      std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
      if (ec) break;
      out.append(chunk, n);
    }
    return out;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

Handler Answer(std::string body,
               beast_http::status status = beast_http::status::ok) {
  return [body, status](const RequestPtr&, Responder responder) {
    responder.Send(MakeResponse(status, body));
  };
}

class ServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {}) {
    options.threads = 2;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(line);
    };
    server_ = std::make_unique<Server>(router_.AsHandler(), std::move(options));
    auto status = server_->Listen("127.0.0.1:0");
    ASSERT_TRUE(status.ok()) << status.error().message;
    serving_ = std::thread([this] { server_->Serve(); });
  }

  void TearDown() override {
    if (server_) server_->Stop();
    if (serving_.joinable()) serving_.join();
  }

  tcp::endpoint endpoint() const {
    return {asio::ip::make_address("127.0.0.1"), server_->port()};
  }

  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  Router router_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(ServerTest, KeepsTheConnectionAndSettlesEveryAnswer) {
  router_.Handle("/text", Answer("hello"));
  router_.Handle("/empty", Answer("", beast_http::status::no_content));
  router_.Handle("/typed", [](const RequestPtr&, Responder responder) {
    Response response = MakeResponse(beast_http::status::ok, "{}");
    response.set(beast_http::field::content_type, "application/json");
    responder.Send(std::move(response));
  });
  Start();
  Client client(endpoint());

  client.Write("GET /text HTTP/1.1\r\nHost: x\r\n\r\n");
  Response text = client.Read();
  EXPECT_EQ(text.body(), "hello");
  EXPECT_EQ(text[beast_http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(text[beast_http::field::content_length], "5");
  EXPECT_FALSE(text[beast_http::field::date].empty());

  // HEAD: the length of the body it would get, and no body, so that the
  // next answer on the connection still parses.
  client.Write("HEAD /text HTTP/1.1\r\nHost: x\r\n\r\n");
  Response head = client.Read(/*head=*/true);
  EXPECT_EQ(head[beast_http::field::content_length], "5");

  // Two requests in one write are answered in order.
  client.Write(
      "GET /typed HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /empty HTTP/1.1\r\nHost: x\r\n\r\n");
  Response typed = client.Read();
  EXPECT_EQ(typed[beast_http::field::content_type], "application/json");
  Response empty = client.Read();
  EXPECT_EQ(empty.result_int(), 204);
  EXPECT_EQ(empty.find(beast_http::field::content_length), empty.end());
  EXPECT_EQ(empty.find(beast_http::field::content_type), empty.end());

  // "Connection: close" is honoured after the answer.
  client.Write("GET /text HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(client.Read().body(), "hello");
  EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(ServerTest, LargeBodiesArriveWholeAndLeaveTheNextRequestIntact) {
  router_.Handle("/echo", [](const RequestPtr& request, Responder responder) {
    responder.Send(
        MakeResponse(beast_http::status::ok, request->message.body()));
  });
  Start();
  Client client(endpoint());
  auto post = [](const std::string& body) {
    return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // Bodies larger than the read buffer, one with the next request in the
  // same write, then small ones on the connection that read them.
  std::string large(200 * 1024, 'a');
  for (size_t i = 0; i < large.size(); i += 7) large[i] = 'b' + i % 20;
  const std::string medium(40 * 1024, 'm');
  client.Write(post(large) + post("small"));
  EXPECT_EQ(client.Read().body(), large);
  EXPECT_EQ(client.Read().body(), "small");
  client.Write(post(medium));
  EXPECT_EQ(client.Read().body(), medium);
  client.Write(post("tail"));
  EXPECT_EQ(client.Read().body(), "tail");
}

TEST_F(ServerTest, BodyForbiddenStatusesDropTheBody) {
  router_.Handle("/204", Answer("dropped", beast_http::status::no_content));
  router_.Handle("/304", Answer("dropped", beast_http::status::not_modified));
  Start();
  Client client(endpoint());
  client.Write(
      "GET /204 HTTP/1.1\r\nHost: x\r\n\r\nGET /304 HTTP/1.1\r\nHost: "
      "x\r\n\r\n");
  EXPECT_EQ(client.Read().result_int(), 204);
  Response not_modified = client.Read();
  EXPECT_EQ(not_modified.result_int(), 304);
  EXPECT_EQ(not_modified.body(), "");
}

TEST_F(ServerTest, AnswersFromAnotherThread) {
  // The answer is handed to the connection's thread, which writes it: at
  // once, or as the client takes an answer larger than the socket's
  // buffers, the header alone for HEAD, before the close for a closing one.
  // The body "big" asks for 4 MiB.
  // Each answering thread holds its connection until its Send returns, and
  // the server must outlive that: the test waits for all of them.
  auto answering = std::make_shared<std::atomic<int>>(0);
  router_.Handle("/later",
                 [answering](const RequestPtr& request, Responder responder) {
                   answering->fetch_add(1);
                   std::thread([request, responder = std::move(responder),
                                answering]() mutable {
                     // Most often after the handler has returned, as a worker
                     // answers.
                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                     std::string body = request->message.body();
                     if (body == "big") body.assign(4 << 20, 'x');
                     responder.Send(MakeResponse(beast_http::status::ok, body));
                     answering->fetch_sub(1);
                   }).detach();
                 });
  Start();
  Client client(endpoint());
  auto post = [](const std::string& body, const std::string& extra = "") {
    return "POST /later HTTP/1.1\r\nHost: x\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  for (std::string body : {"first", "second"}) {
    client.Write(post(body));
    EXPECT_EQ(client.Read().body(), body);
  }

  client.Write(post("big"));
  // The client reads late, so the server's send fills the socket first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(client.Read().body(), std::string(4 << 20, 'x'));

  client.Write("HEAD /later HTTP/1.1\r\nHost: x\r\n\r\n");
  Response head = client.Read(/*head=*/true);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head.body(), "");

  // Two requests in one write: the second waits in the buffer meanwhile.
  client.Write(post("one") + post("two"));
  EXPECT_EQ(client.Read().body(), "one");
  EXPECT_EQ(client.Read().body(), "two");

  client.Write(post("last", "Connection: close\r\n"));
  EXPECT_EQ(client.Read().body(), "last");
  EXPECT_TRUE(client.ClosedByServer());
  while (answering->load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(ServerTest, OversizedBodyReachesTheHandlerWithItsError) {
  router_.Handle("/upload", [](const RequestPtr& request, Responder responder) {
    std::string verdict = request->body_error == beast_http::error::body_limit
                              ? "too large"
                              : "ok";
    responder.Send(MakeResponse(beast_http::status::ok,
                                verdict + ":" + request->message.body()));
  });
  ServerOptions options;
  options.body_limit = 8;
  Start(options);

  struct Case {
    std::string name, request, answer;
  };
  const Case cases[] = {
      {"WithinLimit", "Content-Length: 8\r\n\r\n12345678", "ok:12345678"},
      {"DeclaredLengthOverLimit", "Content-Length: 9\r\n\r\n123456789",
       "too large:"},
      {"ChunksOverLimit",
       "Transfer-Encoding: "
       "chunked\r\n\r\n5\r\n12345\r\n5\r\n67890\r\n0\r\n\r\n",
       "too large:12345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(endpoint());
    client.Write("POST /upload HTTP/1.1\r\nHost: x\r\n" + c.request);
    EXPECT_EQ(client.Read().body(), c.answer);
    // The unread rest of an oversized body makes the connection unusable.
    if (c.answer != "ok:12345678") {
      EXPECT_TRUE(client.ClosedByServer());
    }
  }
}

TEST_F(ServerTest, BodyCutShortIsStillAnsweredThenClosed) {
  router_.Handle("/upload", [](const RequestPtr& request, Responder responder) {
    responder.Send(MakeResponse(
        beast_http::status::ok,
        request->body_error.message() + ":" + request->message.body()));
  });
  Start();
  for (std::string request :
       {"Content-Length: 10\r\n\r\n123", "Content-Length: 10\r\n\r\n",
        "Transfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n5\r\n67"}) {
    SCOPED_TRACE(request);
    Client client(endpoint());
    client.Write("POST /upload HTTP/1.1\r\nHost: x\r\n" + request);
    client.ShutdownSend();
    Response answer = client.Read();
    EXPECT_EQ(answer.body().substr(0, answer.body().find(':')),
              "partial message");
    EXPECT_FALSE(answer.keep_alive());
    EXPECT_TRUE(client.ClosedByServer());
  }
}

TEST_F(ServerTest, TrailerFieldTooLongToHoldIsABodyError) {
  router_.Handle("/upload", [](const RequestPtr& request, Responder responder) {
    responder.Send(MakeResponse(
        beast_http::status::ok,
        request->body_error.message() + ":" + request->message.body()));
  });
  Start();
  Client client(endpoint());
  client.Write(
      "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
      "chunked\r\n\r\n5\r\nhello\r\n0\r\nX: " +
      std::string(70000, 'a') + "\r\n\r\n");
  Response answer = client.Read();
  EXPECT_EQ(answer.body(), "header limit exceeded:hello");
  EXPECT_TRUE(client.ClosedByServer());
  EXPECT_TRUE(log().empty());
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimAnswer) {
  router_.Handle("/echo", [](const RequestPtr& request, Responder responder) {
    responder.Send(
        MakeResponse(beast_http::status::ok, request->message.body()));
  });
  Start();
  Client client(endpoint());
  client.Write(
      "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: "
      "100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(client.Read().result_int(), 100);
  client.Write("ping");
  EXPECT_EQ(client.Read().body(), "ping");
}

TEST_F(ServerTest, FaultInAHandlerClosesOnlyItsConnection) {
  router_.Handle("/throw", [](const RequestPtr&, Responder) -> void {
    throw std::runtime_error("boom\nsecond line");
  });
  router_.Handle("/drop", [](const RequestPtr&, Responder) {});
  router_.Handle("/text", Answer("still here"));
  Start();

  for (std::string path : {"/throw", "/drop"}) {
    SCOPED_TRACE(path);
    Client client(endpoint());
    client.Write("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.ReadAll(), "");
  }
  Client client(endpoint());
  client.Write("GET /text HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.Read().body(), "still here");

  auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("boom"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

TEST_F(ServerTest, UnreadableRequestsAreRefusedAndClosed) {
  ServerOptions options;
  options.header_limit = 512;
  Start(options);
  struct Case {
    std::string name, request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"Garbage", "NOT HTTP\r\n\r\n", 400, "400 Bad Request"},
      {"BadTarget", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "400 Bad Request"},
      {"HeaderTooLarge",
       "GET / HTTP/1.1\r\nX: " + std::string(1000, 'a') + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(endpoint());
    client.Write(c.request);
    Response response = client.Read();
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_EQ(response.body(), c.body);
    EXPECT_FALSE(response.keep_alive());
    EXPECT_TRUE(client.ClosedByServer());
  }
}

// A HEAD whose target cannot be read is refused as a HEAD: the header
// alone, its length that of the text a GET would get.
TEST_F(ServerTest, ARefusedHeadGetsNoBody) {
  Start();
  Client client(endpoint());
  client.Write("HEAD /a%zz HTTP/1.1\r\nHost: x\r\n\r\n");
  Response response = client.Read(/*head=*/true);
  EXPECT_EQ(response.result_int(), 400);
  EXPECT_EQ(response[boost::beast::http::field::content_length], "15");
  EXPECT_FALSE(response.keep_alive());
  EXPECT_EQ(client.ReadAll(), "");
}

// A header whose framing leaves the body's end in doubt, or that the server
// cannot hold, is refused and the connection closed: nothing after it is
// read as a request.
TEST_F(ServerTest, HeadersThatCannotFrameARequestAreRefusedAndClosed) {
  router_.Handle("/echo", [](const RequestPtr& request, Responder responder) {
    responder.Send(MakeResponse(beast_http::status::ok,
                                "echo:" + request->message.body()));
  });
  Start();
  const std::string next = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked_body = "\r\n5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    std::string name, request;
    int status;
  };
  const Case cases[] = {
      {"CodingNotChunkedBesideALength",
       post + "Transfer-Encoding: foo\r\nContent-Length: 5\r\n\r\nhello", 400},
      {"CodingLikeChunked",
       post + "Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n\r\nhello",
       400},
      {"ChunkedNotLast",
       post + "Transfer-Encoding: chunked, gzip\r\n" + chunked_body, 400},
      {"ChunkedTwice",
       post + "Transfer-Encoding: chunked, chunked\r\n" + chunked_body, 400},
      {"ChunkedWithAParameter",
       post + "Transfer-Encoding: chunked;x=1\r\n" + chunked_body, 400},
      {"EmptyCodings", post + "Transfer-Encoding: ,\r\n\r\n", 400},
      {"CodingNotImplemented",
       post + "Transfer-Encoding: gzip, chunked\r\n" + chunked_body, 501},
      {"CodingNotImplementedOnItsOwnLine",
       post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n" +
           chunked_body,
       501},
      {"CodingInHttp10",
       "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n" + chunked_body,
       400},
      {"NoHost", "GET /echo HTTP/1.1\r\n\r\n", 400},
      {"TwoHosts", "GET /echo HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      // The default header limit of 1 MiB holds both; the field container
      // does not.
      {"ValueOver64KiBLessTwo",
       "GET /echo HTTP/1.1\r\nHost: x\r\nX: " + std::string(65534, 'a') +
           "\r\n\r\n",
       431},
      {"NameOver64KiBLessTwo",
       "GET /echo HTTP/1.1\r\nHost: x\r\n" + std::string(65534, 'a') +
           ": 1\r\n\r\n",
       431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(endpoint());
    client.Write(c.request + next);
    Response response = client.Read();
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_FALSE(response.keep_alive());
    EXPECT_TRUE(client.ClosedByServer());
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(ServerTest, SoundFramingIsServed) {
  router_.Handle("/echo", [](const RequestPtr& request, Responder responder) {
    responder.Send(MakeResponse(beast_http::status::ok,
                                "echo:" + request->message.body()));
  });
  Start();
  const std::string chunked_body = "\r\n5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    std::string name, request, body;
  };
  const Case cases[] = {
      {"Chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n" +
           chunked_body,
       "echo:hello"},
      {"EmptyElementsAroundChunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: , chunked\r\n" +
           chunked_body,
       "echo:hello"},
      {"Http10WithoutHost", "GET /echo HTTP/1.0\r\n\r\n", "echo:"},
      {"EmptyHost", "GET /echo HTTP/1.1\r\nHost:\r\n\r\n", "echo:"},
      {"LargestFieldValue",
       "GET /echo HTTP/1.1\r\nHost: x\r\nX: " + std::string(65533, 'a') +
           "\r\n\r\n",
       "echo:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(endpoint());
    client.Write(c.request);
    Response response = client.Read();
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response.body(), c.body);
  }
}

TEST_F(ServerTest, HandlerCanTakeTheConnection) {
  router_.Handle("/upgrade", [](const RequestPtr&, Responder responder) {
    auto taken = std::make_shared<TakenConnection>(responder.TakeConnection());
    // The new owner answers later than any of the server's time limits.
    auto timer = std::make_shared<asio::steady_timer>(
        taken->stream.get_executor(), std::chrono::milliseconds(300));
    timer->async_wait([taken, timer](boost::system::error_code) {
      std::string leftover(
          static_cast<const char*>(taken->buffer.data().data()),
          taken->buffer.size());
      auto text = std::make_shared<std::string>("taken:" + leftover);
      asio::async_write(taken->stream, asio::buffer(*text),
                        [taken, text](boost::system::error_code, std::size_t) {
                          boost::system::error_code ignored;
                          taken->stream.socket().close(ignored);
                        });
    });
  });
  ServerOptions options;
  options.time_limits.header = options.time_limits.idle =
      std::chrono::milliseconds(50);
  Start(options);
  Client client(endpoint());
  client.Write("GET /upgrade HTTP/1.1\r\nHost: x\r\n\r\nextra");
  // The bytes after the request may arrive with it or a little later; both
  // are the new owner's.
  std::string all = client.ReadAll();
  EXPECT_TRUE(all == "taken:extra" || all == "taken:") << all;
}

// Each way a client keeps the server waiting, under limits short enough to
// watch run out.
class TimeLimitTest : public ServerTest {
 protected:
  static constexpr std::size_t kBigAnswer = 8 << 20;

  void SetUp() override {
    router_.Handle("/echo", [](const RequestPtr& request, Responder responder) {
      responder.Send(
          MakeResponse(beast_http::status::ok, request->message.body()));
    });
    router_.Handle("/big", Answer(std::string(kBigAnswer, 'b')));
    ServerOptions options;
    options.time_limits = {.header = std::chrono::milliseconds(400),
                           .body = std::chrono::milliseconds(300),
                           .send = std::chrono::milliseconds(300),
                           .idle = std::chrono::milliseconds(200)};
    Start(options);
  }

  static std::chrono::milliseconds Since(
      std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
  }
};

TEST_F(TimeLimitTest, EachWaitOnTheClientRunsOut) {
  struct Case {
    std::string name;
    std::string request;
    // Header bytes sent one at a time after `request`, never finishing it.
    bool dribble;
    // The answer before the close; 0 for none at all.
    int status;
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      {"NothingSent", "", false, 0, std::chrono::milliseconds(400)},
      // Bytes that keep coming do not stretch the header's time.
      {"HeaderDribbled", "GET /echo HTTP/1.1\r\nX: ", true, 408,
       std::chrono::milliseconds(400)},
      {"BodyStalled",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n123", false,
       408, std::chrono::milliseconds(300)},
      // Closed quietly, after the answer to the one request.
      {"IdleAfterAnswer", "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n", false, 200,
       std::chrono::milliseconds(200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Before the connect: the server's first limit runs from its accept,
    // which a busy machine may let come before the client's next step.
    const auto start = std::chrono::steady_clock::now();
    Client client(endpoint());
    if (!c.request.empty()) client.Write(c.request);
    std::atomic<bool> stop{false};
    std::thread dribbler;
    if (c.dribble) {
      dribbler = client.Dribble(std::string(200, 'a'),
                                std::chrono::milliseconds(20), stop);
    }
    if (c.status == 200) {
      EXPECT_EQ(client.Read().result_int(), 200);
      EXPECT_EQ(client.ReadAll(), "");
      EXPECT_TRUE(client.ClosedByServer());
    } else if (c.status != 0) {
      const Response answer = client.Read();
      EXPECT_EQ(answer.result_int(), c.status);
      EXPECT_EQ(answer.body(), "408 Request Timeout");
      EXPECT_FALSE(answer.keep_alive());
      EXPECT_TRUE(client.ClosedByServer());
    } else {
      EXPECT_EQ(client.ReadAll(), "");
      EXPECT_TRUE(client.ClosedByServer());
    }
    EXPECT_GE(Since(start), c.limit);
    stop = true;
    if (dribbler.joinable()) dribbler.join();
  }
}

TEST_F(TimeLimitTest, ProgressKeepsBodiesAndAnswersGoing) {
  // Twelve body bytes over about 700 ms, each within the body's limit.
  {
    Client client(endpoint());
    client.Write(
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n");
    std::atomic<bool> stop{false};
    std::thread dribbler =
        client.Dribble("hello, world", std::chrono::milliseconds(60), stop);
    EXPECT_EQ(client.Read().body(), "hello, world");
    dribbler.join();
  }
  // An answer far larger than the sockets hold, read a little at a time.
  {
    Client client(endpoint(), 256 << 10);
    client.Write("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    std::size_t received = 0;
    for (std::size_t n = 1; n > 0 && received < kBigAnswer;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      n = client.ReadSome(1 << 20);
      received += n;
    }
    EXPECT_GT(received, kBigAnswer);
  }
}

TEST_F(TimeLimitTest, AClientThatStopsReadingIsCutOff) {
  Client client(endpoint(), 256 << 10);
  client.Write("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LT(client.ReadAll().size(), kBigAnswer);
  EXPECT_TRUE(client.ClosedByServer());
}

// Bodies being read share 1 MiB; those over 256 KiB share 768 KiB of it.
class BodyMemoryTest : public ServerTest {
 protected:
  void SetUp() override {
    router_.Handle("/size", [](const RequestPtr& request, Responder responder) {
      responder.Send(
          MakeResponse(beast_http::status::ok,
                       std::to_string(request->message.body().size())));
    });
  }

  void Start(std::chrono::milliseconds body_limit) {
    ServerOptions options;
    options.body_memory = 1 << 20;
    options.large_body = 256 << 10;
    options.time_limits.body = body_limit;
    ServerTest::Start(options);
  }

  static std::string Post(std::size_t length) {
    return "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  }
};

TEST_F(BodyMemoryTest, ABodyWithoutRoomWaitsUnreadWhileSmallerOnesPass) {
  Start(std::chrono::milliseconds(5000));
  const std::size_t large = 600 << 10;
  Client holder(endpoint());
  holder.Write(Post(large) + std::string(1000, 'h'));
  // Sent whole, but not read while the holder keeps the room.
  Client waiter(endpoint());
  waiter.Write(Post(large) + std::string(large, 'w'));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  Client small(endpoint());
  small.Write(Post(100 << 10) + std::string(100 << 10, 's'));
  EXPECT_EQ(small.Read().body(), std::to_string(100 << 10));
  EXPECT_EQ(waiter.Available(), 0u);

  // Room given back lets the waiting body in.
  holder.Write(std::string(large - 1000, 'h'));
  EXPECT_EQ(holder.Read().body(), std::to_string(large));
  EXPECT_EQ(waiter.Read().body(), std::to_string(large));
}

TEST_F(BodyMemoryTest, AHeaderFarLargerThanUsualNeedsRoomToo) {
  Start(std::chrono::milliseconds(5000));
  // Takes 900 KiB of the 1 MiB.
  Client holder(endpoint());
  holder.Write(Post(900 << 10) + "h");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string large_header =
      "GET /size HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(40 << 10, 'p') +
      "\r\n\r\n";

  Client refused(endpoint());
  refused.Write(large_header);
  const Response answer = refused.Read();
  EXPECT_EQ(answer.result_int(), 503);
  EXPECT_FALSE(answer.keep_alive());

  holder.Write(std::string((900 << 10) - 1, 'h'));
  EXPECT_EQ(holder.Read().body(), std::to_string(900 << 10));
  Client served(endpoint());
  served.Write(large_header);
  EXPECT_EQ(served.Read().result_int(), 200);
}

TEST_F(BodyMemoryTest, WaitingForRoomEndsWithTheBodyLimit) {
  Start(std::chrono::milliseconds(300));
  const std::size_t large = 600 << 10;
  Client holder(endpoint());
  holder.Write(Post(large));
  std::atomic<bool> stop{false};
  std::thread dribbler = holder.Dribble(std::string(100, 'h'),
                                        std::chrono::milliseconds(50), stop);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  Client waiter(endpoint());
  waiter.Write(Post(large) + std::string(1000, 'w'));
  const Response refused = waiter.Read();
  EXPECT_EQ(refused.result_int(), 503);
  EXPECT_EQ(refused.body(), "503 Service Unavailable");
  EXPECT_FALSE(refused.keep_alive());
  stop = true;
  dribbler.join();
}

TEST(ServerListenTest, ReportsWhyListeningFailed) {
  Server first(Answer("x"));
  ASSERT_TRUE(first.Listen("127.0.0.1:0").ok());
  const std::string taken = "127.0.0.1:" + std::to_string(first.port());

  Server second(Answer("x"));
  auto status = second.Listen(taken);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message,
            "listen tcp " + taken + ": bind: Address already in use");

  for (std::string address : {":notaport", ":70000", "8080"}) {
    Server server(Answer("x"));
    auto bad = server.Listen(address);
    ASSERT_FALSE(bad.ok()) << address;
    EXPECT_EQ(bad.error().message.rfind("listen tcp " + address + ":", 0), 0u)
        << bad.error().message;
  }
}

TEST(ServerListenTest, EveryInterfaceServesIpv4AndIpv6) {
  Router router;
  router.Handle("/", Answer("both"));
  ServerOptions options;
  options.threads = 1;
  Server server(router.AsHandler(), options);
  ASSERT_TRUE(server.Listen(":0").ok());
  std::thread serving([&] { server.Serve(); });

  std::vector<std::string> hosts = {"127.0.0.1"};
  {
    asio::io_context io;
    tcp::socket probe(io);
    boost::system::error_code ec;
    probe.open(tcp::v6(), ec);
    if (!ec) probe.bind({asio::ip::make_address("::1"), 0}, ec);
    if (!ec) hosts.push_back("::1");
  }
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    Client client({asio::ip::make_address(host), server.port()});
    client.Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.Read().body(), "both");
  }
  server.Stop();
  serving.join();
}

// Streamed answers of a file whose pages are not in the page cache: every
// chunk that would wait for the disk is read on the disk pool the answer
// names, never on the I/O thread, and the write goes on from there.
class UncachedFileTest : public ServerTest {
 protected:
  static constexpr std::uint64_t kSize = 3 << 20;

  void SetUp() override {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "absensi-uncached-XXXXXX")
            .string();
    std::vector<char> folder_template(pattern.begin(), pattern.end());
    folder_template.push_back('\0');
    ASSERT_NE(mkdtemp(folder_template.data()), nullptr);
    folder_ = folder_template.data();
    path_ = folder_ + "/cold.jpg";
    // Random bytes, so that a chunk sent in another's place shows.
    std::mt19937 random(7);
    content_.resize(kSize);
    for (char& byte : content_) byte = static_cast<char>(random());
    std::ofstream(path_, std::ios::binary) << content_;
    router_.Handle(
        "/cold.jpg", [this](const RequestPtr& request, Responder responder) {
          std::visit(
              [&](auto&& answer) {
                if constexpr (std::is_same_v<std::decay_t<decltype(answer)>,
                                             FileResponse>) {
                  answer.body().SetDiskPool(&disk_);
                }
                responder.Send(std::move(answer));
              },
              *ServeFile(*request, path_));
        });
    Start();
  }

  void TearDown() override {
    ServerTest::TearDown();
    std::filesystem::remove_all(folder_);
  }

  // Drops the file's pages from the page cache; false when the file system
  // keeps them (tmpfs, for one).
  bool Evict() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    void* map = ::mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return false;
    std::vector<unsigned char> resident((kSize + ::getpagesize() - 1) /
                                        ::getpagesize());
    const bool known = ::mincore(map, kSize, resident.data()) == 0;
    ::munmap(map, kSize);
    return known && std::none_of(resident.begin(), resident.end(),
                                 [](unsigned char page) { return page & 1; });
  }

  std::string folder_;
  std::string path_;
  std::string content_;
  // Destroyed before the server, so its tasks are done when the server
  // goes.
  util::WorkerPool disk_{1};
};

constexpr const char* kCannotEvict =
    "this file system keeps the file in the page cache";

TEST_F(UncachedFileTest, ArrivesWholeInRangesAndInParts) {
  struct Case {
    std::string name, range;
    unsigned status;
    std::vector<ByteRange> parts;
  };
  const Case cases[] = {
      {"Whole", "", 200, {{0, kSize}}},
      {"Range", "bytes=1000-2000000", 206, {{1000, 1999001}}},
      {"Parts",
       "bytes=0-99,1500000-",
       206,
       {{0, 100}, {1500000, kSize - 1500000}}},
  };
  // One connection throughout: a write that waited for the disk leaves it
  // ready for the next request.
  Client client(endpoint());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Evict()) GTEST_SKIP() << kCannotEvict;
    const std::size_t before = disk_.submitted();
    client.Write("GET /cold.jpg HTTP/1.1\r\nHost: x\r\n" +
                 (c.range.empty() ? "" : "Range: " + c.range + "\r\n") +
                 "\r\n");
    const Response answer = client.Read();
    EXPECT_EQ(answer.result_int(), c.status);
    EXPECT_GT(disk_.submitted(), before) << "no chunk was read on the pool";
    if (c.parts.size() == 1) {
      EXPECT_TRUE(answer.body() ==
                  content_.substr(c.parts[0].first, c.parts[0].length));
      continue;
    }
    const std::string type(answer[beast_http::field::content_type]);
    const std::string boundary = type.substr(type.find("boundary=") + 9);
    std::size_t at = 0;
    for (const ByteRange& part : c.parts) {
      at = answer.body().find("\r\n\r\n" +
                                  content_.substr(part.first, part.length) +
                                  "\r\n--" + boundary,
                              at);
      EXPECT_NE(at, std::string::npos) << "part at " << part.first;
    }
  }
}

TEST_F(UncachedFileTest, FileCutWhileStreamedClosesTheConnection) {
  if (!Evict()) GTEST_SKIP() << kCannotEvict;
  // The pool's one thread is held, so that the first part's heading goes
  // out and its bytes wait for the pool; the file is emptied meanwhile.
  struct Hold {
    std::promise<void> promise;
    bool released = false;
    void Release() {
      if (!released) promise.set_value();
      released = true;
    }
    ~Hold() { Release(); }
  } hold;
  disk_.Submit([held = hold.promise.get_future().share()] { held.wait(); });
  const std::size_t held = disk_.submitted();

  Client client(endpoint());
  client.Write(
      "GET /cold.jpg HTTP/1.1\r\nHost: x\r\nRange: "
      "bytes=0-99,1500000-\r\n\r\n");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (disk_.submitted() == held) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the write never asked the pool for a chunk";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::filesystem::resize_file(path_, 0);
  hold.Release();

  // The header and the heading, then the close: the promised length
  // cannot be kept.
  const std::string bytes = client.ReadAll();
  EXPECT_TRUE(client.ClosedByServer());
  const std::size_t header_end = bytes.find("\r\n\r\n");
  ASSERT_NE(header_end, std::string::npos);
  EXPECT_TRUE(bytes.starts_with("HTTP/1.1 206")) << bytes.substr(0, header_end);
  EXPECT_NE(bytes.find("Content-Range: bytes 0-99/", header_end),
            std::string::npos);
  const std::size_t length_at = bytes.find("Content-Length: ");
  ASSERT_LT(length_at, header_end);
  EXPECT_LT(bytes.size() - header_end - 4,
            std::stoull(bytes.substr(length_at + 16)));
}

}  // namespace
}  // namespace http
