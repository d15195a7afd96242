/*
 * Checks how ApplyHttpSettings turns YAML settings into http::ServerOptions. Both tests go through
 * Applied, which parses the text, starts from default options and lets the settings overwrite
 * them. One test feeds usable values and checks the converted units; the other feeds unusable ones
 * and expects the defaults to stay, with the complaints listed in full.
 */
#include "server/http_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace server {
namespace {

using std::chrono::milliseconds;

http::ServerOptions Applied(const std::string& yaml,
                            std::vector<std::string>* complaints = nullptr) {
  auto settings = config::Reader::FromYaml(yaml);
  EXPECT_TRUE(settings.ok());
  http::ServerOptions options;
  auto said = ApplyHttpSettings(**settings, options);
  if (complaints != nullptr) *complaints = said;
  return options;
}

TEST(HttpSettingsTest, SecondsAndMebibytesReplaceTheDefaults) {
  // Seconds become milliseconds, so 0.25 gives 250, and the quoted 1.5 is read as a number too.
  const http::ServerOptions options = Applied(
      "httpHeaderTimeout: 0.25\nhttpBodyTimeout: 2\nhttpSendTimeout: \"1.5\"\n"
      "httpIdleTimeout: 0.0001\nhttpBodyMemory: 64\n");
  EXPECT_EQ(options.time_limits.header, milliseconds(250));
  EXPECT_EQ(options.time_limits.body, milliseconds(2000));
  EXPECT_EQ(options.time_limits.send, milliseconds(1500));
  // Never below a millisecond, which would be no limit at all.
  EXPECT_EQ(options.time_limits.idle, milliseconds(1));
  EXPECT_EQ(options.body_memory, 64u << 20);
}

TEST(HttpSettingsTest, MissingOrUnusableValuesKeepTheDefaults) {
  const http::ServerOptions defaults;
  std::vector<std::string> complaints;
  const http::ServerOptions options = Applied(
      "httpHeaderTimeout: ''\nhttpBodyTimeout: 0\nhttpSendTimeout: -3\n"
      "httpIdleTimeout: soon\nhttpBodyMemory: 2000000000\n",
      &complaints);
  // The empty string counts as unset: the default stays, yet the list below has no entry for it.
  EXPECT_EQ(options.time_limits.header, defaults.time_limits.header);
  EXPECT_EQ(options.time_limits.body, defaults.time_limits.body);
  EXPECT_EQ(options.time_limits.send, defaults.time_limits.send);
  EXPECT_EQ(options.time_limits.idle, defaults.time_limits.idle);
  EXPECT_EQ(options.body_memory, defaults.body_memory);
  // The whole vector is compared, so order and exact wording count, and the defaults named in the
  // messages must match those of ServerOptions.
  EXPECT_EQ(
      complaints,
      (std::vector<std::string>{
          "httpBodyTimeout \"0\" is not a positive number of seconds; "
          "60 is used",
          "httpSendTimeout \"-3\" is not a positive number of seconds; "
          "60 is used",
          "httpIdleTimeout \"soon\" is not a positive number of seconds; "
          "75 is used",
          "httpBodyMemory \"2000000000\" is not a positive number of MiB; 256 "
          "is used",
      }));
}

}  // namespace
}  // namespace server
