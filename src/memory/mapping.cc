#include "memory/mapping.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/tuning.h"

namespace orvane::memory {
namespace {

constexpr size_t kPage = 4096;

size_t round_up(size_t bytes, size_t to) { return (bytes + to - 1) / to * to; }

// 4 KiB pages unless ORVANE_HUGE_PAGES=1. On a virtual machine whose host
// takes back the guest's large free blocks (free page reporting), a fresh
// 2 MiB page is most often one of those, and each of its first touches
// goes to the host: a first 1 GiB result took seconds, and steady ones
// varied fourfold with what the guest had free (bench/README.md).
bool huge_pages() {
  static const bool wanted = tuning_switch("ORVANE_HUGE_PAGES").value_or(0) != 0;
  return wanted;
}

// `bytes` (a multiple of 2 MiB) of inaccessible address space starting on a
// 2 MiB boundary, with huge pages asked for if wanted; null when refused.
uint8_t* reserve_aligned(size_t bytes) {
  void* raw = mmap(nullptr, bytes + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = round_up(start, kHugePage);
  const uintptr_t end = start + bytes + kHugePage;
  if (aligned > start) munmap(raw, aligned - start);
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  // Advice only: where transparent huge pages are off nothing changes.
  if (huge_pages()) madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

}  // namespace

bool Mapping::reserve(size_t bytes) {
  if (bytes == 0 || bytes > std::numeric_limits<size_t>::max() / 4) return false;
  const size_t size = round_up(bytes, kHugePage);
  uint8_t* base = reserve_aligned(size);
  if (base == nullptr) return false;
  unmap_all();
  base_ = base;
  reserved_ = size;
  committed_ = 0;
  return true;
}

bool Mapping::commit(size_t bytes) {
  if (bytes > reserved_) return false;
  const size_t wanted = std::min(reserved_, round_up(bytes, kHugePage));
  if (wanted <= committed_) return true;
  if (mprotect(base_ + committed_, wanted - committed_, PROT_READ | PROT_WRITE) != 0) return false;
  committed_ = wanted;
  return true;
}

bool Mapping::grow_reservation(size_t bytes) {
  if (bytes <= reserved_) return true;
  Mapping larger;
  if (!larger.reserve(bytes)) return false;
  if (committed_ > 0) {
    // Both ends lie on 2 MiB boundaries, so huge pages move whole: page
    // tables change hands, no byte is copied.
    void* moved = mremap(base_, committed_, committed_, MREMAP_MAYMOVE | MREMAP_FIXED, larger.base_);
    if (moved == MAP_FAILED) {
      // The committed range is not one mapping (the kernel kept two pieces
      // apart): copy it instead.
      if (!larger.commit(committed_)) return false;
      std::memcpy(larger.base_, base_, committed_);
    } else {
      larger.committed_ = committed_;
      // The moved range is no longer ours to unmap.
      if (reserved_ > committed_) munmap(base_ + committed_, reserved_ - committed_);
      base_ = nullptr;
      reserved_ = 0;
      committed_ = 0;
    }
  }
  *this = std::move(larger);
  return true;
}

OwnedBytes Mapping::finish(size_t size) && {
  if (size == 0 || size > committed_) {
    unmap_all();
    return OwnedBytes();
  }
  size_t keep = round_up(size, kPage);
  // Refused only when the kernel's count of mappings is exhausted: then the
  // block keeps its whole reservation until it is freed.
  if (reserved_ > keep && munmap(base_ + keep, reserved_ - keep) != 0) keep = reserved_;
  OwnedBytes bytes = OwnedBytes::adopt_mapping(base_, size, keep);
  base_ = nullptr;
  reserved_ = 0;
  committed_ = 0;
  return bytes;
}

void Mapping::unmap_all() {
  if (base_ != nullptr) munmap(base_, reserved_);
  base_ = nullptr;
  reserved_ = 0;
  committed_ = 0;
}

void unmap_block(void* base, size_t length) {
  if (base == nullptr) return;
  // Unmapping holds the process's memory-map lock for writing, which every
  // other thread's mapping calls (V8's collector on the JavaScript thread
  // among them) wait for: a piece at a time keeps each wait short (a piece
  // of 4 KiB pages has 2,048 of them to take down).
  constexpr size_t kPiece = size_t{8} << 20;
  auto* bytes = static_cast<uint8_t*>(base);
  while (length > kPiece) {
    length -= kPiece;
    munmap(bytes + length, kPiece);
  }
  munmap(bytes, length);
}

}  // namespace orvane::memory
