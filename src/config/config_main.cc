// absensi-config: the settings as the service reads them, for the scripts.
//
//   absensi-config get FILE KEY
//
// Prints the text the service's Get would answer for KEY with FILE as its
// settings file: the environment variable named by the key in upper case
// when it is set and not empty, else the file's value (keys compared
// without regard to case, YAML scalars typed as the service types them),
// else nothing. The text is printed as it is, without a line feed. Exit
// status 1 when the file cannot be read or is not valid YAML, 2 for a
// wrong command line.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "config/config.h"
#include "util/file.h"

namespace {

int Usage() {
  std::fputs("usage: absensi-config get FILE KEY\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[1]) != "get") return Usage();
  auto reader = config::Reader::FromFile(argv[2]);
  if (!reader.ok()) {
    std::fprintf(stderr, "absensi-config: %s\n",
                 reader.error().message.c_str());
    return 1;
  }
  const std::string value = (*reader)->Get(argv[3]);
  return util::WriteAll(STDOUT_FILENO, value) == 0 ? 0 : 1;
}
