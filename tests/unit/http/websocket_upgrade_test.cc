#include "http/websocket_upgrade.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

const Fields kHandshake = {
    {"Host", "127.0.0.1:8080"},
    {"Connection", "Upgrade"},
    {"Upgrade", "websocket"},
    {"Sec-WebSocket-Version", "13"},
    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
};

// The handshake with `changes` applied: a field set to "" is removed, one
// not in the handshake is added; `extra` lines are appended as they are.
Message Handshake(const Fields& changes, std::string_view method = "GET",
                  unsigned version = 11, const Fields& extra = {}) {
  Message request;
  request.method_string(method);
  request.target("/query");
  request.version(version);
  for (const auto& [name, value] : kHandshake) request.set(name, value);
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      request.erase(name);
    } else {
      request.set(name, value);
    }
  }
  for (const auto& [name, value] : extra) request.insert(name, value);
  return request;
}

struct UpgradeCase {
  std::string name;
  Message request;
  unsigned status;  // 0: accepted
};

class UpgradeCheckTest : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(UpgradeCheckTest, Status) {
  const auto& c = GetParam();
  auto result = CheckWebSocketUpgrade(c.request);
  if (c.status == 0) {
    EXPECT_TRUE(result.ok()) << result.error().reason;
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(static_cast<unsigned>(result.error().status), c.status);
    EXPECT_FALSE(result.error().reason.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeCheckTest,
    ::testing::Values(
        UpgradeCase{"Valid", Handshake({}), 0},
        UpgradeCase{"TokensAmongOthersAnyCase",
                    Handshake({{"Connection", "keep-alive, UPGRADE"},
                               {"Upgrade", "WebSocket"}}),
                    0},
        UpgradeCase{"TokenOnASecondLine",
                    Handshake({{"Connection", "keep-alive"}}, "GET", 11,
                              {{"Connection", "upgrade"}}),
                    0},
        UpgradeCase{"NoUpgradeToken", Handshake({{"Connection", "close"}}),
                    400},
        UpgradeCase{"UpgradeNotWebsocket", Handshake({{"Upgrade", "h2c"}}),
                    400},
        UpgradeCase{"MethodNotGet", Handshake({}, "POST"), 405},
        // The token checks come first: a POST without them is a 400.
        UpgradeCase{"PostWithoutTokens",
                    Handshake({{"Connection", ""}}, "POST"), 400},
        UpgradeCase{"Http10", Handshake({}, "GET", 10), 400},
        UpgradeCase{"NoHost", Handshake({{"Host", ""}}), 400},
        UpgradeCase{"OtherVersion", Handshake({{"Sec-WebSocket-Version", "8"}}),
                    400},
        UpgradeCase{"NoVersion", Handshake({{"Sec-WebSocket-Version", ""}}),
                    400},
        UpgradeCase{"NoKey", Handshake({{"Sec-WebSocket-Key", ""}}), 400},
        UpgradeCase{"KeyNotSixteenBytes",
                    Handshake({{"Sec-WebSocket-Key", "dGhlIHNhbXBsZQ=="}}),
                    400},
        UpgradeCase{
            "KeyNotBase64",
            Handshake({{"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZ*=="}}),
            400},
        UpgradeCase{"SameOrigin",
                    Handshake({{"Origin", "http://127.0.0.1:8080"}}), 0},
        UpgradeCase{"SameOriginOtherCase",
                    Handshake({{"Host", "Example.COM:8080"},
                               {"Origin", "https://example.com:8080"}}),
                    0},
        UpgradeCase{"OriginWithoutThePort",
                    Handshake({{"Origin", "http://127.0.0.1"}}), 403},
        UpgradeCase{"OriginOtherHost",
                    Handshake({{"Origin", "http://evil.example:8080"}}), 403},
        UpgradeCase{"OriginNull", Handshake({{"Origin", "null"}}), 403},
        UpgradeCase{"OriginEmpty", Handshake({}, "GET", 11, {{"Origin", ""}}),
                    403},
        // The user part of an origin is no part of its host.
        UpgradeCase{
            "OriginWithUser",
            Handshake({{"Origin", "http://127.0.0.1:8080@evil.example"}}), 403},
        // Only a whole serialized origin names a host: a port that is not
        // all digits, a path, a query, another scheme or none is refused.
        UpgradeCase{
            "OriginPortFollowedByAHost",
            Handshake({{"Origin", "http://127.0.0.1:8080.evil.example"}}), 403},
        UpgradeCase{"OriginWithAPath",
                    Handshake({{"Origin", "http://127.0.0.1:8080/x"}}), 403},
        UpgradeCase{"OriginWithAQuery",
                    Handshake({{"Origin", "http://127.0.0.1:8080?x"}}), 403},
        UpgradeCase{"OriginOtherScheme",
                    Handshake({{"Origin", "ws://127.0.0.1:8080"}}), 403},
        UpgradeCase{"OriginWithoutScheme",
                    Handshake({{"Origin", "127.0.0.1:8080"}}), 403},
        UpgradeCase{"OriginEmptyPort",
                    Handshake({{"Host", "127.0.0.1:"},
                               {"Origin", "http://127.0.0.1:"}}),
                    403},
        UpgradeCase{"OriginWithoutPortAgainstHostWithout",
                    Handshake({{"Host", "example.com"},
                               {"Origin", "HTTPS://example.com"}}),
                    0},
        UpgradeCase{"OriginIpv6",
                    Handshake({{"Host", "[::1]:8080"},
                               {"Origin", "http://[::1]:8080"}}),
                    0}),
    [](const auto& info) { return info.param.name; });

TEST(RefusalResponseTest, StatusTextAndVersion) {
  Response response = RefusalResponse(
      {boost::beast::http::status::forbidden, "the origin is not the host"});
  EXPECT_EQ(response.result_int(), 403);
  EXPECT_EQ(response.body(), "Forbidden\n");
  EXPECT_EQ(response["Sec-WebSocket-Version"], "13");
}

TEST(SelectSubprotocolTest, ServerPreferenceOverClientOrder) {
  constexpr std::string_view supported[] = {"graphql-ws",
                                            "graphql-transport-ws"};
  struct Case {
    std::vector<std::string> lines;
    std::string_view chosen;
  };
  const Case cases[] = {
      {{"graphql-transport-ws, graphql-ws"}, "graphql-ws"},
      {{"graphql-transport-ws"}, "graphql-transport-ws"},
      {{"chat", "graphql-transport-ws"}, "graphql-transport-ws"},
      {{"GRAPHQL-WS"}, ""},
      {{"chat"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    Message request = Handshake({});
    for (const auto& line : c.lines)
      request.insert("Sec-WebSocket-Protocol", line);
    EXPECT_EQ(SelectSubprotocol(request, supported), c.chosen)
        << (c.lines.empty() ? "(none)" : c.lines.front());
  }
}

}  // namespace
}  // namespace http
