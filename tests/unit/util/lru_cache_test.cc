#include "util/lru_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace util {
namespace {

std::shared_ptr<const int> Box(int n) { return std::make_shared<const int>(n); }

TEST(LruCacheTest, EvictsTheLeastRecentlyUsedEntry) {
  LruCache<int> cache(2);
  cache.Put("a", Box(1));
  cache.Put("b", Box(2));
  ASSERT_NE(cache.Get("a"), nullptr);  // "b" is now the oldest
  cache.Put("c", Box(3));

  EXPECT_EQ(cache.Get("b"), nullptr);
  EXPECT_EQ(*cache.Get("a"), 1);
  EXPECT_EQ(*cache.Get("c"), 3);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(LruCacheTest, ReplacingAKeyKeepsOneEntry) {
  LruCache<int> cache(2);
  cache.Put("a", Box(1));
  cache.Put("a", Box(5));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(*cache.Get("a"), 5);
}

TEST(LruCacheTest, EvictedValueOutlivesTheCacheEntryWhileHeld) {
  LruCache<int> cache(1);
  cache.Put("a", Box(1));
  std::shared_ptr<const int> held = cache.Get("a");
  cache.Put("b", Box(2));
  EXPECT_EQ(cache.Get("a"), nullptr);
  EXPECT_EQ(*held, 1);
}

// Keys of one byte: an entry is charged 1 + the value size given.
TEST(LruCacheTest, ByteBudgetEvictsTheLeastRecentlyUsedUntilTheNewEntryFits) {
  LruCache<int> cache(LruCacheLimits{.entries = 10, .bytes = 30});
  cache.Put("a", Box(1), 9);
  cache.Put("b", Box(2), 9);
  cache.Put("c", Box(3), 9);
  ASSERT_NE(cache.Get("a"), nullptr);  // "b" is now the oldest, then "c"
  cache.Put("d", Box(4), 19);          // needs 20 of the 30: two must go

  EXPECT_EQ(cache.Get("b"), nullptr);
  EXPECT_EQ(cache.Get("c"), nullptr);
  EXPECT_EQ(*cache.Get("a"), 1);
  EXPECT_EQ(*cache.Get("d"), 4);
  EXPECT_EQ(cache.bytes(), 30u);

  cache.Put("d", Box(5), 4);  // a replacement is charged its own size
  EXPECT_EQ(cache.bytes(), 15u);
}

TEST(LruCacheTest, AnEntryTooLargeForItsShareIsNotStoredAndEvictsNothing) {
  struct Case {
    const char* name;
    LruCacheLimits limits;
    size_t value_bytes;
  };
  const LruCacheLimits budget{.entries = 10, .bytes = 25};
  LruCacheLimits largest = budget;
  largest.entry_bytes = 10;
  for (const Case& c : {Case{"over the largest entry", largest, 10},
                        Case{"over the whole budget", budget, 25}}) {
    SCOPED_TRACE(c.name);
    LruCache<int> cache(c.limits);
    cache.Put("a", Box(1), 9);
    cache.Put("b", Box(2), 9);
    cache.Put("x", Box(3), c.value_bytes);
    EXPECT_EQ(cache.Get("x"), nullptr);
    EXPECT_EQ(*cache.Get("a"), 1);
    EXPECT_EQ(*cache.Get("b"), 2);
    EXPECT_EQ(cache.bytes(), 20u);

    // Too large a value for a key already held drops the stale entry.
    cache.Put("a", Box(4), c.value_bytes);
    EXPECT_EQ(cache.Get("a"), nullptr);
    EXPECT_EQ(cache.bytes(), 10u);
  }
}

TEST(LruCacheTest, SurvivesConcurrentUse) {
  LruCache<int> cache(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string key = std::to_string((i * 7 + t) % 40);
        if (auto value = cache.Get(key)) {
          EXPECT_EQ(std::to_string(*value), key);
        } else {
          cache.Put(key, Box(std::stoi(key)));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(cache.size(), 16u);
}

}  // namespace
}  // namespace util
