#include "config/config.h"

#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <sys/stat.h>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "config/watch.h"
#include "logging/logger.h"
#include "util/ascii.h"
#include "util/file.h"
#include "util/number_format.h"

namespace config {
namespace {

constexpr const char* kBaseName = "config";
constexpr const char* kExtensions[] = {
    "json", "toml",   "yaml",   "yml", "properties", "props", "prop",
    "hcl",  "tfvars", "dotenv", "env", "ini",        ""};

bool AllOf(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsCoreFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

Value FloatOf(std::string_view s) {
  std::string text(s);
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  double d = std::strtod(text.c_str(), nullptr);  // "C" locale digits
  return Value{d};
}

// Integers in base `base` (the digits only); out of the int64 range they
// are kept as doubles, as a reader of the number would expect.
Value IntegerOf(bool negative, std::string_view digits, int base) {
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(),
                                   magnitude, base);
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    if (!negative && magnitude <= kMaxPositive) {
      return Value{static_cast<int64_t>(magnitude)};
    }
    if (negative && magnitude <= kMaxPositive + 1) {
      return Value{static_cast<int64_t>(0 - magnitude)};
    }
  }
  // Too large for int64: the nearest double, as strtod rounds it.
  std::string text = (base == 16 ? "0x" : "") + std::string(digits);
  double d = 0;
  if (base == 8) {
    for (char c : digits) d = d * 8 + (c - '0');
  } else {
    d = std::strtod(text.c_str(), nullptr);
  }
  return Value{negative ? -d : d};
}

// A plain scalar typed by the YAML 1.2 core schema.
Value ResolvePlain(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
    return Value{Value::Null{}};
  }
  if (s == "true" || s == "True" || s == "TRUE") return Value{true};
  if (s == "false" || s == "False" || s == "FALSE") return Value{false};
  std::string_view v(s);
  bool negative = false;
  std::string_view unsigned_part = v;
  if (v[0] == '-' || v[0] == '+') {
    negative = v[0] == '-';
    unsigned_part.remove_prefix(1);
  }
  if (AllOf(unsigned_part, IsDigit)) {
    return IntegerOf(negative, unsigned_part, 10);
  }
  if (v.starts_with("0o") && AllOf(v.substr(2), IsOctal)) {
    return IntegerOf(false, v.substr(2), 8);
  }
  if (v.starts_with("0x") && AllOf(v.substr(2), IsHex)) {
    return IntegerOf(false, v.substr(2), 16);
  }
  if (IsCoreFloat(v)) return FloatOf(v);
  std::string_view inf = unsigned_part;
  if (inf == ".inf" || inf == ".Inf" || inf == ".INF") {
    double d = std::numeric_limits<double>::infinity();
    return Value{negative ? -d : d};
  }
  if (v == ".nan" || v == ".NaN" || v == ".NAN") {
    return Value{std::numeric_limits<double>::quiet_NaN()};
  }
  return Value{s};
}

Value ValueOf(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar: {
      const std::string& tag = node.Tag();
      // "!" marks a quoted or block scalar: always text.
      if (tag == "!" || tag == "tag:yaml.org,2002:str") {
        return Value{node.Scalar()};
      }
      return ResolvePlain(node.Scalar());
    }
    case YAML::NodeType::Sequence:
    case YAML::NodeType::Map:
      return Value{Value::Composite{}};
    default:
      return Value{Value::Null{}};
  }
}

// A text read as a whole number: an optional sign, decimal digits, and an
// optional point followed only by zeros (at least one). Anything else is 0.
int64_t WholeNumberOf(std::string_view text) {
  size_t point = text.rfind('.');
  if (point != std::string_view::npos) {
    std::string_view zeros = text.substr(point + 1);
    if (zeros.empty() ||
        zeros.find_first_not_of('0') != std::string_view::npos) {
      return 0;
    }
    text = text.substr(0, point);
  }
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return 0;
  }
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Publication numbers of settings tables, and each thread's copy of the
// last table it read.
std::atomic<uint64_t> g_next_version{1};
struct CachedTable {
  uint64_t version = 0;
  std::shared_ptr<const Table> table;
};
thread_local CachedTable t_cached;

// The process-wide reader and why it is missing.
std::atomic<const Reader*> g_data{nullptr};

}  // namespace

util::Result<std::shared_ptr<const Table>> ParseTable(std::string_view yaml) {
  // The YAML library reports failures as exceptions; none may escape, since
  // reloads run on the watch's own thread.
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    auto table = std::make_shared<Table>();
    if (root.IsNull()) return std::shared_ptr<const Table>(std::move(table));
    if (!root.IsMap()) {
      return util::MakeError(
          "the settings are not a mapping of keys to values");
    }
    for (const auto& entry : root) {
      if (!entry.first.IsScalar()) continue;  // no key of ours is composite
      // Later entries win, also over keys that differ only in case.
      table->insert_or_assign(util::AsciiToLower(entry.first.Scalar()),
                              ValueOf(entry.second));
    }
    return std::shared_ptr<const Table>(std::move(table));
  } catch (const std::exception& e) {
    return util::MakeError(e.what());
  }
}

namespace {

// The table in the file at `path`, for the first reading and every reload;
// the error names the file.
util::Result<std::shared_ptr<const Table>> ReadTable(const std::string& path) {
  auto text = util::ReadFile(path);
  if (!text.ok()) return std::move(text).error();
  auto table = ParseTable(*text);
  if (!table.ok()) {
    return util::MakeError("settings file " + path +
                           " is not valid YAML: " + table.error().message);
  }
  return table;
}

}  // namespace

Reader::Reader(std::shared_ptr<const Table> table)
    : table_(std::move(table)), version_(g_next_version.fetch_add(1)) {}

Reader::~Reader() = default;

util::Result<std::unique_ptr<Reader>> Reader::FromYaml(std::string_view yaml) {
  auto table = ParseTable(yaml);
  if (!table.ok()) return std::move(table).error();
  return std::make_unique<Reader>(std::move(table).value());
}

util::Result<std::unique_ptr<Reader>> Reader::FromFile(
    const std::string& path) {
  auto table = ReadTable(path);
  if (!table.ok()) return std::move(table).error();
  return std::make_unique<Reader>(std::move(table).value());
}

void Reader::Replace(std::shared_ptr<const Table> table) {
  {
    util::MutexLock lock(table_mutex_);
    table_.swap(table);
  }
  // The old table (now in `table`) is released outside the lock.
  // Published after the table: whoever sees the new number sees the table.
  version_.store(g_next_version.fetch_add(1), std::memory_order_release);
}

const Table& Reader::CurrentTable() const {
  uint64_t version = version_.load(std::memory_order_acquire);
  if (t_cached.version != version || t_cached.table == nullptr) {
    t_cached.table = table();
    t_cached.version = version;
  }
  return *t_cached.table;
}

bool Reader::watching() const { return watch_ && watch_->running(); }

std::shared_ptr<const Table> Reader::table() const {
  util::MutexLock lock(table_mutex_);
  return table_;
}

Value Reader::Lookup(std::string_view key) const {
  std::string name = util::AsciiToUpper(key);
  const char* env = std::getenv(name.c_str());
  if (env != nullptr && env[0] != '\0') return Value{std::string(env)};
  const Table& table = CurrentTable();
  auto it = table.find(util::AsciiToLower(key));
  if (it == table.end()) return Value{Value::Null{}};
  return it->second;
}

std::string Reader::Get(std::string_view key) const {
  Value value = Lookup(key);
  struct Visitor {
    std::string operator()(Value::Null) const { return ""; }
    std::string operator()(Value::Composite) const { return ""; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      return util::FormatShortestFixed(d);
    }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
  };
  return std::visit(Visitor{}, value.data);
}

int64_t Reader::GetInt(std::string_view key) const {
  Value value = Lookup(key);
  struct Visitor {
    int64_t operator()(Value::Null) const { return 0; }
    int64_t operator()(Value::Composite) const { return 0; }
    int64_t operator()(const std::string& s) const { return WholeNumberOf(s); }
    int64_t operator()(int64_t i) const { return i; }
    int64_t operator()(double d) const { return util::TruncateToInt64(d); }
    int64_t operator()(bool b) const { return b ? 1 : 0; }
  };
  return std::visit(Visitor{}, value.data);
}

util::Result<std::string> FindSettingsFile(const std::string& folder) {
  std::string prefix = folder.empty()         ? std::string()
                       : folder.back() == '/' ? folder
                                              : folder + "/";
  for (const char* extension : kExtensions) {
    std::string path = prefix + kBaseName;
    if (extension[0] != '\0') path = path + "." + extension;
    struct stat info;
    // A folder of that name does not count; anything else that exists does.
    if (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      return path;
    }
  }
  return util::MakeError("no settings file with the base name \"" +
                         std::string(kBaseName) + "\" (" + kBaseName +
                         ".yaml, " + kBaseName + ".yml, " + kBaseName +
                         ".json, ...) in " + (folder.empty() ? "." : folder));
}

util::Result<std::unique_ptr<Reader>, LoadFailure> LoadFrom(
    const std::string& folder) {
  auto unusable = [](util::Error error) {
    return LoadFailure{LoadFailure::Kind::kUnusable, std::move(error.message)};
  };
  auto path = FindSettingsFile(folder);
  if (!path.ok()) return unusable(std::move(path).error());
  auto read = Reader::FromFile(*path);
  if (!read.ok()) return unusable(std::move(read).error());
  std::unique_ptr<Reader> reader = std::move(read).value();

  std::string file_path = *path;
  std::string file_name = file_path.substr(file_path.rfind('/') + 1);
  std::string watched = folder.empty() ? "." : folder;
  while (watched.size() > 1 && watched.back() == '/') watched.pop_back();
  Reader* target = reader.get();
  auto watch = Watch::Start(
      watched, file_name, [target, file_path](const std::string& event_path) {
        // A failed reload keeps the table in force; the notice is written
        // either way.
        try {
          auto fresh = ReadTable(file_path);
          if (fresh.ok()) target->Replace(std::move(fresh).value());
        } catch (const std::exception&) {
          // Out of memory while reading: the table in force stays.
        }
        logging::Print("config file changed " + event_path);
      });
  if (!watch.ok()) {
    return LoadFailure{LoadFailure::Kind::kNoWatch,
                       std::move(watch).error().message};
  }
  reader->watch_ = std::move(watch).value();
  return reader;
}

util::Result<void, LoadFailure> Load() {
  char buffer[PATH_MAX];
  std::string folder = ::getcwd(buffer, sizeof buffer) ? buffer : ".";
  auto reader = LoadFrom(folder);
  if (!reader.ok()) return std::move(reader).error();
  // Lives as long as the process; its watch thread with it.
  g_data.store(std::move(reader).value().release());
  return {};
}

const Reader* Data() { return g_data.load(); }

}  // namespace config
