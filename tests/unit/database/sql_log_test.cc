#include "database/database.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "config/config.h"
#include "testing/capture_stderr.h"

namespace database {
namespace {

TEST(DataSourceNameTest, ConcatenatesTheValuesUnchanged) {
  EXPECT_EQ(DataSourceName("u", "p", "h", "3306", "d"), "u:p@tcp(h:3306)/d");
  EXPECT_EQ(DataSourceName("u", "", "h", "3306", "d"), "u:@tcp(h:3306)/d");
  EXPECT_EQ(DataSourceName("", "", "", "", ""), ":@tcp(:)/");
  EXPECT_EQ(DataSourceName("a@b", "p:/@", "h", "1", "x?y"),
            "a@b:p:/@@tcp(h:1)/x?y");
}

TEST(SqlLogTextTest, ReplacesMarksInOrderAndDropsTheRest) {
  const std::string two_marks = "UPDATE m_staff SET a = ? WHERE b = ? LIMIT 1";
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {SqlLogText(two_marks, {}), "UPDATE m_staff SET a =  WHERE b =  LIMIT 1"},
      {SqlLogText(
           two_marks,
           std::vector<std::string>{SqlArgText(5), SqlArgText(NullString{})}),
       "UPDATE m_staff SET a = 5 WHERE b = NULL LIMIT 1"},
      {SqlLogText("a ? b ?", std::vector<std::string>{"1"}), "a 1 b "},
      // The argument after the last mark follows the last piece; further
      // ones are dropped.
      {SqlLogText("a ? b", std::vector<std::string>{"1", "2", "3"}), "a 1 b2"},
      {SqlLogText("no marks", std::vector<std::string>{"1", "2"}), "no marks1"},
      {SqlLogText("WHERE x = '?'", {}), "WHERE x = ''"},
      // Statement texts are not formats.
      {SqlLogText("WHERE a LIKE '%d%' AND b = ?",
                  std::vector<std::string>{"1"}),
       "WHERE a LIKE '%d%' AND b = 1"},
      {SqlLogText("??", std::vector<std::string>{"a", "b", "c"}), "abc"},
      {SqlLogText("", {}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SqlArgTextTest, TextsByKind) {
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {SqlArgText(5), "5"},
      {SqlArgText(int64_t{-9000000000}), "-9000000000"},
      {SqlArgText(true), "true"},
      {SqlArgText(NullInt64{42, true}), "42"},
      {SqlArgText(NullInt64{42, false}), "NULL"},
      {SqlArgText(NullFloat64{1.5, true}), "1.500000"},
      {SqlArgText(NullFloat64{1.5, false}), "NULL"},
      {SqlArgText(NullBool{false, true}), "false"},
      {SqlArgText(NullBool{true, false}), "NULL"},
      {SqlArgText(NullString{"say \"hi\"", true}), R"("say \"hi\"")"},
      {SqlArgText(NullString{"x", false}), "NULL"},
      {SqlArgText("it's \"quoted\"\n"), R"("it's \"quoted\"\n")"},
      {SqlArgText(std::string("text")), R"("text")"},
      {SqlArgText(1.5), "%!q(float64=1.5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(LogSQLTest, WritesOneEntryWithOnePrefix) {
  std::string out = testing_support::CaptureStderr([] {
    LogSQL("SELECT\n\tM_CompanyLatitude\n\tFROM m_company\n\tWHERE id = ?");
  });
  std::regex entry(
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "SELECT\n\tM_CompanyLatitude\n\tFROM m_company\n\tWHERE id = \n$");
  EXPECT_TRUE(std::regex_match(out, entry)) << out;

  out = testing_support::CaptureStderr(
      [] { LogSQL("a = ? AND b = ?", 5, NullString{}); });
  EXPECT_NE(out.find(" a = 5 AND b = NULL\n"), std::string::npos) << out;
}

// Start-up failures publish no pool and say why; main stops on them.
TEST(InitDBTest, FailsWithoutSettings) {
  ASSERT_EQ(config::Data(), nullptr);
  util::Status opened = InitDB();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message,
            "cannot open the database: no settings were loaded");
}

// Publishes the settings of `dir` (in a child process, so the test's own
// stay unset), runs InitDB and reports its error on standard error.
void InitFrom(const std::string& dir) {
  std::filesystem::current_path(dir);
  if (!config::Load().ok()) std::_Exit(3);
  util::Status opened = InitDB();
  if (opened.ok()) std::_Exit(0);
  std::fprintf(stderr, "%s\n", opened.error().message.c_str());
  std::_Exit(2);
}

TEST(InitDBDeathTest, FailsWhenTheServerIsUnreachable) {
  char pattern[] = "/tmp/initdb_test_XXXXXX";
  std::string dir = mkdtemp(pattern);
  // Port 1 on the loopback interface: nothing listens there.
  std::ofstream(dir + "/config.yaml")
      << "DBuser: u\nDBpass: secret-pass\nDBhost: 127.0.0.1\nDBport: 1\n"
         "DBname: d\n";
  EXPECT_EXIT(InitFrom(dir), testing::ExitedWithCode(2),
              "^Error 2002 \\(HY000\\): Can't connect to server on "
              "'127.0.0.1' \\([0-9]+\\)\n$");
  std::filesystem::remove_all(dir);
}

// Runs in a child process: loads the settings from `dir`, opens the pool and
// uses it; exits 0 when a statement came back through Handle().
void InitAndQuery(const std::string& dir) {
  std::filesystem::current_path(dir);
  if (!config::Load().ok() || !InitDB().ok()) std::_Exit(4);
  auto rows = Handle().Query("SELECT DATABASE(), ? + 1", {"41"});
  std::string name, sum;
  if (!rows.ok() || !Scan(*rows, &name, &sum).ok()) std::_Exit(3);
  std::fprintf(stderr, "%s %s\n", name.c_str(), sum.c_str());
  std::_Exit(0);
}

TEST(InitDBDeathTest, OpensThePoolFromTheSettings) {
  const char* host = std::getenv("ABSENSI_DB_HOST");
  const char* port = std::getenv("ABSENSI_DB_PORT");
  const char* user = std::getenv("ABSENSI_DB_USER");
  const char* pass = std::getenv("ABSENSI_DB_PASS");
  const char* name = std::getenv("ABSENSI_DB_NAME");
  if (!host || !port || !user || !name) {
    GTEST_SKIP() << "ABSENSI_DB_HOST, ABSENSI_DB_PORT, ABSENSI_DB_USER and "
                    "ABSENSI_DB_NAME are not set: no database to test against";
  }
  char pattern[] = "/tmp/initdb_test_XXXXXX";
  std::string dir = mkdtemp(pattern);
  // The password comes through the environment, which wins over the file
  // (an empty one would not count there, so it stays in the file).
  const std::string password = pass ? pass : "";
  std::ofstream(dir + "/config.yaml")
      << "DBuser: '" << user
      << "'\nDBpass: " << (password.empty() ? "''" : "wrong") << "\nDBhost: '"
      << host << "'\nDBport: " << port << "\nDBname: '" << name << "'\n";
  if (!password.empty()) setenv("DBPASS", password.c_str(), 1);
  EXPECT_EXIT(InitAndQuery(dir), testing::ExitedWithCode(0),
              std::string("^") + name + " 42\n$");
  unsetenv("DBPASS");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace database
