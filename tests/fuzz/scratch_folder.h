// A fresh folder under the temporary directory for a fuzz process's
// fixtures, removed when the process exits normally (one that crashed
// leaves it, for a look afterwards). Every fuzz job is a process of its
// own, so without this each would leave one behind.
#ifndef ABSENSI_TESTS_FUZZ_SCRATCH_FOLDER_H_
#define ABSENSI_TESTS_FUZZ_SCRATCH_FOLDER_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "check.h"

namespace fuzz {

inline std::filesystem::path ScratchFolder(std::string_view prefix) {
  static std::mutex mutex;
  static std::vector<std::filesystem::path>* folders = [] {
    std::atexit([] {
      std::lock_guard lock(mutex);
      for (const auto& folder : *folders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      }
    });
    return new std::vector<std::filesystem::path>;
  }();
  std::string name = (std::filesystem::temp_directory_path() /
                      (std::string(prefix) + "-XXXXXX"))
                         .string();
  Check(mkdtemp(name.data()) != nullptr);
  std::lock_guard lock(mutex);
  folders->push_back(name);
  return name;
}

}  // namespace fuzz

#endif  // ABSENSI_TESTS_FUZZ_SCRATCH_FOLDER_H_
