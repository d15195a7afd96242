// The photograph text of a recording: a data-URL-like text whose base64
// payload is the JPEG ("data:image/jpeg;base64,/9j/4AAQ...").
//
// Thread safety: pure functions.
#ifndef ABSENSI_TRANSABSENSI_PHOTO_TEXT_H_
#define ABSENSI_TRANSABSENSI_PHOTO_TEXT_H_

#include <string_view>

namespace transabsensi {

// What lies between the first comma of `photo` and the next one (or the
// end). False when there is no comma at all.
bool PhotoPayload(std::string_view photo, std::string_view* payload);

}  // namespace transabsensi

#endif  // ABSENSI_TRANSABSENSI_PHOTO_TEXT_H_
