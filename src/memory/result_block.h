// ResultBlock: the memory one result is written into, front to back, before
// it becomes the bytes of a Buffer.
//
// The writer asks for room (`reserve`), writes, tells how far it got
// (`filled`) and finally takes the first bytes as OwnedBytes (`finish`). How
// the room is found is this class's business alone:
//
// - a small result lives in a malloc block: one given back by an earlier
//   result of about the same size (BlockCache), or the allocator's; without
//   a size announced it starts small and doubles, which costs little while
//   it is small;
// - a large result moves, once it has grown past a few MiB, into a Mapping
//   of its own: a reservation of address space that becomes writable as the
//   result grows, never moves and is never copied, with
//   threads that map its pages in ahead of the writer (PagePrefaulter).
//   They stay a bounded lead ahead of what was written (and within an
//   announced size), so that a result announced too large, or not announced
//   at all, is not mapped in far beyond its end. A result whose exact size
//   is known (a cursor's large batch) gets a mapping of that size at once.
#pragma once

#include <cstdint>
#include <memory>

#include "memory/mapping.h"
#include "memory/owned_bytes.h"
#include "memory/page_prefaulter.h"

namespace orvane::memory {

class ResultBlock {
 public:
  enum class Sizing {
    Hint,   // about the data's size (a FlightInfo's total_bytes): room is added
    Exact,  // the result's size, known before it is written
  };

  // `expected`: the size to reserve at the first request, 0 when unknown. A
  // hint beyond any plausible size is not believed.
  explicit ResultBlock(uint64_t expected = 0, Sizing sizing = Sizing::Hint);
  ~ResultBlock();
  ResultBlock(ResultBlock&&) noexcept;
  ResultBlock& operator=(ResultBlock&&) noexcept;

  // Room for at least `size` bytes in all; what was written stays. False
  // when that much memory cannot be had; the block is then unchanged.
  bool reserve(uint64_t size);

  uint8_t* data() { return mapping_.empty() ? heap_.data() : mapping_.data(); }
  uint64_t capacity() const { return mapping_.empty() ? heap_.size() : mapping_.committed(); }

  // The writer has filled the first `size` bytes.
  void filled(uint64_t size);

  // The first `size` bytes (at most the capacity) as one owned block; false
  // when the block cannot be cut to that size (it is then freed).
  bool finish(uint64_t size, OwnedBytes& result) &&;

 private:
  bool reserve_expected(uint64_t size);
  bool grow(uint64_t size);
  bool grow_mapping(uint64_t size);
  // Moves the heap block's bytes into a new mapping of `reservation` bytes
  // with at least `size` writable.
  bool map(uint64_t reservation, uint64_t size);
  void prefault(uint64_t written);

  OwnedBytes heap_;
  Mapping mapping_;  // set once the result is large; heap_ is empty then
  // Only for a mapped block; stopped before mapping_ moves.
  std::unique_ptr<PagePrefaulter> prefaulter_;
  uint64_t expected_ = 0;
  uint64_t hinted_ = 0;  // the announced size with its room; 0 when none
  Sizing sizing_ = Sizing::Hint;
};

}  // namespace orvane::memory
