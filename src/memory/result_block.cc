#include "memory/result_block.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "common/tuning.h"
#include "memory/block_cache.h"

namespace orvane::memory {
namespace {

constexpr uint64_t KiB = uint64_t{1} << 10;
constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr uint64_t GiB = uint64_t{1} << 30;

// The first block of a result of unknown size: a one-row answer fits, and
// the allocator serves it from memory it already has.
constexpr uint64_t kHeapStart = 64 * KiB;

// A result that grows past this moves (once, by one copy of at most this
// much) into a mapping of its own.
constexpr uint64_t kMapFrom = 8 * MiB;

// A result announced smaller than this gets a heap block of that size; one
// of an exact size from here on gets a mapping of its size at once.
constexpr uint64_t kHeapLimit = 32 * MiB;

// Address space reserved for a result of unknown size: costs no memory.
constexpr uint64_t kReservation = 16 * GiB;

// Beyond the expected size and its sixteenth.
constexpr uint64_t kHintSlack = 64 * KiB;

// Hints above this are not believed.
constexpr uint64_t kLargestHint = uint64_t{1} << 40;

// The prefault threads start once their target passes this, and stay a
// sixteenth of what was written ahead of the writer (within these bounds),
// so a result that ends where nobody expected has at most that much mapped
// in past its end. An announced size bounds them too, with a little room
// for the file's own metadata.
constexpr uint64_t kPrefaultFrom = 32 * MiB;
constexpr uint64_t kLeadShare = 16;
constexpr uint64_t kMinLead = 32 * MiB;
constexpr uint64_t kMaxLead = 256 * MiB;

// The host's faults behind a first touch are served in parallel (see
// bench/README.md); half the cores at most, so that a small machine keeps
// some.
unsigned prefault_threads() {
  static const unsigned threads = [] {
    if (const auto chosen = tuning_switch("ORVANE_PREFAULT_THREADS")) return static_cast<unsigned>(std::min(*chosen, 64ul));
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
  }();
  return threads;
}

}  // namespace

ResultBlock::ResultBlock(uint64_t expected, Sizing sizing)
    : expected_(expected < kLargestHint ? expected : 0), sizing_(sizing) {}

ResultBlock::~ResultBlock() = default;
ResultBlock::ResultBlock(ResultBlock&&) noexcept = default;
ResultBlock& ResultBlock::operator=(ResultBlock&&) noexcept = default;

bool ResultBlock::reserve(uint64_t size) {
  if (size <= capacity()) return true;
  if (size > std::numeric_limits<size_t>::max() / 4) return false;
  if (heap_.empty() && mapping_.empty() && expected_ > 0 && reserve_expected(size)) return true;
  return grow(size);
}

// The first reservation of a block whose size is known or hinted: room for
// the metadata and padding the expected data comes with.
bool ResultBlock::reserve_expected(uint64_t size) {
  const uint64_t slack = sizing_ == Sizing::Exact ? 0 : expected_ / 16 + kHintSlack;
  const uint64_t hinted = std::max(size, expected_ + slack);
  if (hinted < kHeapLimit) {
    try {
      heap_ = BlockCache::shared().take(static_cast<size_t>(hinted));
      if (heap_.empty()) heap_.resize(static_cast<size_t>(hinted));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  hinted_ = hinted;
  if (sizing_ == Sizing::Hint) {
    // A large result starts on the heap like one of unknown size, and moves
    // into its mapping once it passes kMapFrom. Freeing that first block
    // (one of glibc's own mappings) raises glibc's dynamic mmap threshold,
    // and with it the size from which its arenas give freed memory back to
    // the system: the arenas that the received slices come from are then
    // trimmed (each time a TLB shootdown, and the pages faulted in again by
    // the next slices) several times less often (bench/README.md).
    return grow(size);
  }
  if (!map(hinted, hinted)) return false;
  prefault(0);
  return true;
}

bool ResultBlock::grow(uint64_t size) {
  if (!mapping_.empty()) return grow_mapping(size);
  if (size <= kMapFrom) {
    const uint64_t capacity = std::min(kMapFrom, std::max({size, uint64_t{heap_.size()} * 2, kHeapStart}));
    try {
      heap_.resize(static_cast<size_t>(capacity));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // A hint may be wrong: the reservation leaves room to grow past it. One
  // whose reservation the process may not make (a limit on its address
  // space, a sanitizer's layout) is not believed.
  const uint64_t plain = std::max(kReservation, size * 2);
  if (!map(std::max(plain, hinted_ * 2), size) && !(hinted_ * 2 > plain && map(plain, size))) return false;
  prefault(size);
  return true;
}

bool ResultBlock::grow_mapping(uint64_t size) {
  if (size > mapping_.reserved()) {
    prefaulter_.reset();
    if (!mapping_.grow_reservation(std::max(size * 2, uint64_t{mapping_.reserved()} * 4))) return false;
  }
  // Whole steps, so that the writable range changes a few times in a
  // result's life rather than at every batch.
  const uint64_t step = std::min<uint64_t>(mapping_.reserved(), std::max<uint64_t>(size, mapping_.committed() * 2));
  return mapping_.commit(step) || mapping_.commit(size);
}

bool ResultBlock::map(uint64_t reservation, uint64_t size) {
  Mapping mapping;
  if (!mapping.reserve(reservation) || !mapping.commit(size)) return false;
  if (!heap_.empty()) std::memcpy(mapping.data(), heap_.data(), heap_.size());
  heap_ = OwnedBytes();
  mapping_ = std::move(mapping);
  return true;
}

void ResultBlock::filled(uint64_t size) {
  if (!mapping_.empty()) prefault(size);
}

void ResultBlock::prefault(uint64_t written) {
  const unsigned threads = prefault_threads();
  if (threads == 0) return;
  const uint64_t lead = sizing_ == Sizing::Exact ? kMaxLead : std::clamp(written / kLeadShare, kMinLead, kMaxLead);
  uint64_t limit = mapping_.reserved();
  // Within an announced size while the data has not passed it.
  const uint64_t announced = expected_ + expected_ / 64 + 2 * MiB;
  if (hinted_ > 0 && written < announced) limit = std::min(limit, announced);
  uint64_t target = std::min(limit, written + lead);
  if (!prefaulter_ && target < kPrefaultFrom) return;
  if (target > mapping_.committed() && !grow_mapping(target)) target = mapping_.committed();
  if (!prefaulter_) {
    try {
      prefaulter_ = std::make_unique<PagePrefaulter>(mapping_.data(), threads);
    } catch (const std::system_error&) {
      return;  // no thread to spare: the writer takes the page faults itself
    }
  }
  prefaulter_->advance_to(target);
}

bool ResultBlock::finish(uint64_t size, OwnedBytes& result) && {
  prefaulter_.reset();
  if (!mapping_.empty()) {
    result = std::move(mapping_).finish(static_cast<size_t>(size));
    return size == 0 || !result.empty();
  }
  try {
    if (heap_.size() != size) heap_.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  result = std::move(heap_);
  return true;
}

}  // namespace orvane::memory
