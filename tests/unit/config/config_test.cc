#include "config/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/sanitizers.h"

namespace config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<Reader> ReaderOf(const std::string& yaml) {
  auto reader = Reader::FromYaml(yaml);
  EXPECT_TRUE(reader.ok()) << reader.error().message;
  return std::move(reader).value();
}

TEST(ReaderTest, GetAndGetIntFollowYamlTyping) {
  auto reader = ReaderOf(
      "port: 3306\n"
      "quoted_int: '90'\n"
      "double_quoted: \"90\"\n"
      "whole_float: 90.0\n"
      "fraction: 1.5\n"
      "negative_fraction: -1.5\n"
      "quoted_fraction: '1.5'\n"
      "quoted_zeros: '90.00'\n"
      "quoted_point: '90.'\n"
      "word: abc\n"
      "yes: true\n"
      "no: FALSE\n"
      "capital: True\n"
      "quoted_true: 'true'\n"
      "nothing: ~\n"
      "null_word: null\n"
      "empty:\n"
      "list: [1, 2]\n"
      "map: {a: 1}\n"
      "hex: 0x1F\n"
      "octal: 0o17\n"
      "leading_zero: 0755\n"
      "tiny: 0.000015\n"
      "big: 1e21\n"
      "huge_int: 99999999999999999999\n"
      "inf: .inf\n"
      "nan: .nan\n"
      "folder: /srv/doc/\n"
      "block: |\n  two\n  lines\n"
      "tagged: !!str 5\n"
      "spaced: ' padded '\n");
  const struct {
    const char* key;
    std::string text;
    int64_t number;
  } cases[] = {
      {"port", "3306", 3306},
      {"quoted_int", "90", 90},
      {"double_quoted", "90", 90},
      {"whole_float", "90", 90},
      {"fraction", "1.5", 1},
      {"negative_fraction", "-1.5", -1},
      {"quoted_fraction", "1.5", 0},
      {"quoted_zeros", "90.00", 90},
      {"quoted_point", "90.", 0},
      {"word", "abc", 0},
      {"yes", "true", 1},
      {"no", "false", 0},
      {"capital", "true", 1},
      {"quoted_true", "true", 0},
      {"nothing", "", 0},
      {"null_word", "", 0},
      {"empty", "", 0},
      {"list", "", 0},
      {"map", "", 0},
      {"hex", "31", 31},
      {"octal", "15", 15},
      {"leading_zero", "755", 755},
      {"tiny", "0.000015", 0},
      {"big", "1000000000000000000000", INT64_MAX},
      {"huge_int", "100000000000000000000", INT64_MAX},
      {"inf", "+Inf", INT64_MAX},
      {"nan", "NaN", 0},
      {"folder", "/srv/doc/", 0},
      {"block", "two\nlines\n", 0},
      {"tagged", "5", 5},
      {"spaced", " padded ", 0},
      {"missing", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader->Get(c.key), c.text) << c.key;
    EXPECT_EQ(reader->GetInt(c.key), c.number) << c.key;
  }
}

TEST(ReaderTest, WholeNumberTexts) {
  const struct {
    const char* text;
    int64_t number;
  } cases[] = {
      {"'90'", 90},
      {"'-90'", -90},
      {"'+90'", 90},
      {"'90.0'", 90},
      {"'-7.000'", -7},
      {"'90.5'", 0},
      {"'.0'", 0},
      {"'+-5'", 0},
      {"' 90'", 0},
      {"'90 '", 0},
      {"'1e3'", 0},
      {"'0x10'", 0},
      {"''", 0},
      {"'-'", 0},
      {"'9223372036854775807'", INT64_MAX},
      {"'9223372036854775808'", 0},
  };
  for (const auto& c : cases) {
    auto reader = ReaderOf(std::string("v: ") + c.text);
    EXPECT_EQ(reader->GetInt("v"), c.number) << c.text;
  }
}

TEST(ReaderTest, KeysIgnoreCase) {
  for (const char* key : {"dbuser", "DBUSER", "DbUsEr"}) {
    auto reader = ReaderOf(std::string(key) + ": app");
    EXPECT_EQ(reader->Get("DBuser"), "app") << key;
    EXPECT_EQ(reader->Get("dbUSER"), "app") << key;
  }
}

TEST(ReaderTest, NonEmptyEnvironmentVariableWinsAtEveryRead) {
  auto reader = ReaderOf("absensiTestHost: filehost\nabsensiTestMinutes: 5");
  unsetenv("ABSENSITESTHOST");
  EXPECT_EQ(reader->Get("absensiTestHost"), "filehost");
  setenv("ABSENSITESTHOST", "envhost", 1);
  EXPECT_EQ(reader->Get("absensiTestHost"), "envhost");
  EXPECT_EQ(reader->Get("ABSENSITESTHOST"), "envhost");
  setenv("ABSENSITESTHOST", "", 1);
  EXPECT_EQ(reader->Get("absensiTestHost"), "filehost");
  unsetenv("ABSENSITESTHOST");

  setenv("ABSENSITESTMINUTES", "90", 1);
  EXPECT_EQ(reader->GetInt("absensiTestMinutes"), 90);
  setenv("ABSENSITESTMINUTES", "1.5", 1);  // a text: no whole number
  EXPECT_EQ(reader->GetInt("absensiTestMinutes"), 0);
  unsetenv("ABSENSITESTMINUTES");
  EXPECT_EQ(reader->GetInt("absensiTestMinutes"), 5);

  // Also for keys that the file lacks.
  setenv("ABSENSITESTONLYENV", "x", 1);
  EXPECT_EQ(reader->Get("absensiTestOnlyEnv"), "x");
  unsetenv("ABSENSITESTONLYENV");
}

TEST(ReaderTest, RejectsTextsThatAreNoSettingsMapping) {
  for (const char* yaml : {"a: [1", "just a text", "- a\n- b", "a: 1\n b: 2"}) {
    EXPECT_FALSE(Reader::FromYaml(yaml).ok()) << yaml;
  }
  // An empty file is a valid, empty table.
  auto empty = ReaderOf("");
  EXPECT_EQ(empty->Get("DBuser"), "");
}

// A temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/config_test_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(*this / name, std::ios::trunc) << content;
  }

 private:
  std::string path_;
};

TEST(FindSettingsFileTest, FirstExistingFileInSearchOrderWins) {
  TempFolder dir;
  auto none = FindSettingsFile(dir.path());
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message.find(dir.path()), std::string::npos);
  EXPECT_NE(none.error().message.find("\"config\""), std::string::npos);

  dir.Write("config", "a: bare");
  EXPECT_EQ(*FindSettingsFile(dir.path()), dir / "config");
  dir.Write("config.ini", "a: ini");
  EXPECT_EQ(*FindSettingsFile(dir.path()), dir / "config.ini");
  dir.Write("config.yml", "a: yml");
  EXPECT_EQ(*FindSettingsFile(dir.path()), dir / "config.yml");
  dir.Write("config.yaml", "a: yaml");
  EXPECT_EQ(*FindSettingsFile(dir.path()), dir / "config.yaml");
  // A folder named like a better candidate does not count.
  fs::create_directory(dir / "config.json");
  EXPECT_EQ(*FindSettingsFile(dir.path()), dir / "config.yaml");
  fs::remove(dir / "config.json");
  dir.Write("config.json", "a: json");
  EXPECT_EQ(*FindSettingsFile(dir.path()), dir / "config.json");
}

TEST(LoadFromTest, ParsesAnyExtensionAsYaml) {
  TempFolder dir;
  dir.Write("config.json", "DBuser: from_json\n");
  dir.Write("config.yaml", "DBuser: from_yaml\n");
  auto reader = LoadFrom(dir.path());
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  EXPECT_EQ((*reader)->Get("DBuser"), "from_json");
  EXPECT_TRUE((*reader)->watching());
}

TEST(LoadFromTest, FailsWithoutAUsableFile) {
  TempFolder dir;
  auto missing = LoadFrom(dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, LoadFailure::Kind::kUnusable);
  dir.Write("config.yaml", "a: [unclosed");
  auto invalid = LoadFrom(dir.path());
  ASSERT_FALSE(invalid.ok());
  EXPECT_NE(invalid.error().message.find("config.yaml"), std::string::npos);
}

// Sends fd 2 to a file while alive, so the watch's log lines can be read.
class StderrCapture {
 public:
  StderrCapture() {
    char pattern[] = "/tmp/config_log_XXXXXX";
    int fd = mkstemp(pattern);
    path_ = pattern;
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    unlink(path_.c_str());
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  int Count(const std::string& needle) const {
    std::string text = Text();
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }

 private:
  std::string path_;
  int saved_;
};

// Polls `done` for up to ten seconds (a generous bound for a loaded machine,
// not a speed goal).
template <typename Done>
bool Eventually(Done done) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms)) {
    if (done()) return true;
  }
  return done();
}

// Runs `step` over and over on a thread of its own until it is destroyed,
// also when an assertion ends the test early.
class Repeatedly {
 public:
  explicit Repeatedly(std::function<void()> step)
      : thread_([this, step = std::move(step)] {
          while (!stop_) step();
        }) {}
  ~Repeatedly() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(WatchTest, SavingReloadsAndLogsTheChange) {
  TempFolder dir;
  dir.Write("config.yaml", "clockInFolder: /old/\n");
  auto loaded = LoadFrom(dir.path());
  ASSERT_TRUE(loaded.ok());
  const Reader& reader = **loaded;
  StderrCapture log;
  const std::string line = "config file changed " + (dir / "config.yaml");

  dir.Write("config.yaml", "clockInFolder: /new/\n");
  ASSERT_TRUE(Eventually([&] { return log.Count(line + "\n") >= 1; }))
      << log.Text();
  EXPECT_EQ(reader.Get("clockInFolder"), "/new/");

  // An invalid file keeps every key, and is still announced.
  int before = log.Count(line);
  dir.Write("config.yaml", "clockInFolder: [broken\n");
  ASSERT_TRUE(Eventually([&] { return log.Count(line) > before; }));
  EXPECT_EQ(reader.Get("clockInFolder"), "/new/");

  // Replacing the file by a rename counts as a creation. The notice follows
  // the reload: both are waited for.
  before = log.Count(line);
  dir.Write("next.tmp", "clockInFolder: /renamed/\n");
  fs::rename(dir / "next.tmp", dir / "config.yaml");
  ASSERT_TRUE(Eventually([&] {
    return reader.Get("clockInFolder") == "/renamed/" &&
           log.Count(line) > before;
  }));

  // Changing only attributes or another file reloads nothing.
  before = log.Count("config file changed");
  chmod((dir / "config.yaml").c_str(), 0600);
  dir.Write("other.yaml", "x: 1\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.Count("config file changed"), before);
}

TEST(WatchTest, RemovalEndsTheWatchForGood) {
  TempFolder dir;
  dir.Write("config.yaml", "document: /kept/\n");
  auto loaded = LoadFrom(dir.path());
  ASSERT_TRUE(loaded.ok());
  const Reader& reader = **loaded;
  StderrCapture log;

  fs::remove(dir / "config.yaml");
  ASSERT_TRUE(Eventually([&] { return !reader.watching(); }));
  dir.Write("config.yaml", "document: /ignored/\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reader.Get("document"), "/kept/");
  EXPECT_EQ(log.Count("config file changed"), 0) << log.Text();
}

// A writer that keeps the file open never closes it for the watch to see;
// its write still counts while other files of the folder (a log written
// beside the settings) keep changing.
TEST(WatchTest, WriteWithoutCloseReloadsDespiteOtherFilesChanging) {
  TempFolder dir;
  dir.Write("config.yaml", "document: /old/\n");
  auto loaded = LoadFrom(dir.path());
  ASSERT_TRUE(loaded.ok());
  const Reader& reader = **loaded;
  StderrCapture log;

  Repeatedly busy([&] {
    std::ofstream(dir / "server.log", std::ios::app) << "entry\n";
    std::this_thread::sleep_for(20ms);
  });
  int fd = open((dir / "config.yaml").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  const std::string text = "document: /new/\n";
  EXPECT_EQ(write(fd, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  EXPECT_TRUE(Eventually([&] { return reader.Get("document") == "/new/"; }));
  close(fd);
}

TEST(WatchTest, SwappedLinkTargetReloads) {
  // The layout of mounted configuration volumes: config.yaml links through
  // "..data", and a new version arrives by swapping that link.
  TempFolder dir;
  fs::create_directory(dir / "v1");
  fs::create_directory(dir / "v2");
  dir.Write("v1/config.yaml", "secretkey: one\n");
  dir.Write("v2/config.yaml", "secretkey: two\n");
  fs::create_directory_symlink("v1", dir / "..data");
  fs::create_symlink("..data/config.yaml", dir / "config.yaml");
  auto loaded = LoadFrom(dir.path());
  ASSERT_TRUE(loaded.ok());
  const Reader& reader = **loaded;
  EXPECT_EQ(reader.Get("secretkey"), "one");
  StderrCapture log;

  fs::create_directory_symlink("v2", dir / "..data_tmp");
  fs::rename(dir / "..data_tmp", dir / "..data");
  ASSERT_TRUE(Eventually([&] { return reader.Get("secretkey") == "two"; }));
  EXPECT_TRUE(Eventually([&] {
    return log.Count("config file changed " + (dir / "..data")) == 1;
  })) << log.Text();
}

TEST(WatchTest, ReadersSeeWholeTablesDuringReloads) {
  TempFolder dir;
  dir.Write("config.yaml", "a: 0\nb: 0\n");
  auto loaded = LoadFrom(dir.path());
  ASSERT_TRUE(loaded.ok());
  const Reader& reader = **loaded;
  StderrCapture log;

  std::atomic<int> mismatches{0};
  {
    Repeatedly checker([&] {
      auto table = reader.table();
      if (table->at("a").data != table->at("b").data) ++mismatches;
    });
    for (int i = 1; i <= 20; ++i) {
      std::string v = std::to_string(i);
      dir.Write("next.tmp", "a: " + v + "\nb: " + v + "\n");
      fs::rename(dir / "next.tmp", dir / "config.yaml");
      ASSERT_TRUE(Eventually([&] { return reader.GetInt("a") == i; }));
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Uses up the descriptors but one (enough to read the settings file, none
// left for the watch), loads, and gives them back. Nothing when the
// process already holds more descriptors than the lowered limit allows.
std::optional<util::Result<std::unique_ptr<Reader>, LoadFailure>>
LoadWithOneDescriptorLeft(const std::string& folder) {
  rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 64;
  setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> opened;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) opened.push_back(fd);
  std::optional<util::Result<std::unique_ptr<Reader>, LoadFailure>> loaded;
  if (!opened.empty()) {
    close(opened.back());
    opened.pop_back();
    loaded.emplace(LoadFrom(folder));
  }
  for (int fd : opened) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  return loaded;
}

using testing_support::kAddressSanitizer;

TEST(LoadFromTest, ReportsAWatchThatCannotBeCreated) {
  if (kAddressSanitizer) {
    // The sanitizers' own checks open descriptors (a pipe to probe memory)
    // and report falsely once none are left.
    GTEST_SKIP() << "needs a build without the address sanitizer";
  }
  TempFolder dir;
  dir.Write("config.yaml", "a: 1\n");
  auto loaded = LoadWithOneDescriptorLeft(dir.path());
  if (!loaded) GTEST_SKIP() << "more than 64 descriptors already open";
  ASSERT_FALSE(loaded->ok());
  EXPECT_EQ(loaded->error().kind, LoadFailure::Kind::kNoWatch);
}

TEST(LoadTest, WithoutASettingsFileDataStaysNullAndTheReasonIsReturned) {
  TempFolder dir;
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  auto loaded = Load();
  fs::current_path(cwd);
  EXPECT_EQ(Data(), nullptr);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind, LoadFailure::Kind::kUnusable);
  EXPECT_NE(loaded.error().message.find(dir.path()), std::string::npos);
}

TEST(LoadTest, PublishesTheReaderOfTheWorkingDirectory) {
  TempFolder dir;
  dir.Write("config.yaml", "DBname: absensi\n");
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  auto loaded = Load();
  fs::current_path(cwd);
  EXPECT_TRUE(loaded.ok());
  ASSERT_NE(Data(), nullptr);
  EXPECT_EQ(Data()->Get("DBname"), "absensi");
}

}  // namespace
}  // namespace config
