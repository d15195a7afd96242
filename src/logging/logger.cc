#include "logging/logger.h"

#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "logging/unicode_print.h"
#include "util/fiber.h"
#include "util/mutex.h"
#include "util/standard_error.h"
#include "util/utf8.h"

namespace logging {
namespace {

// Entries on their way to standard error, written by the callers
// themselves in turns (group commit): one that needs its entry written and
// finds no write in progress becomes the writer and writes everything
// queued in one write(2); one that finds a write in progress waits for a
// later write to carry its entry. So under load one write(2) carries the
// entries of many requests. One writer at a time keeps entries whole even
// where a write can be partial (pipes, terminals).
//
// A thread needs its entry written before `Print` returns, and blocks
// while it waits. A fiber's entries are needed only when its request's
// answer is about to leave: `AwaitWritten` writes them then, or parks the
// fiber until a write has; a fiber that would write first lets the other
// handlers ready on its I/O thread run, so that the requests they answer
// share its write. A request so makes at most one write, for all of
// its lines and those of the requests answered beside it, and often none.
//
// After its write the writer carries what gathered meanwhile while anybody
// waits for it, a few rounds at most, and then gives up the role, so that
// nobody writes for the others for ever: the role is left free and one
// waiter is woken to take it, unless someone else comes first. A waiting
// thread is woken before a waiting fiber: a fiber runs only when its I/O
// thread does, and that thread may itself be blocked in a wait outside the
// fiber, behind the very entries the fiber was to write. Whoever comes while
// the role is free takes it, so a woken fiber is never the only way on.
struct Waiter {
  explicit Waiter(uint64_t entry) : ticket(entry) {}

  const uint64_t ticket;  // the entry's place in the order of all entries
  const bool on_fiber = util::fiber::InFiber();
  // Woken to take the free role rather than because a write carried it.
  bool take_role = false;
  util::fiber::Event done;
};

struct EntryQueue {
  // Writes one writer makes in a row before it gives up the role.
  static constexpr int kMaxRounds = 4;
  // Past this the writer's buffer is given back after a burst.
  static constexpr size_t kKeptCapacity = 1 << 20;

  util::Mutex mutex;
  std::string pending GUARDED_BY(mutex);
  // Callers whose entries are queued and not yet written, in order; each
  // ticket is above `written`.
  std::vector<Waiter*> waiting GUARDED_BY(mutex);
  uint64_t queued GUARDED_BY(mutex) = 0;   // entries taken so far
  uint64_t written GUARDED_BY(mutex) = 0;  // of which written
  bool writing GUARDED_BY(mutex) = false;  // a writer holds the role
  // The writer's alone: `batch` is swapped with `pending`, and `carried`
  // holds the waiters of the write just made. They keep their capacity, so
  // that a busy logger allocates nothing, nor frees on one thread what
  // another allocated.
  std::string batch;
  std::vector<Waiter*> carried;
};

EntryQueue& Entries() {
  static EntryQueue* queue = new EntryQueue;  // outlives every thread
  return *queue;
}

// The writer takes everything queued; returns the ticket of its last entry.
uint64_t TakeBatch(EntryQueue& queue) REQUIRES(queue.mutex) {
  queue.batch.swap(queue.pending);
  return queue.queued;
}

// After a write: moves the waiters whose entries it carried to `carried`.
void TakeCarried(EntryQueue& queue) REQUIRES(queue.mutex) {
  size_t kept = 0;
  for (Waiter* waiter : queue.waiting) {
    if (waiter->ticket <= queue.written) {
      queue.carried.push_back(waiter);
    } else {
      queue.waiting[kept++] = waiter;
    }
  }
  queue.waiting.resize(kept);
}

// The role's holder writes `batch`, whose last ticket is `through`, and
// goes on while somebody waits, until it gives up the role.
void WriteInTurn(EntryQueue& queue, uint64_t through) EXCLUDES(queue.mutex) {
  for (int round = 1;; ++round) {
    // A failed log write is ignored.
    util::WriteToStandardError(queue.batch);
    if (queue.batch.capacity() > EntryQueue::kKeptCapacity) {
      std::string().swap(queue.batch);
    } else {
      queue.batch.clear();
    }
    {
      util::MutexLock lock(queue.mutex);
      queue.written = through;
      TakeCarried(queue);
    }
    // A waiter may return, and its record go, as soon as it is notified.
    for (Waiter* waiter : queue.carried) waiter->done.Notify();
    queue.carried.clear();
    util::MutexLock lock(queue.mutex);
    // Entries nobody waits for yet are left to the next one who does.
    if (queue.waiting.empty()) {
      queue.writing = false;
      return;
    }
    if (round >= EntryQueue::kMaxRounds) {
      queue.writing = false;
      auto next = std::find_if(queue.waiting.begin(), queue.waiting.end(),
                               [](const Waiter* w) { return !w->on_fiber; });
      if (next == queue.waiting.end()) next = queue.waiting.begin();
      Waiter* successor = *next;
      queue.waiting.erase(next);
      successor->take_role = true;
      lock.Unlock();
      successor->done.Notify();
      return;
    }
    through = TakeBatch(queue);
  }
}

// The date prefix, formatted once per second and thread: localtime_r takes
// a process-wide lock that busy threads would otherwise queue on. The zone
// that tzset() last read is part of the key, so a new TZ shows at once.
std::string_view Prefix() {
  struct Key {
    std::time_t second = -1;
    long zone_offset = 0;
    int daylight_rules = 0;
    const char* zone_names[2] = {nullptr, nullptr};
    bool operator==(const Key&) const = default;
  };
  thread_local Key cached;
  thread_local char buffer[32];
  thread_local size_t length = 0;
  const Key now{std::time(nullptr), timezone, daylight, {tzname[0], tzname[1]}};
  if (!(now == cached)) {
    std::tm local{};
    localtime_r(&now.second, &local);
    length = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
    // localtime_r may itself read the zone for the first time.
    cached = Key{now.second, timezone, daylight, {tzname[0], tzname[1]}};
  }
  return std::string_view(buffer, length);
}

// "%v" of a double, as %g with the shortest digits: exponent form when the
// decimal exponent is below -4 or at least 6 (1e+06, 1.5e-05).
std::string FloatValueText(double value, bool single) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  std::to_chars_result r =
      single ? std::to_chars(buffer, buffer + sizeof buffer,
                             static_cast<float>(value),
                             std::chars_format::scientific)
             : std::to_chars(buffer, buffer + sizeof buffer, value,
                             std::chars_format::scientific);
  std::string_view sci(buffer, r.ptr - buffer);
  size_t e = sci.find('e');
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exponent < -4 || exponent >= 6) {
    // "1.5e+06"; the exponent keeps at least two digits.
    std::string out(sci.substr(0, e));
    out += exponent < 0 ? "e-" : "e+";
    int magnitude = std::abs(exponent);
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
    return out;
  }
  r = single
          ? std::to_chars(buffer, buffer + sizeof buffer,
                          static_cast<float>(value), std::chars_format::fixed)
          : std::to_chars(buffer, buffer + sizeof buffer, value,
                          std::chars_format::fixed);
  return std::string(buffer, r.ptr - buffer);
}

std::string FixedText(double value, int precision) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.{}f}", value, precision);
}

// The "%v" text of any argument.
std::string ValueText(const FormatArg& arg) {
  using Kind = FormatArg::Kind;
  switch (arg.kind()) {
    case Kind::kNil:
      return "<nil>";
    case Kind::kBool:
      return arg.bool_value() ? "true" : "false";
    case Kind::kSigned:
      return std::to_string(arg.signed_value());
    case Kind::kUnsigned:
      return std::to_string(arg.unsigned_value());
    case Kind::kFloat:
      return FloatValueText(arg.float_value(), arg.type_name() == "float32");
    case Kind::kText:
    case Kind::kError:
      return std::string(arg.text());
  }
  return "";
}

// The note for a verb that does not fit its argument: "%!d(string=abc)".
std::string BadVerb(char verb, const FormatArg& arg) {
  std::string out = "%!";
  out.push_back(verb);
  out.push_back('(');
  if (arg.kind() == FormatArg::Kind::kNil) {
    out += "<nil>";
  } else {
    out += arg.type_name();
    out.push_back('=');
    out += ValueText(arg);
  }
  out.push_back(')');
  return out;
}

void AppendVerb(std::string& out, char verb, int precision,
                const FormatArg& arg) {
  using Kind = FormatArg::Kind;
  Kind kind = arg.kind();
  bool text_like = kind == Kind::kText || kind == Kind::kError;
  switch (verb) {
    case 'v':
      out += ValueText(arg);
      return;
    case 's':
      if (text_like) {
        out += arg.text();
        return;
      }
      break;
    case 'q':
      if (text_like) {
        out += Quote(arg.text());
        return;
      }
      break;
    case 'd':
      if (kind == Kind::kSigned || kind == Kind::kUnsigned) {
        out += ValueText(arg);
        return;
      }
      break;
    case 't':
      if (kind == Kind::kBool) {
        out += ValueText(arg);
        return;
      }
      break;
    case 'f':
      if (kind == Kind::kFloat) {
        out += FixedText(arg.float_value(), precision < 0 ? 6 : precision);
        return;
      }
      break;
    default:
      break;
  }
  out += BadVerb(verb, arg);
}

}  // namespace

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const util::Utf8Sequence d = util::DecodeUtf8(text);
    if (d.length == 0) {
      unsigned char b = static_cast<unsigned char>(text[0]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else if (d.code_point == '"' || d.code_point == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(d.code_point));
    } else if (IsPrintable(d.code_point)) {
      out.append(text.substr(0, d.length));
    } else {
      char32_t c = d.code_point;
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else if (c < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<uint32_t>(c));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<uint32_t>(c));
          }
      }
    }
    // A byte that starts no sequence went out as \x and is passed.
    text.remove_prefix(d.length == 0 ? 1 : d.length);
  }
  out.push_back('"');
  return out;
}

std::string Format(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    i = percent + 1;
    if (i == format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    if (format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    int precision = -1;
    if (format[i] == '.') {
      precision = 0;
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        precision = std::min(precision * 10 + (format[i] - '0'), 1000);
        ++i;
      }
      if (i == format.size()) {
        out += "%!(NOVERB)";
        break;
      }
    }
    char verb = format[i++];
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    AppendVerb(out, verb, precision, args[next++]);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      if (args[k].kind() == FormatArg::Kind::kNil) {
        out += "<nil>";
      } else {
        out += args[k].type_name();
        out.push_back('=');
        out += ValueText(args[k]);
      }
    }
    out.push_back(')');
  }
  return out;
}

namespace {

// The last entry the calling thread (any fiber of it included) queued.
thread_local uint64_t t_last_ticket = 0;

// Returns once the entry `ticket` has been written: writes if no write is
// in progress, else waits for one to carry it.
void WaitUntilWritten(EntryQueue& queue, uint64_t ticket)
    EXCLUDES(queue.mutex) {
  util::MutexLock lock(queue.mutex);
  if (queue.written >= ticket) return;
  // Before taking the role a fiber lets the handlers already ready on its
  // I/O thread run: the requests they answer queue their entries, and one
  // write carries them all instead of one write each.
  boost::asio::io_context* own = util::fiber::FiberContext();
  if (own != nullptr && !queue.writing) {
    lock.Unlock();
    util::fiber::Event turn;
    boost::asio::post(*own, [&turn] { turn.Notify(); });
    turn.Wait();
    lock.Lock();
  }
  for (;;) {
    if (queue.written >= ticket) return;
    if (!queue.writing) {
      queue.writing = true;
      const uint64_t through = TakeBatch(queue);
      lock.Unlock();
      WriteInTurn(queue, through);
      return;
    }
    Waiter self(ticket);
    queue.waiting.push_back(&self);
    lock.Unlock();
    self.done.Wait();
    if (!self.take_role) return;  // written
    lock.Lock();
  }
}

// Queues the entry made of `parts`, in order with every other. Off a fiber,
// returns once a write has carried it; on a fiber at once.
void Enqueue(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  EntryQueue& queue = Entries();
  uint64_t ticket;
  {
    util::MutexLock lock(queue.mutex);
    // Room first, so that an entry is queued whole or not at all.
    queue.pending.reserve(queue.pending.size() + size);
    for (std::string_view part : parts) queue.pending.append(part);
    ticket = ++queue.queued;
    t_last_ticket = ticket;
    // On a fiber the entry waits for its request's answer (AwaitWritten),
    // whose write carries the entries of every request answered meanwhile.
    if (util::fiber::InFiber()) return;
  }
  WaitUntilWritten(queue, ticket);
}

}  // namespace

void Print(std::string_view text) {
  const bool ends_line = !text.empty() && text.back() == '\n';
  Enqueue({Prefix(), text, ends_line ? std::string_view() : "\n"});
}

void WriteUnprefixed(std::string entry) { Enqueue({entry}); }

void AwaitWritten() { WaitUntilWritten(Entries(), t_last_ticket); }

void Fatal(std::string_view text) {
  Print(text);
  AwaitWritten();
  std::fflush(nullptr);
  // No static destructors: other threads may still be running.
  std::_Exit(1);
}

}  // namespace logging
