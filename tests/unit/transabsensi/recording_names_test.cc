#include "transabsensi/recording_names.h"

#include <gtest/gtest.h>

namespace transabsensi {
namespace {

std::tm Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

TEST(RecordingNamesTest, NamesFromOneInstant) {
  struct Case {
    const char* name;
    std::tm local;
    const char* prefix;
    const char* document;
    const char* clock;
    PhotoNames expected;
  };
  const Case cases[] = {
      {"clock-in with a closing slash",
       Local(2024, 3, 7, 8, 5, 9),
       "clockin_",
       "/srv/doc/",
       "08:05:09",
       {"202403", "clockin_k001_2024-03-07_08_05_09.jpg",
        "selfie_attachment/202403/clockin_k001_2024-03-07_08_05_09.jpg",
        "/srv/doc/selfie_attachment/202403/",
        "/srv/doc/selfie_attachment/202403/"
        "clockin_k001_2024-03-07_08_05_09.jpg"}},
      {"clock-out, no separator added",
       Local(2024, 3, 7, 8, 5, 9),
       "clockout_",
       "/srv/doc",
       "08:05:09",
       {"202403", "clockout_k001_2024-03-07_08_05_09.jpg",
        "selfie_attachment/202403/clockout_k001_2024-03-07_08_05_09.jpg",
        "/srv/docselfie_attachment/202403/",
        "/srv/docselfie_attachment/202403/"
        "clockout_k001_2024-03-07_08_05_09.jpg"}},
      {"midnight, empty document",
       Local(2024, 12, 1, 0, 0, 0),
       "clockin_",
       "",
       "00:00:00",
       {"202412", "clockin_k001_2024-12-01_00_00_00.jpg",
        "selfie_attachment/202412/clockin_k001_2024-12-01_00_00_00.jpg",
        "selfie_attachment/202412/",
        "selfie_attachment/202412/clockin_k001_2024-12-01_00_00_00.jpg"}},
      {"last second of a month",
       Local(2024, 1, 31, 23, 59, 59),
       "clockin_",
       "d/",
       "23:59:59",
       {"202401", "clockin_k001_2024-01-31_23_59_59.jpg",
        "selfie_attachment/202401/clockin_k001_2024-01-31_23_59_59.jpg",
        "d/selfie_attachment/202401/",
        "d/selfie_attachment/202401/clockin_k001_2024-01-31_23_59_59.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClockText(c.local), c.clock);
    const PhotoNames names = NamePhoto(c.local, c.prefix, "k001", c.document);
    EXPECT_EQ(names.month_folder, c.expected.month_folder);
    EXPECT_EQ(names.file_name, c.expected.file_name);
    EXPECT_EQ(names.photo_path, c.expected.photo_path);
    EXPECT_EQ(names.folder, c.expected.folder);
    EXPECT_EQ(names.file, c.expected.file);
  }
}

}  // namespace
}  // namespace transabsensi
