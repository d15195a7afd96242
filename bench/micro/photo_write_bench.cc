// link: absensi_transabsensi
//
// Photos written whole (temporary file, flush, rename, folder flush) into
// one month folder by 1 to 64 writers at once, as concurrent recordings do,
// each flushing the folder itself or sharing the flushes:
// how the disk and the folder's lock share out among writers. Run on the
// disk the photos go to (BENCH_PHOTO_DIR, default the current folder).
//
//   ninja -C build photo_write_bench && build/bin/photo_write_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <semaphore>
#include <string>

#include <fmt/format.h>

#include "transabsensi/photo_file.h"
#include "util/folder_sync.h"

namespace {

// One folder per run of a benchmark, all removed when the program ends:
// writers of one run may still be finishing when its first thread is done.
std::string PhotoFolder() {
  static struct Root {
    std::string path;
    Root() {
      const char* dir = std::getenv("BENCH_PHOTO_DIR");
      path =
          fmt::format("{}/photo-write-bench-{}", dir ? dir : ".", ::getpid());
    }
    ~Root() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } root;
  static int run = 0;
  return fmt::format("{}/{}/", root.path, run++);
}

// Writers of photos into one folder, each flushing it alone or, given
// `folders`, sharing the flushes (util/folder_sync.h).
void WritePhotosInOneFolder(benchmark::State& state,
                            util::FolderSync* folders) {
  static std::string folder;
  static std::atomic<int> next{0};
  if (state.thread_index() == 0) {
    folder = PhotoFolder();
    std::filesystem::create_directories(folder);
  }
  const std::string photo(37500, '\xd8');  // a decoded 50 KB data URL
  for (auto _ : state) {
    const std::string path = fmt::format("{}{}.jpg", folder, next++);
    if (!transabsensi::WriteFileAtomically(path, photo, folders).ok()) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WritePhotoInOneFolder(benchmark::State& state) {
  WritePhotosInOneFolder(state, nullptr);
}
BENCHMARK(BM_WritePhotoInOneFolder)
    ->ThreadRange(1, 64)
    ->UseRealTime()
    ->MinTime(2.0);

// 64 writers, of which at most `range(0)` (2, 4 or 8) write at once.
void BM_WritePhotoInOneFolderLimited(benchmark::State& state) {
  static std::string folder;
  static std::atomic<int> next{0};
  static std::counting_semaphore<8> two(2), four(4), eight(8);
  std::counting_semaphore<8>& slots = state.range(0) == 2   ? two
                                      : state.range(0) == 4 ? four
                                                            : eight;
  if (state.thread_index() == 0) {
    folder = PhotoFolder();
    std::filesystem::create_directories(folder);
  }
  const std::string photo(37500, '\xd8');
  for (auto _ : state) {
    const std::string path = fmt::format("{}{}.jpg", folder, next++);
    slots.acquire();
    const bool written = transabsensi::WriteFileAtomically(path, photo).ok();
    slots.release();
    if (!written) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WritePhotoInOneFolderLimited)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Threads(64)
    ->UseRealTime()
    ->MinTime(2.0);

// 1 to 64 writers whose folder flushes are shared (util/folder_sync.h), as
// the photo pool's writers share them.
void BM_WritePhotoInOneFolderSharedFlush(benchmark::State& state) {
  static util::FolderSync folders;
  WritePhotosInOneFolder(state, &folders);
}
BENCHMARK(BM_WritePhotoInOneFolderSharedFlush)
    ->ThreadRange(1, 64)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
