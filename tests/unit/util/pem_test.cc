#include "util/pem.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(FirstPemBlockTest, FindsTheFirstWellFormedBlock) {
  const std::string rsa =
      "-----BEGIN RSA PRIVATE KEY-----\nQUJD\nRA==\n-----END RSA PRIVATE "
      "KEY-----\n";
  const std::string pkcs8 =
      "-----BEGIN PRIVATE KEY-----\nQUJD\n-----END PRIVATE KEY-----\n";
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> label;  // none: no block
    std::string bytes;
  } cases[] = {
      {"one block", rsa, "RSA PRIVATE KEY", "ABCD"},
      {"text before it skipped", "comment\nmore\n" + rsa, "RSA PRIVATE KEY",
       "ABCD"},
      {"first of two", pkcs8 + rsa, "PRIVATE KEY", "ABC"},
      {"CRLF lines, blanks in the body and after END",
       "-----BEGIN X-----\r\nQU JD\t\r\n-----END X----- \t\r\n", "X", "ABC"},
      {"header lines",
       "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n\nQUJD\n"
       "-----END X-----",
       "X", "ABC"},
      {"empty body", "-----BEGIN X-----\n-----END X-----\n", "X", ""},
      {"body not base64 passed over",
       "-----BEGIN A-----\nQUJ\n-----END A-----\n" + rsa, "RSA PRIVATE KEY",
       "ABCD"},
      {"END label differs", "-----BEGIN A-----\nQUJD\n-----END B-----\n" + rsa,
       "RSA PRIVATE KEY", "ABCD"},
      {"text after END on its line",
       "-----BEGIN A-----\nQUJD\n-----END A----- x\n" + rsa, "RSA PRIVATE KEY",
       "ABCD"},
      {"BEGIN line without closing dashes",
       "-----BEGIN A----\nQUJD\n-----END A-----\n", std::nullopt, ""},
      {"BEGIN not at a line start", "x-----BEGIN A-----\nQUJD\n-----END A-----",
       std::nullopt, ""},
      {"no END", "-----BEGIN A-----\nQUJD\n", std::nullopt, ""},
      {"nothing", "", std::nullopt, ""},
      {"not PEM", "just text\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto block = FirstPemBlock(c.text);
    ASSERT_EQ(block.has_value(), c.label.has_value()) << c.name;
    if (!block) continue;
    EXPECT_EQ(block->label, *c.label) << c.name;
    EXPECT_EQ(block->bytes, c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace util
