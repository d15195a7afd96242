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
