// A fixed-capacity map that evicts its least recently used entry when full.
//
// Values are handed out as `std::shared_ptr<const V>`, so an entry evicted
// while a reader still uses it stays alive until that reader lets go.
//
// Thread safety: every member function may be called from any thread; one
// mutex guards the whole cache (entries are few and operations short).
#ifndef ABSENSI_UTIL_LRU_CACHE_H_
#define ABSENSI_UTIL_LRU_CACHE_H_

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace util {

template <typename V>
class LruCache {
 public:
  explicit LruCache(size_t capacity) : capacity_(capacity) {}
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

  // Stores `value` under `key` (replacing an existing entry) as the most
  // recently used entry, evicting the least recently used one when full.
  void Put(std::string key, std::shared_ptr<const V> value) {
    if (capacity_ == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->value = std::move(value);
      entries_.splice(entries_.begin(), entries_, it->second);
      return;
    }
    if (entries_.size() == capacity_) {
      index_.erase(entries_.back().key);
      entries_.pop_back();
    }
    entries_.push_front(Entry{std::move(key), std::move(value)});
    index_.emplace(entries_.front().key, entries_.begin());
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const V> value;
  };

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  // Keys view the strings held by `entries_`, which never move.
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator>
      index_;
};

}  // namespace util

#endif  // ABSENSI_UTIL_LRU_CACHE_H_
