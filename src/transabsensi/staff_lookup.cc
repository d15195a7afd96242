/*
 * Compares tokens, sizes first, because CRYPTO_memcmp reads the same number of bytes from both.
 */
#include "transabsensi/staff_lookup.h"

#include <openssl/crypto.h>

namespace transabsensi {

bool SameToken(std::string_view found, std::string_view given) {
  return found.size() == given.size() &&
         CRYPTO_memcmp(found.data(), given.data(), found.size()) == 0;
}

}  // namespace transabsensi
