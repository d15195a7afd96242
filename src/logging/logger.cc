#include "logging/logger.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>

#include "logging/unicode_print.h"
#include "util/standard_error.h"

namespace logging {
namespace {

// Entries on their way to standard error. A thread of the logger's own
// writes them: a caller only appends its entry and, when that thread is
// asleep, wakes it. After each write the thread lingers a moment before
// writing what has gathered meanwhile, so that under load one write(2)
// carries the entries of many requests and no busy thread (an I/O thread,
// with every connection it serves) makes a system call, or waits on the
// file's lock in the kernel, for its log. An entry is written at most
// about `kLinger` after it was taken. One writer at a time keeps entries
// whole even where a write can be partial (pipes, terminals).
struct EntryQueue {
  // Past this much waiting text an entry waits for room: a reader that has
  // stopped reading must not make the queue grow without bound.
  static constexpr size_t kMaxPending = 4 << 20;
  static constexpr std::chrono::microseconds kLinger{500};

  std::mutex mutex;
  // Signalled after every write.
  std::condition_variable progressed;
  // Wakes the logger's thread.
  std::condition_variable work;
  std::string pending;
  // What the writer writes, swapped with `pending`: both keep their
  // capacity, so that a busy logger allocates nothing, nor frees on one
  // thread what another allocated.
  std::string spare;
  bool writing = false;
  // The logger's thread runs and needs no waking: it is writing or
  // lingering, and looks at the queue again before it sleeps.
  bool flusher_awake = false;
  bool flusher_started = false;
};

EntryQueue& Entries() {
  static EntryQueue* queue = new EntryQueue;  // outlives every thread
  return *queue;
}

// Writes what is queued, once; the caller has seen `writing` unset. `lock`
// holds the queue's mutex and holds it again on return.
void WriteOnce(EntryQueue& queue, std::unique_lock<std::mutex>& lock) {
  // Past this the writer's buffer is given back after a burst.
  constexpr size_t kKeptCapacity = 1 << 20;
  queue.writing = true;
  queue.spare.swap(queue.pending);
  lock.unlock();
  // Only the writer touches `spare`. A failed log write is ignored.
  util::WriteToStandardError(queue.spare);
  if (queue.spare.capacity() > kKeptCapacity) {
    std::string().swap(queue.spare);
  } else {
    queue.spare.clear();
  }
  lock.lock();
  queue.writing = false;
  queue.progressed.notify_all();
}

void FlusherLoop(EntryQueue& queue) {
  std::unique_lock<std::mutex> lock(queue.mutex);
  for (;;) {
    while (!queue.pending.empty()) {
      if (queue.writing) {
        queue.progressed.wait(lock);  // a Flush at work
        continue;
      }
      WriteOnce(queue, lock);
      lock.unlock();
      std::this_thread::sleep_for(EntryQueue::kLinger);
      lock.lock();
    }
    // Never asleep while marked awake, whoever woke us last (a Flush may
    // have taken the entries since): whoever queues next wakes us.
    while (queue.pending.empty()) {
      queue.flusher_awake = false;
      queue.work.wait(lock);
    }
    queue.flusher_awake = true;
  }
}

// Whether the logger's thread runs; started on first need. Without it (no
// thread could be made) callers write their entries themselves.
bool StartFlusher(EntryQueue& queue) {
  if (!queue.flusher_started) {
    try {
      std::thread([&queue] { FlusherLoop(queue); }).detach();
      queue.flusher_started = true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  return true;
}

// Writes until nothing is queued or being written. `lock` holds the queue's
// mutex.
void WriteAll(EntryQueue& queue, std::unique_lock<std::mutex>& lock) {
  while (queue.writing || !queue.pending.empty()) {
    if (queue.writing) {
      queue.progressed.wait(lock);
    } else {
      WriteOnce(queue, lock);
    }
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

// Decodes one UTF-8 sequence at the start of `text`. Returns the code point
// and its length, or length 1 with `valid` false for a byte that does not
// start a well-formed sequence (overlong forms, surrogates and values past
// U+10FFFF included).
struct Decoded {
  char32_t code_point;
  size_t length;
  bool valid;
};

Decoded DecodeUtf8(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  size_t length;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {b0, 1, false};
  }
  if (text.size() < length) return {b0, 1, false};
  for (size_t i = 1; i < length; ++i) {
    unsigned char b = byte(i);
    unsigned char lo = i == 1 ? low : 0x80;
    unsigned char hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return {b0, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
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
    Decoded d = DecodeUtf8(text);
    if (!d.valid) {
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
    text.remove_prefix(d.length);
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

// Queues the entry made of `parts`, in order with every other.
void Enqueue(std::initializer_list<std::string_view> parts) {
  EntryQueue& queue = Entries();
  std::unique_lock<std::mutex> lock(queue.mutex);
  queue.progressed.wait(
      lock, [&] { return queue.pending.size() < EntryQueue::kMaxPending; });
  for (std::string_view part : parts) queue.pending.append(part);
  if (queue.flusher_awake) return;
  if (StartFlusher(queue)) {
    queue.flusher_awake = true;
    lock.unlock();
    queue.work.notify_one();
    return;
  }
  WriteAll(queue, lock);
}

}  // namespace

void Print(std::string_view text) {
  const bool ends_line = !text.empty() && text.back() == '\n';
  Enqueue({Prefix(), text, ends_line ? std::string_view() : "\n"});
}

void WriteUnprefixed(std::string entry) { Enqueue({entry}); }

void Flush() {
  EntryQueue& queue = Entries();
  std::unique_lock<std::mutex> lock(queue.mutex);
  WriteAll(queue, lock);
}

void Fatal(std::string_view text) {
  Print(text);
  Flush();
  std::fflush(nullptr);
  // No static destructors: other threads may still be running.
  std::_Exit(1);
}

}  // namespace logging
