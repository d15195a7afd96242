/*
 * Cuts the payload out as a view into the photo text, which must therefore outlive it.
 */
#include "transabsensi/photo_text.h"

namespace transabsensi {

bool PhotoPayload(std::string_view photo, std::string_view* payload) {
  const size_t first = photo.find(',');
  if (first == std::string_view::npos) return false;
  const std::string_view rest = photo.substr(first + 1);
  *payload = rest.substr(0, rest.find(','));
  return true;
}

}  // namespace transabsensi
