#include "util/standard_error.h"

#include <unistd.h>

#include "util/file.h"

namespace util {

void WriteToStandardError(std::string_view text) {
  (void)WriteAll(STDERR_FILENO, text);
}

}  // namespace util
