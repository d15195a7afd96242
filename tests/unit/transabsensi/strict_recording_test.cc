#include "transabsensi/strict_recording.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "config/config.h"

namespace transabsensi {
namespace {

std::unique_ptr<config::Reader> Settings(const char* yaml) {
  auto reader = config::Reader::FromYaml(yaml);
  EXPECT_TRUE(reader.ok()) << yaml;
  return reader.ok() ? std::move(*reader) : nullptr;
}

TEST(StrictRecordingOnTest, OnlyTrueOrOneTurnsItOn) {
  const struct {
    const char* yaml;
    bool on;
  } cases[] = {
      {"strictRecording: true", true},    {"strictrecording: True", true},
      {"strictRecording: 'TRUE'", true},  {"strictRecording: 1", true},
      {"strictRecording: '1'", true},     {"strictRecording: false", false},
      {"strictRecording: 0", false},      {"strictRecording: yes", false},
      {"strictRecording: 'on'", false},   {"strictRecording:", false},
      {"strictRecording: [true]", false}, {"other: true", false},
  };
  unsetenv("STRICTRECORDING");
  for (const auto& c : cases) {
    EXPECT_EQ(StrictRecordingOn(Settings(c.yaml).get()), c.on) << c.yaml;
  }
  EXPECT_FALSE(StrictRecordingOn(nullptr));
  // The environment, when set and not empty, wins over the file.
  auto off = Settings("strictRecording: false");
  setenv("STRICTRECORDING", "true", 1);
  EXPECT_TRUE(StrictRecordingOn(off.get()));
  setenv("STRICTRECORDING", "", 1);
  EXPECT_FALSE(StrictRecordingOn(off.get()));
  unsetenv("STRICTRECORDING");
}

}  // namespace
}  // namespace transabsensi
