#include "transabsensi/recording_names.h"

#include <fmt/format.h>

namespace transabsensi {

std::string ClockText(const std::tm& local) {
  return fmt::format("{:02d}:{:02d}:{:02d}", local.tm_hour, local.tm_min,
                     local.tm_sec);
}

PhotoNames NamePhoto(const std::tm& local, std::string_view prefix,
                     std::string_view nip, std::string_view document) {
  const int year = local.tm_year + 1900;
  const int month = local.tm_mon + 1;
  PhotoNames names;
  names.month_folder = fmt::format("{:04d}{:02d}", year, month);
  names.file_name = fmt::format(
      "{}{}_{:04d}-{:02d}-{:02d}_{:02d}_{:02d}_{:02d}.jpg", prefix, nip, year,
      month, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const std::string below = "selfie_attachment/" + names.month_folder + "/";
  names.photo_path = below + names.file_name;
  names.folder = std::string(document) + below;
  names.file = names.folder + names.file_name;
  return names;
}

}  // namespace transabsensi
