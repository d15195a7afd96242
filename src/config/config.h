// The settings: one YAML file in the working directory, overridable per key
// by the environment, watched and reloaded in place while the process runs.
//
// `Load` finds the file (base name "config"; the extensions json, toml, yaml,
// yml, properties, props, prop, hcl, tfvars, dotenv, env, ini and then none
// are tried in that order; the first that is a regular file wins and is
// always parsed as YAML), publishes the process-wide `Reader` as `Data()` and
// starts the watch. It is silent: without a usable file `Data()` stays null.
//
// Reads: the environment variable named by the key in upper case wins when it
// is set and not empty (looked up at every read); otherwise the key, lower
// case, is looked up in the current settings table. Keys of the file are
// lower-cased when the table is built.
//
// Thread safety: `Reader` reads may be made from any thread at any time; a
// reload builds the new table apart and swaps the pointer to it under a
// short lock, so a read sees the old table or the new one, never a mix. A
// read takes that lock only for its first look after a reload; otherwise it
// takes no lock at all. `Load` is called once, at start.
#ifndef ABSENSI_CONFIG_CONFIG_H_
#define ABSENSI_CONFIG_CONFIG_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/mutex.h"
#include "util/result.h"

namespace config {

// One value of the settings file, typed as YAML's core schema types a plain
// scalar (a quoted scalar is always text).
struct Value {
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  // A list or a nested mapping: reads as "" and 0.
  struct Composite {
    friend bool operator==(Composite, Composite) = default;
  };
  std::variant<Null, std::string, int64_t, double, bool, Composite> data;

  friend bool operator==(const Value&, const Value&) = default;
};

// The settings table: lower-cased key to value. Immutable once built.
using Table = std::map<std::string, Value, std::less<>>;

// Parses YAML text (the first document; it must be a mapping, or empty) into
// a table. The error says why the text is not usable.
util::Result<std::shared_ptr<const Table>> ParseTable(std::string_view yaml);

class Watch;
struct LoadFailure;

// The configuration reader.
class Reader {
 public:
  explicit Reader(std::shared_ptr<const Table> table);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // A reader over YAML text, unwatched (for tests and tools).
  static util::Result<std::unique_ptr<Reader>> FromYaml(std::string_view yaml);
  // A reader over the file at `path`, parsed as YAML whatever its name,
  // unwatched. The error names the file.
  static util::Result<std::unique_ptr<Reader>> FromFile(
      const std::string& path);

  // The value as text: texts unchanged, numbers in shortest fixed-point form
  // (3306 -> "3306"), booleans "true"/"false"; missing, null, list or
  // mapping -> "".
  std::string Get(std::string_view key) const;

  // The value as a whole number: integers unchanged, fractions cut toward
  // zero, a text of decimal digits with an optional sign and an optional
  // point followed only by zeros read as that number (else 0), true 1,
  // false 0; missing, null, list or mapping -> 0.
  int64_t GetInt(std::string_view key) const;

  // Publishes `table` in place of the current one.
  void Replace(std::shared_ptr<const Table> table);

  // Whether a watch keeps this reader current (false for `FromYaml`, and
  // once the file was removed or the watch failed).
  bool watching() const;

  // The table in force (a snapshot).
  std::shared_ptr<const Table> table() const;

 private:
  friend util::Result<std::unique_ptr<Reader>, LoadFailure> LoadFrom(
      const std::string& folder);

  // The value read for `key`: the environment's text, or the table's value,
  // or null.
  Value Lookup(std::string_view key) const;

  // The table a read should use. Each thread keeps a copy of the last
  // table it read, tagged with its publication number, so that a read only
  // touches shared reference counts after a reload.
  const Table& CurrentTable() const;

  // Guards the pointer only: a swap or a copy of it, never a lookup.
  mutable util::Mutex table_mutex_;
  std::shared_ptr<const Table> table_ GUARDED_BY(table_mutex_);
  // Publication number of `table_`, unique across all readers.
  std::atomic<uint64_t> version_;
  std::unique_ptr<Watch> watch_;
};

// The settings file in `folder` by the search order above, as
// folder + "/" + name; an error when none exists.
util::Result<std::string> FindSettingsFile(const std::string& folder);

// Why no reader came of loading. The caller decides what each kind costs:
// the service stops at start on both, silently when the watch was refused.
struct LoadFailure {
  enum class Kind {
    kUnusable,  // no settings file, an unreadable one, or not valid YAML
    kNoWatch,   // the operating system refused to create the watch
  };
  Kind kind;
  // For kUnusable, names the folder searched and the base name "config",
  // or the file and why it cannot be used.
  std::string message;
};

// Finds, reads and parses the settings file in `folder` (an absolute path
// works best: the change line names folder + "/" + file name) and starts
// watching it; the reader stops its watch when destroyed.
util::Result<std::unique_ptr<Reader>, LoadFailure> LoadFrom(
    const std::string& folder);

// Loads from the working directory and publishes the reader as `Data()`.
// Silent; on failure `Data()` stays null.
util::Result<void, LoadFailure> Load();

// The process-wide reader; null until `Load` succeeded.
const Reader* Data();

}  // namespace config

#endif  // ABSENSI_CONFIG_CONFIG_H_
