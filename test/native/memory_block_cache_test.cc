// The cache of result blocks: what fits is reused and what does not is
// freed, only what a recent request could use is kept, it never holds more
// than its bounds or for longer than its idle time, it survives many
// threads at once, and a one-batch file is written into a block that an
// earlier result gave back, with the same bytes.
#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "memory/block_cache.h"
#include "ipc_file/ipc_file_writer.h"
#include "runtime/runtime.h"

namespace orvane::memory {
namespace {

using namespace std::chrono_literals;

constexpr size_t KiB = size_t{1} << 10;
constexpr size_t MiB = size_t{1} << 20;

void* block_of(size_t size) {
  void* block = std::malloc(size);
  std::memset(block, 0xab, size);
  return block;
}

BlockCache::Limits limits(size_t blocks, size_t bytes, std::chrono::milliseconds idle = 60s) {
  return BlockCache::Limits{.max_blocks = blocks, .max_bytes = bytes, .min_block = 64 * KiB, .max_block = 16 * MiB,
                            .idle = idle};
}

TEST(BlockCache, ReusesABlockForRequestsBetweenHalfItsSizeAndItsSize) {
  struct Case {
    size_t given;
    size_t asked;
    bool reused;
  };
  const std::vector<Case> cases = {
      {1 * MiB, 1 * MiB, true},         {1 * MiB, 600 * KiB, true},  {1 * MiB, 400 * KiB, false},
      {1 * MiB, 2 * MiB, false},        {16 * KiB, 16 * KiB, false},  // below the smallest cached block
      {32 * MiB, 20 * MiB, false},                                    // above the largest
  };
  for (const Case& c : cases) {
    BlockCache cache(limits(16, 64 * MiB));
    EXPECT_TRUE(cache.take(c.asked).empty());  // nothing cached yet; the request is remembered
    void* given = block_of(c.given);
    cache.give(given);
    OwnedBytes taken = cache.take(c.asked);
    EXPECT_EQ(!taken.empty(), c.reused) << c.given << " bytes given, " << c.asked << " asked";
    if (c.reused) {
      EXPECT_EQ(taken.data(), given);
      EXPECT_EQ(taken.size(), c.asked);
      std::memset(taken.data(), 0, taken.size());  // all of it is usable
      EXPECT_EQ(cache.cached_blocks(), 0u);
    }
  }
}

TEST(BlockCache, KeepsOnlyWhatARecentRequestCouldUse) {
  BlockCache cache(limits(16, 64 * MiB));
  cache.give(block_of(1 * MiB));
  EXPECT_EQ(cache.cached_blocks(), 0u) << "kept a block nobody asked for";

  EXPECT_TRUE(cache.take(900 * KiB).empty());
  cache.give(block_of(4 * MiB));  // more than twice the request
  cache.give(block_of(800 * KiB));  // less than the request
  EXPECT_EQ(cache.cached_blocks(), 0u);
  void* fitting = block_of(1 * MiB);
  cache.give(fitting);
  EXPECT_EQ(cache.cached_blocks(), 1u);
  EXPECT_EQ(cache.take(900 * KiB).data(), fitting);
}

// Only the lower bound of the wait matters here, so a loaded machine cannot
// make it fail: the request is older than the idle time whatever the delay.
TEST(BlockCache, ForgetsARequestOnceTheIdleTimeHasPassed) {
  BlockCache cache(limits(16, 64 * MiB, 40ms));
  EXPECT_TRUE(cache.take(900 * KiB).empty());
  std::this_thread::sleep_for(80ms);
  cache.give(block_of(1 * MiB));
  EXPECT_EQ(cache.cached_blocks(), 0u);
}

TEST(BlockCache, TakesTheSmallestBlockThatFits) {
  BlockCache cache(limits(16, 64 * MiB));
  EXPECT_TRUE(cache.take(900 * KiB).empty());
  EXPECT_TRUE(cache.take(1100 * KiB).empty());
  void* large = block_of(2 * MiB);
  void* small = block_of(1 * MiB);
  cache.give(large);
  cache.give(small);
  EXPECT_EQ(cache.take(900 * KiB).data(), small);
  EXPECT_EQ(cache.take(1100 * KiB).data(), large);
}

TEST(BlockCache, KeepsWithinItsBoundsByDroppingTheOldest) {
  BlockCache by_count(limits(4, 64 * MiB));
  EXPECT_TRUE(by_count.take(256 * KiB).empty());
  std::vector<void*> given;
  for (int i = 0; i < 6; ++i) {
    given.push_back(block_of(256 * KiB));
    by_count.give(given.back());
  }
  EXPECT_EQ(by_count.cached_blocks(), 4u);
  std::set<void*> kept;
  for (int i = 0; i < 4; ++i) kept.insert(by_count.take(256 * KiB).data());
  EXPECT_EQ(kept, (std::set<void*>{given[2], given[3], given[4], given[5]}));

  BlockCache by_bytes(limits(16, 3 * MiB));
  EXPECT_TRUE(by_bytes.take(1 * MiB).empty());
  for (int i = 0; i < 8; ++i) {
    by_bytes.give(block_of(1 * MiB));
    EXPECT_LE(by_bytes.cached_bytes(), 3 * MiB);
  }
  EXPECT_GE(by_bytes.cached_blocks(), 2u);
}

TEST(BlockCache, FreesWhatWasNotReusedWithinTheIdleTime) {
  BlockCache cache(limits(16, 64 * MiB, 30ms));
  EXPECT_TRUE(cache.take(1 * MiB).empty());
  cache.give(block_of(1 * MiB));
  cache.trim();
  EXPECT_EQ(cache.cached_blocks(), 1u);
  std::this_thread::sleep_for(60ms);
  cache.trim();
  EXPECT_EQ(cache.cached_blocks(), 0u);
  EXPECT_EQ(cache.cached_bytes(), 0u);

  // Expired blocks are not handed out either.
  EXPECT_TRUE(cache.take(1 * MiB).empty());
  cache.give(block_of(1 * MiB));
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(cache.take(1 * MiB).empty());
}

TEST(BlockCache, ManyThreadsGivingAndTakingAtOnce) {
  BlockCache cache(limits(8, 8 * MiB));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        const size_t size = (64 + 64 * static_cast<size_t>((i + t) % 16)) * KiB;
        OwnedBytes bytes = cache.take(size);
        if (bytes.empty()) bytes = OwnedBytes(size);
        std::memset(bytes.data(), t, bytes.size());
        cache.give(bytes.release());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(cache.cached_blocks(), 8u);
  EXPECT_LE(cache.cached_bytes(), 8 * MiB);
}

// The shared cache holds blocks only while the runtime runs, and its timer
// empties it once they sit unused.
TEST(SharedBlockCache, CachesOnlyWhileTheRuntimeRunsAndEmptiesWhenIdle) {
  BlockCache& cache = BlockCache::shared();
  cache.clear();
  EXPECT_TRUE(cache.take(1 * MiB).empty());
  cache.give(block_of(1 * MiB));
  EXPECT_EQ(cache.cached_blocks(), 0u) << "cached without a runtime to trim it";

  runtime::acquire(1);
  EXPECT_TRUE(cache.take(1 * MiB).empty());
  cache.give(block_of(1 * MiB));
  EXPECT_EQ(cache.cached_blocks(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (cache.cached_blocks() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(cache.cached_blocks(), 0u) << "an idle block was kept";
  runtime::release();
}

arrow::RecordBatch int64_batch(int64_t rows, int64_t seed) {
  auto owner = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(rows) * 8);
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t value = seed * 1000003 + i;
    std::memcpy(owner->data() + i * 8, &value, 8);
  }
  auto schema = std::make_shared<const arrow::Schema>(arrow::Schema{.fields = {arrow::Field("v", arrow::DataType::int64())}});
  return arrow::RecordBatch{.schema = schema,
                            .data = {.length = rows,
                                     .nodes = {{rows, 0}},
                                     .buffers = {{0, 0}, {0, owner->size()}},
                                     .body = SharedBytes({SharedChunk{owner->data(), owner->size(), owner}})}};
}

std::vector<uint8_t> file_of(arrow::RecordBatch batch) {
  std::vector<arrow::RecordBatch> one;
  one.push_back(std::move(batch));
  auto file = ipc_file::write_ipc_file(std::move(one));
  EXPECT_TRUE(file.ok());
  return {file->data(), file->data() + file->size()};
}

TEST(SharedBlockCache, ACursorStepWritesIntoABlockAnEarlierResultGaveBack) {
  runtime::acquire(1);
  BlockCache::shared().clear();
  const std::vector<uint8_t> expected = file_of(int64_batch(200000, 2));

  std::vector<arrow::RecordBatch> first;
  first.push_back(int64_batch(200000, 1));
  auto earlier = ipc_file::write_ipc_file(std::move(first));
  ASSERT_TRUE(earlier.ok());
  // Dirty the block, so that stale bytes would show.
  std::memset(earlier->data(), 0xee, earlier->size());
  uint8_t* block = earlier->data();
  BlockCache::shared().give(earlier->release());

  std::vector<arrow::RecordBatch> second;
  second.push_back(int64_batch(200000, 2));
  auto reused = ipc_file::write_ipc_file(std::move(second));
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(reused->data(), block) << "the given-back block was not reused";
  ASSERT_EQ(reused->size(), expected.size());
  EXPECT_EQ(std::memcmp(reused->data(), expected.data(), expected.size()), 0);
  BlockCache::shared().clear();
  runtime::release();
}

}  // namespace
}  // namespace orvane::memory
