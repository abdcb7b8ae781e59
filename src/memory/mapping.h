// Mapping: the memory of one large result, a reservation of address space of
// its own that becomes usable front to back as the result grows.
//
// A result whose size nobody announced grows while it is written. Growing a
// malloc block means moving it (glibc remaps a large block only while its
// mapping is one piece; any advice on part of it splits it, and every later
// growth then copies). A reservation of more address space than the result
// will likely need never moves: the reserved range is mapped without access
// (which costs no memory and counts towards no commit limit) and its front
// is made writable (`commit`) as the writer and the prefault threads get
// there, so the block's address stays the same and nothing is copied. Should
// a result outgrow its reservation, the written pages are moved to a larger
// one by remapping their page tables (`grow_reservation`).
//
// The reservation starts on a 2 MiB boundary, so that every 2 MiB of it can
// be one page where huge pages are asked for (ORVANE_HUGE_PAGES=1: one
// advice for the whole reservation; by default its pages are 4 KiB, see
// mapping.cc). At the end (`finish`) everything past the data is unmapped and
// the rest becomes an OwnedBytes that unmaps it when freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "memory/owned_bytes.h"

namespace orvane::memory {

inline constexpr size_t kHugePage = size_t{2} << 20;

class Mapping {
 public:
  Mapping() = default;
  Mapping(Mapping&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)),
        reserved_(std::exchange(other.reserved_, 0)),
        committed_(std::exchange(other.committed_, 0)) {}
  Mapping& operator=(Mapping&& other) noexcept {
    if (this != &other) {
      unmap_all();
      base_ = std::exchange(other.base_, nullptr);
      reserved_ = std::exchange(other.reserved_, 0);
      committed_ = std::exchange(other.committed_, 0);
    }
    return *this;
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { unmap_all(); }

  // Reserves at least `bytes` of address space, none of it usable yet. False
  // (and nothing reserved) when the system refuses.
  bool reserve(size_t bytes);

  bool empty() const { return base_ == nullptr; }
  uint8_t* data() { return base_; }
  size_t reserved() const { return reserved_; }
  // How much of the front is writable: a multiple of 2 MiB.
  size_t committed() const { return committed_; }

  // Makes at least the first `bytes` writable (at most the reservation).
  // False when the system refuses (out of memory under a strict commit
  // limit); what was committed stays.
  bool commit(size_t bytes);

  // Moves the block into a new reservation of at least `bytes`, keeping
  // what is committed and its contents. False when no such reservation can
  // be had; the block is then unchanged.
  bool grow_reservation(size_t bytes);

  // The first `size` bytes as one owned block (its mapping cut to whole
  // pages); the rest is unmapped. An empty block for size 0.
  OwnedBytes finish(size_t size) &&;

 private:
  void unmap_all();

  uint8_t* base_ = nullptr;
  size_t reserved_ = 0;
  size_t committed_ = 0;
};

// Unmaps a block that OwnedBytes owns as a mapping.
void unmap_block(void* base, size_t length);

}  // namespace orvane::memory
