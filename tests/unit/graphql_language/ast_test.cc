// The document's arena: every request aligned and disjoint from the others,
// whether it fits the current chunk, needs a new one or outgrows any chunk.
#include "graphql/language/ast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace graphql::language {
namespace {

TEST(DocumentArenaTest, RequestsAreAlignedAndDisjoint) {
  DocumentArena arena(256);
  struct Request {
    size_t bytes;
    size_t align;
  };
  // Small ones that share chunks, one larger than the first chunk, one
  // larger than the biggest chunk the arena grows to, and a zero-size one.
  const Request requests[] = {{1, 1},   {3, 2},     {24, 8},       {40, 16},
                              {7, 64},  {0, 8},     {1000, 8},     {5, 4},
                              {200, 8}, {300, 32},  {2 << 20, 16}, {16, 16},
                              {1, 1},   {4096, 64}, {12, 4}};
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  for (size_t i = 0; i < std::size(requests); ++i) {
    const auto [bytes, align] = requests[i];
    auto* p = static_cast<unsigned char*>(arena.allocate(bytes, align));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << i;
    std::memset(p, static_cast<int>(i), bytes);
    blocks.emplace_back(p, bytes);
  }
  // Each block still holds its own pattern: nothing was handed out twice.
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto [p, bytes] = blocks[i];
    for (size_t b = 0; b < bytes; b += 97) {
      ASSERT_EQ(p[b], static_cast<unsigned char>(i)) << i;
    }
    if (bytes > 0) {
      ASSERT_EQ(p[bytes - 1], static_cast<unsigned char>(i)) << i;
    }
  }
}

}  // namespace
}  // namespace graphql::language
