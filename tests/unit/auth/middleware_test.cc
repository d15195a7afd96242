#include "auth/middleware.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.h"
#include "jwt/jwt.h"

namespace auth {
namespace {

constexpr char kSecret[] = "unit-secret";

// Publishes settings with `kSecret` from a settings file of its own.
class MiddlewareTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool loaded = false;
    if (loaded) return;
    char folder[] = "/tmp/absensi-auth-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::ofstream(std::string(folder) + "/config.yaml")
        << "secretkey: " << kSecret << "\n";
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const bool published = config::Load().ok();
    std::filesystem::current_path(previous);
    ASSERT_TRUE(published);
    // The settings stay in memory once the file is gone.
    std::filesystem::remove_all(folder);
    ASSERT_NE(config::Data(), nullptr);
    loaded = true;
  }

  // The record the stage attaches to a request with these Authorization
  // lines.
  static AuthRequest RecordFor(std::initializer_list<std::string> lines) {
    auto request = std::make_shared<http::Request>();
    for (const auto& line : lines) {
      request->message.insert(boost::beast::http::field::authorization, line);
    }
    AuthRequest seen;
    bool called = false;
    http::Handler stage =
        Middleware()([&](const http::RequestPtr& passed, http::Responder) {
          called = true;
          const AuthRequest* record = FromRequest(*passed);
          EXPECT_NE(record, nullptr);
          if (record) seen = *record;
        });
    stage(request, http::Responder(nullptr));
    EXPECT_TRUE(called);
    return seen;
  }
};

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(MiddlewareTest, FillsTheIdentityOfAVerifiedTokenOnly) {
  const std::string valid =
      jwt::GenerateToken("a@x.id", "g-1", kSecret, 10, Now())->token;
  const std::string forged =
      jwt::GenerateToken("a@x.id", "g-1", "other", 10, Now())->token;
  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    bool identified;
  } cases[] = {
      {"none", {}, false},
      {"empty", {""}, false},
      {"valid", {"Bearer " + valid}, true},
      {"forged", {"Bearer " + forged}, false},
      {"first line counts", {"Bearer " + valid, "Bearer " + forged}, true},
      {"first line forged", {"Bearer " + forged, "Bearer " + valid}, false},
  };
  for (const auto& c : cases) {
    AuthRequest record = RecordFor(c.lines);
    graph::model::Staff expected;
    if (c.identified) {
      expected.Email = "a@x.id";
      expected.IDGoogleSignIn = "g-1";
    }
    EXPECT_EQ(record.staff, expected) << c.name;
    EXPECT_FALSE(record.isAuthenticated) << c.name;
  }
}

TEST(BearerTokenTest, TakesTheSecondOfExactlyTwoPieces) {
  const struct {
    std::string value;
    std::string token;
  } cases[] = {
      {"Bearer abc", "abc"},     {"Bearer ", ""},     {"Bearer", ""},
      {"bearer abc", ""},        {"Basic abc", ""},   {"Bearer  abc", ""},
      {"Bearer abc def", ""},    {"Bearer\tabc", ""}, {" Bearer abc", ""},
      {"Bearer a.b.c", "a.b.c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BearerToken(c.value), c.token) << c.value;
  }
}

}  // namespace
}  // namespace auth
