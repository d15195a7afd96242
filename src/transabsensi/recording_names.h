// The names one recording derives from its local instant: the clock text
// stored in the row and, for a selfie, the month folder, the file name and
// the paths that the image route and the tools reading the photo folders
// rely on.
//
// Thread safety: pure functions.
#ifndef ABSENSI_TRANSABSENSI_RECORDING_NAMES_H_
#define ABSENSI_TRANSABSENSI_RECORDING_NAMES_H_

#include <ctime>
#include <string>
#include <string_view>

namespace transabsensi {

// "HH:MM:SS", hours 00 to 23.
std::string ClockText(const std::tm& local);

struct PhotoNames {
  std::string month_folder;  // "202403"
  std::string file_name;     // "clockin_k001_2024-03-07_08_05_09.jpg"
  std::string photo_path;    // "selfie_attachment/202403/" + file_name
  std::string folder;        // document + "selfie_attachment/202403/"
  std::string file;          // folder + file_name
};

// `document` is joined as it is, with no separator added: its value is
// expected to end with "/", and an empty one means the working directory.
PhotoNames NamePhoto(const std::tm& local, std::string_view prefix,
                     std::string_view nip, std::string_view document);

}  // namespace transabsensi

#endif  // ABSENSI_TRANSABSENSI_RECORDING_NAMES_H_
