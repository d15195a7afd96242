/*
 * Checks the logger by what it emits: text captured from standard error is stripped of its
 * timestamp and compared, while quoting and formatting are compared as returned strings. The
 * concurrency tests send entries from plain threads, fibers and posted handlers, then count lines
 * or search for the entries by their text. One of them puts a socket in place of file descriptor 2
 * to see how entries are grouped into writes. Descriptor 2 and TZ belong to the whole process, so
 * the tests that replace them must not run side by side in one process.
 */
#include "logging/logger.h"
#include "testing/capture_stderr.h"
#include "testing/io_threads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace logging {
namespace {

// Matches 20 characters: a date of ten, a space, a time of eight and the space before the body. It
// checks the shape of the digits, not whether they form a real date, and the length of a match is
// where the body begins.
const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST(PrintTest, PrefixesLocalTimeAndEndsWithOneLineFeed) {
  // A line feed is added when the text does not end in one: "hello" gains one, "two\n\n" keeps its
  // two, and the empty text still makes a line. Line feeds and tabs inside the text go out
  // unescaped.
  const struct {
    std::string text;
    std::string body;  // what follows the prefix
  } cases[] = {
      {"hello", "hello\n"},
      {"already ends\n", "already ends\n"},
      {"two\n\n", "two\n\n"},
      {"", "\n"},
      {"SELECT\n\tx\n\tFROM t", "SELECT\n\tx\n\tFROM t\n"},
  };
  for (const auto& c : cases) {
    std::string out = testing_support::CaptureStderr([&] { Print(c.text); });
    std::smatch m;
    // Fatal on failure, because the length of this match is the offset used to cut out the body.
    ASSERT_TRUE(std::regex_search(out, m, kPrefix)) << out;
    EXPECT_EQ(out.substr(m.length()), c.body) << c.text;
  }
}

TEST(PrintTest, PrefixIsTheLocalClock) {
  // Jakarta is seven hours ahead of UTC, so a prefix written in UTC would show another hour even
  // on a machine whose own zone is UTC. localtime_r need not reread TZ by itself, hence the tzset
  // after each change.
  setenv("TZ", "Asia/Jakarta", 1);
  tzset();
  std::time_t before = std::time(nullptr);
  std::string out = testing_support::CaptureStderr([] { Print("x"); });
  std::tm local{};
  localtime_r(&before, &local);
  char expected[32];
  // Yields 14 characters, such as "2024/05/06 07:", which is the length compared below. Minutes
  // and seconds are left out because they may advance between the two clock readings.
  std::strftime(expected, sizeof expected, "%Y/%m/%d %H:", &local);
  unsetenv("TZ");
  tzset();
  // Hours and above agree unless the clock crossed an hour meanwhile.
  EXPECT_EQ(out.substr(0, 14), expected);
}

TEST(PrintTest, ConcurrentEntriesNeverInterleaveAndKeepTheirOrder) {
  // Enough text that some callers hand the rest of the queue to the
  // logger's own thread; every entry must still arrive, whole and in order.
  constexpr int kThreads = 8;
  constexpr int kEntries = 200;
  std::string out = testing_support::CaptureStderr([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Long entries (beyond a pipe's atomic size) with a line feed
        // inside, ending in the entry's number.
        for (int i = 0; i < kEntries; ++i) {
          std::string text(5000, static_cast<char>('a' + t));
          text[2500] = '\n';
          // Writes six digits at 4994 to 4999 and the terminating zero at 5000, where the string
          // keeps its own terminator, so the size stays 5000. Entry 42 ends in "000042".
          std::snprintf(text.data() + 4994, 7, "%06d", i);
          text.resize(5000);
          Print(text);
        }
      });
    }
    // The threads must finish inside the captured call, or entries could come after the capture
    // has ended.
    for (auto& thread : threads) thread.join();
  });
  std::istringstream lines(out);
  std::string first, second;
  int entries = 0;
  // The number expected next from each thread. Order is checked per thread, since entries of
  // different threads may mix in whatever order they were logged.
  std::vector<int> next(kThreads, 0);
  while (std::getline(lines, first)) {
    // An entry spans two lines because of its inner line feed, and only the first carries a
    // prefix.
    ASSERT_TRUE(std::getline(lines, second));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, kPrefix));
    std::string head = first.substr(m.length());
    // The line feed at index 2500 leaves 2500 letters before it and 2499 characters after it: 2493
    // letters and the six digits. A fragment of another thread's entry would break a length or
    // bring in a foreign letter.
    ASSERT_EQ(head.size(), 2500u);
    ASSERT_EQ(head, std::string(2500, head[0]));
    ASSERT_EQ(second.size(), 2499u);
    ASSERT_EQ(second.substr(0, 2493), std::string(2493, head[0]));
    const int thread = head[0] - 'a';
    // A lost, repeated or reordered entry shows up here as a wrong number. Entries lost from a
    // thread's end leave no gap, so the total below catches those.
    ASSERT_EQ(std::atoi(second.substr(2493).c_str()), next[thread]++);
    ++entries;
  }
  EXPECT_EQ(entries, kThreads * kEntries);
}

// The whole of what file descriptor 2 holds now.
std::string StandardErrorContent() {
  std::string content;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    // pread takes its own offset and leaves the shared file position alone, so looking does not
    // disturb those who are writing. It needs a descriptor that can seek; on a pipe it would fail
    // and the result would be empty.
    const ssize_t got = pread(STDERR_FILENO, buffer, sizeof buffer, at);
    if (got <= 0) return content;
    content.append(buffer, static_cast<size_t>(got));
    at += got;
  }
}

// Whoever logs finds its entry in the file, while many others log beside
// it: a thread the moment Print returns, a fiber of an I/O thread once
// AwaitWritten has returned.
TEST(PrintTest, EveryEntryIsInTheFileOnceWritten) {
  constexpr int kThreads = 4;
  constexpr int kFibers = 10;  // on each of two I/O threads
  constexpr int kEntries = 20;
  std::atomic<int> missing{0};
  auto log_and_look = [&](const std::string& who) {
    for (int i = 0; i < kEntries; ++i) {
      // The closing line feed is part of the search text, so that "entry 1" is not found inside
      // "entry 10".
      const std::string entry = who + " entry " + std::to_string(i) + "\n";
      Print(entry);
      if (util::fiber::InFiber()) AwaitWritten();
      if (StandardErrorContent().find(entry) == std::string::npos) ++missing;
    }
  };
  std::string out = testing_support::CaptureStderr([&] {
    testing_support::IoThreads io;
    std::vector<std::future<void>> fibers;
    for (int t = 0; t < 2; ++t) {
      for (int f = 0; f < kFibers; ++f) {
        fibers.push_back(io.StartOn(t, [&, t, f] {
          log_and_look("fiber " + std::to_string(t) + "." + std::to_string(f));
        }));
      }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back(
          [&, t] { log_and_look("thread " + std::to_string(t)); });
    }
    for (auto& thread : threads) thread.join();
    for (auto& fiber : fibers) testing_support::Await(std::move(fiber));
  });
  EXPECT_EQ(missing.load(), 0);
  std::istringstream lines(out);
  int entries = 0;
  for (std::string line; std::getline(lines, line);) ++entries;
  // 4 threads and 20 fibers with 20 entries apiece make 480 lines.
  EXPECT_EQ(entries, (kThreads + 2 * kFibers) * kEntries);
}

// An I/O thread logs both from its fibers and from plain handlers, which
// block the thread while they wait. A fiber waiting there must never be the
// only one left to write, or the thread would wait for itself.
TEST(PrintTest, FibersAndBlockingHandlersOfOneThreadLogTogether) {
  constexpr int kRounds = 1000;
  std::string out = testing_support::CaptureStderr([&] {
    testing_support::IoThreads io;
    std::vector<std::future<void>> done;
    for (int round = 0; round < kRounds; ++round) {
      for (int t = 0; t < 2; ++t) {
        done.push_back(io.StartOn(t, [] {
          Print("from a fiber");
          AwaitWritten();
        }));
        // A promise cannot be copied, and a lambda's captures are const unless it is mutable; the
        // shared pointer lets the handler be copied and still set the value.
        auto handled = std::make_shared<std::promise<void>>();
        done.push_back(handled->get_future());
        boost::asio::post(io.context(t), [handled] {
          Print("from a handler");
          handled->set_value();
        });
      }
      done.push_back(
          std::async(std::launch::async, [] { Print("from a thread"); }));
    }
    // If an I/O thread came to wait for itself, futures of its fibers and handlers would not
    // become ready.
    for (auto& future : done) testing_support::Await(std::move(future));
  });
  std::istringstream lines(out);
  int entries = 0;
  for (std::string line; std::getline(lines, line);) ++entries;
  // A round logs five entries: one fiber and one handler on each of two I/O threads, and one plain
  // thread.
  EXPECT_EQ(entries, 5 * kRounds);
}

// The state letter of a thread of this process ('S' while it sleeps).
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  // The thread's name stands in parentheses and may itself hold spaces or parentheses, so the last
  // ')' is the one that ends it. In "12 (a) b) S 1" the state is two characters past that. A
  // thread that is gone gives empty text and thus '?'.
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size()
             ? '?'
             : stat[name_end + 2];
}

void AwaitSleeping(const std::atomic<pid_t>& tid) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Zero means the thread has not stored its id yet. 'S' tells that it sleeps, not where, so the
  // id must be stored right before the call expected to block. On timeout the assertion leaves
  // this function only; the calling test goes on.
  while (tid.load() == 0 || ThreadState(tid.load()) != 'S') {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never waited";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Standard error as a packet socket shows each write(2) as one message. With
// the socket full, one thread's entry is stuck in its write. Fibers that log
// meanwhile go on, and those that then wait for their entries park, while
// their I/O thread runs on; a thread that logs blocks. Once the socket is
// read, one more write carries all their entries.
TEST(PrintTest, CallersBehindAStuckWriteWaitAndOneWriteCarriesThemAll) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
  const int flags = fcntl(sockets[0], F_GETFL);
  // Non-blocking just while filling, so that a full socket ends the loop with EAGAIN. The old
  // flags come back afterwards because the logger's write has to block, not fail.
  fcntl(sockets[0], F_SETFL, flags | O_NONBLOCK);
  int fillers = 0;
  while (write(sockets[0], "f", 1) == 1) ++fillers;
  ASSERT_EQ(errno, EAGAIN);
  fcntl(sockets[0], F_SETFL, flags);
  const int saved = dup(STDERR_FILENO);
  dup2(sockets[0], STDERR_FILENO);

  constexpr int kFibers = 20;
  std::atomic<pid_t> writer_tid{0};
  std::atomic<pid_t> thread_tid{0};
  std::vector<std::string> messages;
  {
    testing_support::IoThreads io;
    std::thread writer([&] {
      // The kernel's thread id is what names the entry under /proc; std::thread::id does not
      // promise to be that number.
      writer_tid = static_cast<pid_t>(syscall(SYS_gettid));
      Print("stuck");
    });
    // The first write must be under way before others log, or their entries could leave together
    // with "stuck".
    AwaitSleeping(writer_tid);
    std::vector<std::future<void>> fibers;
    for (int f = 0; f < kFibers; ++f) {
      // They all go to I/O thread 0, and the order in which they log there is the order the second
      // message is compared with.
      fibers.push_back(io.StartOn(0, [f] {
        Print("fiber " + std::to_string(f));
        AwaitWritten();
      }));
    }
    // A fiber that only logs is not held up.
    testing_support::Await(io.StartOn(0, [] { Print("passing fiber"); }));
    io.Drain(0);  // the I/O thread is free while its fibers wait
    std::thread blocked([&] {
      thread_tid = static_cast<pid_t>(syscall(SYS_gettid));
      Print("thread");
    });
    // Once this thread sleeps its entry is queued, so reading the socket from here on cannot leave
    // it out of the second write.
    AwaitSleeping(thread_tid);
    for (auto& fiber : fibers) {
      // A wait of zero seconds merely polls: timeout means that the fiber is still parked.
      EXPECT_EQ(fiber.wait_for(std::chrono::seconds(0)),
                std::future_status::timeout);
    }

    char buffer[1 << 16];
    for (int i = 0; i < fillers; ++i) {
      // A packet socket does not merge messages, so each read returns one filler of one byte. The
      // fillers were sent first and come out first, which leaves just the logger's messages for
      // the loop below.
      ASSERT_EQ(read(sockets[1], buffer, sizeof buffer), 1);
    }
    writer.join();
    blocked.join();
    for (auto& fiber : fibers) testing_support::Await(std::move(fiber));
    // The waits above ensure that both writes are done, "passing fiber" included, since it was
    // queued ahead of "thread". An empty socket therefore means the end, and MSG_DONTWAIT keeps
    // the last recv from blocking.
    for (;;) {
      const ssize_t got = recv(sockets[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) break;
      messages.emplace_back(buffer, static_cast<size_t>(got));
    }
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(sockets[0]);
  close(sockets[1]);

  auto texts = [](const std::string& message) {
    std::vector<std::string> out;
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      EXPECT_TRUE(std::regex_search(line, m, kPrefix)) << line;
      out.push_back(line.substr(m.length()));
    }
    return out;
  };
  // One write for "stuck" and one for the 22 entries that gathered behind it.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(texts(messages[0]), std::vector<std::string>{"stuck"});
  std::vector<std::string> carried;
  for (int f = 0; f < kFibers; ++f)
    carried.push_back("fiber " + std::to_string(f));
  carried.push_back("passing fiber");
  carried.push_back("thread");
  EXPECT_EQ(texts(messages[1]), carried);
}

TEST(QuoteTest, EscapesLikeGoQuoting) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD itself is printable
      {"\xff", R"("\xff")"},
      {"a\xc0\xafz", R"("a\xc0\xafz")"},              // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // a surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},                  // cut short
      {"\xe2\x82x", R"("\xe2\x82x")"},
      {"\xc2\x85", R"("\u0085")"},  // C1 control
      {"\xc2\xa0", R"("\u00a0")"},  // no-break space
      {"\xc2\xad", R"("\u00ad")"},  // soft hyphen (format)
      {"\xe2\x80\x8b\xe2\x80\xa8", R"("\u200b\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // noncharacter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.out) << c.out;
  }
}

// Reads a quoted text back: the escapes `Quote` writes, UTF-8 for \u and \U.
std::optional<std::string> Unquote(std::string_view quoted) {
  // The size check matters for a lone quote, which is both front and back.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    return std::nullopt;
  }
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string out;
  // Reads n hex digits at an index into the stripped text, or gives nothing if fewer remain.
  auto hex = [&](size_t at, size_t n) -> std::optional<uint32_t> {
    if (at + n > quoted.size()) return std::nullopt;
    return std::stoul(std::string(quoted.substr(at, n)), nullptr, 16);
  };
  for (size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '"') return std::nullopt;  // an unescaped quote inside
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == quoted.size()) return std::nullopt;
    switch (quoted[i]) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'x': {
        auto v = hex(i + 1, 2);
        if (!v) return std::nullopt;
        out.push_back(static_cast<char>(*v));
        // Skips the digits; the loop's own increment then steps past the last one.
        i += 2;
        break;
      }
      case 'u':
      case 'U': {
        size_t n = quoted[i] == 'u' ? 4 : 8;
        auto v = hex(i + 1, n);
        if (!v) return std::nullopt;
        uint32_t cp = *v;
        if (cp < 0x80) {
          out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
          out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
          out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
          out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        i += n;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // The lead byte sets the length. C0 and C1 could only start overlong forms, F5 and above would
    // pass U+10FFFF, and 80 to BF are continuation bytes; these get 0 and are refused.
    size_t n = b < 0x80                 ? 1
               : b >= 0xC2 && b <= 0xDF ? 2
               : b >= 0xE0 && b <= 0xEF ? 3
               : b >= 0xF0 && b <= 0xF4 ? 4
                                        : 0;
    if (n == 0 || i + n > text.size()) return false;
    // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point that needs n bytes. E0 80 AF decodes to 0x2F, below 0x800, and is
    // refused as overlong; ED A0 80 decodes to 0xD800 and falls in the surrogate range.
    const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

// Any byte string, valid UTF-8 or not, quotes to valid UTF-8 without control
// bytes that reads back as the original.
TEST(QuoteTest, ReadsBackAsTheOriginalBytes) {
  // A fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  // Pieces that reach the special cases far more often than random bytes would. Neighbours can
  // also join up: the cut-short E2 82 followed by a random AC becomes a valid character.
  const std::string pieces[] = {"a",
                                "\"",
                                "\\",
                                "\n",
                                std::string(1, '\0'),
                                "\x7f",
                                "\xc3\xa9",
                                "\xe6\x97\xa5",
                                "\xf0\x9f\x98\x80",
                                "\xc2\xa0",
                                "\xed\xa0\x80",
                                "\xc0",
                                "\xff",
                                "\xe2\x82",
                                "\xf4\x90\x80\x80"};
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    // From 0 to 11 pieces, so the empty text is covered too.
    int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) {
      if (random() % 3 == 0) {
        text.push_back(static_cast<char>(random() % 256));
      } else {
        text += pieces[random() % std::size(pieces)];
      }
    }
    std::string quoted = Quote(text);
    for (char c : quoted) {
      unsigned char b = static_cast<unsigned char>(c);
      // Rules out ASCII control bytes. Bytes from 0x80 up pass here and are left to the UTF-8
      // check.
      ASSERT_TRUE(b >= 0x20 && b != 0x7f) << quoted;
    }
    ASSERT_TRUE(IsValidUtf8(quoted)) << quoted;
    auto back = Unquote(quoted);
    ASSERT_TRUE(back.has_value()) << quoted;
    ASSERT_EQ(*back, text) << quoted;
  }
}

TEST(SprintfTest, Verbs) {
  util::Error boom{"boom"};
  const util::Error* no_error = nullptr;
  std::optional<util::Error> maybe;
  // A null error pointer, an empty optional, an OK status and nullptr all print as <nil>. %f keeps
  // the sign of a value that rounds to zero and writes 1e20 in full, while %v turns to an exponent
  // for 1e6 and 0.00001 but not for 123456. With %.0f the tie 2.5 goes to the even 2.
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {Sprintf("Error m_staff select token: %v", boom),
       "Error m_staff select token: boom"},
      {Sprintf("Eror Tidak Sesuai Format %v", no_error),
       "Eror Tidak Sesuai Format <nil>"},
      {Sprintf("%v|%v|%v", maybe, util::OkStatus(), nullptr),
       "<nil>|<nil>|<nil>"},
      {Sprintf("%v", std::optional<util::Error>(boom)), "boom"},
      {Sprintf("%v", util::Status(boom)), "boom"},
      {Sprintf("read key file: %s", boom), "read key file: boom"},
      {Sprintf("%s and %s", "text", std::string("more")), "text and more"},
      {Sprintf("unknown key type %q, want %q", "PRIVATE KEY",
               "RSA PRIVATE KEY"),
       R"(unknown key type "PRIVATE KEY", want "RSA PRIVATE KEY")"},
      {Sprintf("%d %d %d", 5, -7, std::numeric_limits<int64_t>::min()),
       "5 -7 -9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<uint64_t>::max()),
       "18446744073709551615"},
      {Sprintf("%t %t", true, false), "true false"},
      {Sprintf("%f %f %f", 1.5, 100.0 / 3, -0.0000004),
       "1.500000 33.333333 -0.000000"},
      {Sprintf("%.2f %.0f", 2.5, 2.5), "2.50 2"},
      {Sprintf("%f", 1e20), "100000000000000000000.000000"},
      {Sprintf("%v %v %v %v", 1.5, 123456.0, 1e6, 0.00001),
       "1.5 123456 1e+06 1e-05"},
      {Sprintf("%v %v %v", 42, true, "text"), "42 true text"},
      {Sprintf("100%% sure"), "100% sure"},
      {Sprintf("no verbs"), "no verbs"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SprintfTest, MismatchesAreNotedInline) {
  // A mismatch does not stop the formatting: the note takes the verb's place, with the argument's
  // type and value, and the rest follows. Arguments left over are listed at the end, and a % with
  // nothing after it is noted as well.
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%t", int64_t{1}), "%!t(int64=1)"},
      {Sprintf("%f", 3), "%!f(int=3)"},
      {Sprintf("%d", nullptr), "%!d(<nil>)"},
      {Sprintf("%z", 1), "%!z(int=1)"},
      {Sprintf("a %d b %s", 1), "a 1 b %!s(MISSING)"},
      {Sprintf("a", 1, "x"), "a%!(EXTRA int=1, string=x)"},
      {Sprintf("tail %"), "tail %!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FatalTest, WritesTheEntryThenExitsWithStatusOne) {
  // The statement runs in a child process, so its exit does not end the test run, and the pattern
  // is matched against the child's standard error. It spells out [0-9] because POSIX extended
  // expressions, which GoogleTest uses on such systems, do not define \d.
  EXPECT_EXIT(Fatal("listen tcp :80: bind: permission denied"),
              testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
              "listen tcp :80: bind: permission denied\n$");
}

}  // namespace
}  // namespace logging
