// A map of bounded size that evicts its least recently used entries when
// full: full in entries or in bytes, whichever comes first.
//
// Each entry is charged the length of its key and the size its caller
// states for the value. An entry larger than the cache's largest entry is
// not stored at all, so that one huge value cannot flush every other one
// (nor be held by the cache for ever).
//
// Values are handed out as `std::shared_ptr<const V>`, so an entry evicted
// while a reader still uses it stays alive until that reader lets go.
//
// Thread safety: every member function may be called from any thread; one
// mutex guards the whole cache (entries are few and operations short).
#ifndef ABSENSI_UTIL_LRU_CACHE_H_
#define ABSENSI_UTIL_LRU_CACHE_H_

#include <cstddef>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace util {

struct LruCacheLimits {
  size_t entries = 0;
  // Keys and values of all entries together.
  size_t bytes = std::numeric_limits<size_t>::max();
  // Key and value of one entry; a larger one is not stored.
  size_t entry_bytes = std::numeric_limits<size_t>::max();
};

template <typename V>
class LruCache {
 public:
  explicit LruCache(LruCacheLimits limits) : limits_(limits) {}
  // At most `capacity` entries, of any size.
  explicit LruCache(size_t capacity) : LruCache(LruCacheLimits{capacity}) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The value under `key`, marked as most recently used; null when absent.
  std::shared_ptr<const V> Get(std::string_view key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->value;
  }

  // Stores `value`, which takes `value_bytes`, under `key` (replacing an
  // existing entry) as the most recently used entry, evicting the least
  // recently used ones until it fits. An entry too large to be stored still
  // replaces the one under its key: that one is dropped.
  void Put(std::string key, std::shared_ptr<const V> value,
           size_t value_bytes = 0) {
    const size_t bytes = key.size() + value_bytes;
    const bool fits = limits_.entries > 0 && bytes <= limits_.entry_bytes &&
                      bytes <= limits_.bytes;
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) Erase(it->second);
    if (!fits) return;
    while (!entries_.empty() && (entries_.size() == limits_.entries ||
                                 bytes_ + bytes > limits_.bytes)) {
      Erase(std::prev(entries_.end()));
    }
    entries_.push_front(Entry{std::move(key), std::move(value), bytes});
    index_.emplace(entries_.front().key, entries_.begin());
    bytes_ += bytes;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

  // What the entries are charged in all.
  size_t bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const V> value;
    size_t bytes;
  };
  using Iterator = typename std::list<Entry>::iterator;

  void Erase(Iterator entry) {
    bytes_ -= entry->bytes;
    index_.erase(entry->key);
    entries_.erase(entry);
  }

  const LruCacheLimits limits_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  // Keys view the strings held by `entries_`, which never move.
  std::unordered_map<std::string_view, Iterator> index_;
  size_t bytes_ = 0;
};

}  // namespace util

#endif  // ABSENSI_UTIL_LRU_CACHE_H_
