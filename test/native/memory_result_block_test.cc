// Where a result's bytes live: a result of unknown size grows without ever
// being copied once it is large, keeps every byte through every way of
// growing (no hint, a hint too small, too large, a reservation outgrown),
// a small result stays a malloc block, the finished block holds nothing
// past its data, the prefault threads stay within their lead, and a
// mapping given back is unmapped on a worker.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "memory/mapping.h"
#include "memory/result_block.h"
#include "runtime/runtime.h"

namespace orvane::memory {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t KiB = uint64_t{1} << 10;
constexpr uint64_t MiB = uint64_t{1} << 20;
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

uint8_t pattern(uint64_t offset) { return static_cast<uint8_t>((offset * 2654435761u) >> 13); }

// Writes the block front to back in `step`-byte pieces, as the IPC file
// builder does, recording each address the block had.
struct Written {
  uint64_t size = 0;
  std::vector<uint8_t*> addresses;
};

Written write_through(ResultBlock& block, uint64_t size, uint64_t step) {
  Written written;
  for (uint64_t at = 0; at < size; at += step) {
    const uint64_t piece = std::min(step, size - at);
    EXPECT_TRUE(block.reserve(at + piece));
    for (uint64_t i = 0; i < piece; ++i) block.data()[at + i] = pattern(at + i);
    block.filled(at + piece);
    if (written.addresses.empty() || written.addresses.back() != block.data()) {
      written.addresses.push_back(block.data());
    }
  }
  written.size = size;
  return written;
}

bool holds_pattern(const OwnedBytes& bytes, uint64_t size) {
  if (bytes.size() != size) return false;
  for (uint64_t i = 0; i < size; ++i) {
    if (bytes.data()[i] != pattern(i)) return false;
  }
  return true;
}

bool mapped(const void* address) {
  // msync fails with ENOMEM on an address that no mapping covers.
  return msync(const_cast<void*>(address), kPage, MS_ASYNC) == 0;
}

TEST(ResultBlock, EveryWayOfGrowingKeepsEveryByte) {
  struct Case {
    const char* name;
    uint64_t expected;
    ResultBlock::Sizing sizing;
    uint64_t size;
    uint64_t step;
  };
  const std::vector<Case> cases = {
      {"a one-row answer", 0, ResultBlock::Sizing::Hint, 900, 300},
      {"unknown, past the heap", 0, ResultBlock::Sizing::Hint, 96 * MiB, 1536 * KiB},
      {"a hint four times too small", 24 * MiB, ResultBlock::Sizing::Hint, 96 * MiB, 1536 * KiB},
      {"a large hint four times too small", 40 * MiB, ResultBlock::Sizing::Hint, 160 * MiB, 1536 * KiB},
      {"a hint four times too large", 384 * MiB, ResultBlock::Sizing::Hint, 96 * MiB, 1536 * KiB},
      {"a small hint, exact", 3 * MiB, ResultBlock::Sizing::Hint, 3 * MiB, 64 * KiB},
      {"an exact size", 72 * MiB, ResultBlock::Sizing::Exact, 72 * MiB, 8 * MiB},
  };
  for (const Case& c : cases) {
    ResultBlock block(c.expected, c.sizing);
    write_through(block, c.size, c.step);
    OwnedBytes result;
    ASSERT_TRUE(std::move(block).finish(c.size, result)) << c.name;
    EXPECT_TRUE(holds_pattern(result, c.size)) << c.name;
  }
}

TEST(ResultBlock, ALargeResultOfUnknownSizeMovesOnceAndIsNeverCopiedAgain) {
  ResultBlock block;
  const Written written = write_through(block, 200 * MiB, 1536 * KiB);
  // The heap block it starts in (a few reallocations while small), then one
  // mapping for the rest of its life.
  ASSERT_GE(written.addresses.size(), 2u);
  uint8_t* mapping = written.addresses.back();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mapping) % kHugePage, 0u) << "the mapping does not start on a 2 MiB boundary";
  OwnedBytes result;
  ASSERT_TRUE(std::move(block).finish(200 * MiB, result));
  EXPECT_EQ(result.data(), mapping);
  EXPECT_GT(result.mapped(), 0u);
  EXPECT_TRUE(holds_pattern(result, 200 * MiB));
}

TEST(ResultBlock, SmallResultsStayOnTheHeap) {
  for (const uint64_t expected : {uint64_t{0}, uint64_t{1} * MiB}) {
    ResultBlock block(expected);
    write_through(block, 700 * KiB, 100 * KiB);
    OwnedBytes result;
    ASSERT_TRUE(std::move(block).finish(700 * KiB, result));
    EXPECT_EQ(result.mapped(), 0u) << "a 700 KiB result with a hint of " << expected << " took a mapping";
    EXPECT_TRUE(holds_pattern(result, 700 * KiB));
  }
}

TEST(ResultBlock, AFinishedMappingHoldsNothingPastItsData) {
  const uint64_t size = 50 * MiB + 123;
  ResultBlock block(400 * MiB);
  write_through(block, size, 1 * MiB);
  OwnedBytes result;
  ASSERT_TRUE(std::move(block).finish(size, result));
  const size_t kept = (size + kPage - 1) / kPage * kPage;
  EXPECT_EQ(result.mapped(), kept);
  EXPECT_TRUE(mapped(result.data() + kept - kPage));
  EXPECT_FALSE(mapped(result.data() + kept)) << "the reservation past the data is still mapped";
}

size_t resident_bytes(uint8_t* data, size_t length) {
  std::vector<unsigned char> pages((length + kPage - 1) / kPage);
  if (mincore(data, length, pages.data()) != 0) return 0;
  size_t resident = 0;
  for (const unsigned char page : pages) resident += (page & 1) ? kPage : 0;
  return resident;
}

TEST(ResultBlock, ThePrefaultThreadsStayWithinTheirLeadOfAHintTooLarge) {
  // A quarter of a 1 GiB announcement written: the threads may run 32 MiB
  // (the smallest lead) ahead of it, not towards the announced end.
  ResultBlock block(1024 * MiB);
  const uint64_t written = 64 * MiB;
  write_through(block, written, 1 * MiB);
  const uint64_t lead = 32 * MiB;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  size_t resident = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    resident = resident_bytes(block.data(), block.capacity());
    if (resident >= written + lead - 4 * MiB) break;
    std::this_thread::sleep_for(1ms);
  }
  if (resident < written + lead - 4 * MiB) GTEST_SKIP() << "no page was mapped in ahead (MADV_POPULATE_WRITE missing?)";
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(resident_bytes(block.data(), block.capacity()), written + lead + 2 * MiB);
}

TEST(Mapping, OutgrowingTheReservationMovesThePagesWithTheirBytes) {
  Mapping mapping;
  ASSERT_TRUE(mapping.reserve(4 * MiB));
  ASSERT_TRUE(mapping.commit(4 * MiB));
  for (uint64_t i = 0; i < 4 * MiB; ++i) mapping.data()[i] = pattern(i);
  uint8_t* before = mapping.data();
  ASSERT_TRUE(mapping.grow_reservation(64 * MiB));
  EXPECT_GE(mapping.reserved(), 64 * MiB);
  EXPECT_EQ(mapping.committed(), 4 * MiB);
  EXPECT_FALSE(mapped(before) && before != mapping.data()) << "the old reservation is still mapped";
  ASSERT_TRUE(mapping.commit(40 * MiB));
  for (uint64_t i = 4 * MiB; i < 40 * MiB; ++i) mapping.data()[i] = pattern(i);
  OwnedBytes result = std::move(mapping).finish(40 * MiB);
  EXPECT_TRUE(holds_pattern(result, 40 * MiB));
  // Nothing can be committed past the reservation.
  Mapping small;
  ASSERT_TRUE(small.reserve(2 * MiB));
  EXPECT_FALSE(small.commit(3 * MiB));
}

TEST(OwnedBytes, AMappingGivenBackIsUnmappedOnAWorker) {
  runtime::acquire(1);
  Mapping mapping;
  ASSERT_TRUE(mapping.reserve(8 * MiB));
  ASSERT_TRUE(mapping.commit(8 * MiB));
  std::memset(mapping.data(), 1, 8 * MiB);
  OwnedBytes bytes = std::move(mapping).finish(8 * MiB);
  const size_t length = bytes.mapped();
  // The one worker is busy until the block has been given back, so a block
  // still mapped right after give_back was not unmapped on this thread.
  std::promise<void> given;
  std::shared_future<void> released = given.get_future().share();
  ASSERT_TRUE(runtime::post([released] { released.wait(); }));
  uint8_t* block = bytes.release();
  OwnedBytes::give_back(block, length);
  EXPECT_TRUE(mapped(block)) << "unmapped on the thread that gave it back";
  given.set_value();
  std::promise<void> after;
  ASSERT_TRUE(runtime::post([&] { after.set_value(); }));
  after.get_future().wait();
  EXPECT_FALSE(mapped(block));
  runtime::release();
}

}  // namespace
}  // namespace orvane::memory
