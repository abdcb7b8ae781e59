// Reading values out of a received body that is still in the chunks it
// arrived in (gRPC slices: any size, any alignment).
//
// A buffer may straddle chunks, and a value may straddle them too; scan()
// walks the chunks once and assembles only such a straddling value, so a
// buffer need not be gathered to be read. Values are loaded with memcpy, which
// compiles to plain loads and is defined for any alignment.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "arrow/record_batch.h"
#include "arrow/schema.h"
#include "common/shared_bytes.h"

namespace orvane::arrow {

class BodyReader {
 public:
  BodyReader(const SharedBytes& body, Endianness endianness);

  // Visits `count` values of type T (an integer type) stored one after
  // another from `offset`, in order, as visit(index, value); stops at the
  // first visit that returns false, and then returns false. The caller has
  // checked that the values lie inside the body.
  template <class T, class Visit>
  bool scan(uint64_t offset, uint64_t count, Visit&& visit) const {
    return scan_records<sizeof(T)>(offset, count,
                                   [&](uint64_t index, const uint8_t* bytes) { return visit(index, value<T>(bytes)); });
  }

  // The same for records of kWidth bytes, each handed over as a pointer to
  // its kWidth contiguous bytes, valid during the visit.
  template <size_t kWidth, class Visit>
  bool scan_records(uint64_t offset, uint64_t count, Visit&& visit) const;

  // The same in runs: visit(first index, bytes, n) for n records stored one
  // after another at `bytes`, so that a check can loop over a run without a
  // call per value (a record that straddles chunks comes as a run of one).
  template <size_t kWidth, class Visit>
  bool scan_runs(uint64_t offset, uint64_t count, Visit&& visit) const;

  // Whether values are stored big-endian, so that value() swaps them.
  bool big_endian() const { return big_endian_; }

  // A value of type T stored at `bytes`, in the body's byte order.
  template <class T>
  T value(const uint8_t* bytes) const {
    T out;
    std::memcpy(&out, bytes, sizeof(T));
    if (big_endian_ && sizeof(T) > 1) out = swap(out);
    return out;
  }

  // One value at any offset inside the body.
  template <class T>
  T load(uint64_t offset) const {
    uint8_t bytes[sizeof(T)];
    read(offset, sizeof(T), bytes);
    return value<T>(bytes);
  }

  // Copies [offset, offset + length) out of the body.
  void read(uint64_t offset, size_t length, uint8_t* out) const;

  // The same for reads that mostly move forward: `chunk` remembers where
  // the last one started and is tried first.
  void read(uint64_t offset, size_t length, uint8_t* out, size_t& chunk) const;

  // Where `offset` (inside the body) is, and how many bytes its chunk holds
  // from there; `chunk` as for read().
  std::span<const uint8_t> locate(uint64_t offset, size_t& chunk) const;

  // The bytes of `range` in one piece: in place when it lies inside one
  // chunk, else gathered into `scratch`.
  std::span<const uint8_t> bytes(BufferRange range, std::vector<uint8_t>& scratch) const;

  // Where the bytes of a non-empty `range` are when it lies inside one
  // chunk; null when it straddles chunks.
  const uint8_t* in_place(BufferRange range) const;

 private:
  template <class T>
  static T swap(T value) {
    if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(value)));
    if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(value)));
    if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(value)));
    return value;
  }

  // The chunk holding `offset` (which must be inside the body).
  size_t chunk_at(uint64_t offset) const;

  const std::vector<SharedChunk>& chunks_;
  std::vector<uint64_t> starts_;  // body offset of each chunk
  bool big_endian_;
};

template <size_t kWidth, class Visit>
bool BodyReader::scan_records(uint64_t offset, uint64_t count, Visit&& visit) const {
  return scan_runs<kWidth>(offset, count, [&](uint64_t first, const uint8_t* bytes, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) {
      if (!visit(first + k, bytes + k * kWidth)) return false;
    }
    return true;
  });
}

template <size_t kWidth, class Visit>
bool BodyReader::scan_runs(uint64_t offset, uint64_t count, Visit&& visit) const {
  if (count == 0) return true;
  size_t chunk = chunk_at(offset);
  uint64_t within = offset - starts_[chunk];
  uint8_t carry[kWidth];
  size_t carried = 0;
  uint64_t index = 0;
  while (index < count) {
    const SharedChunk& piece = chunks_[chunk];
    const uint8_t* at = piece.data + within;
    size_t left = piece.size - static_cast<size_t>(within);
    if (carried > 0) {
      const size_t n = std::min(kWidth - carried, left);
      std::memcpy(carry + carried, at, n);
      carried += n;
      at += n;
      left -= n;
      if (carried == kWidth) {
        if (!visit(index, static_cast<const uint8_t*>(carry), uint64_t{1})) return false;
        ++index;
        carried = 0;
      }
    }
    const uint64_t whole = std::min<uint64_t>(left / kWidth, count - index);
    if (whole > 0 && !visit(index, at, whole)) return false;
    index += whole;
    at += whole * kWidth;
    left -= static_cast<size_t>(whole * kWidth);
    if (index < count && left > 0) {
      std::memcpy(carry, at, left);
      carried = left;
    }
    ++chunk;
    within = 0;
  }
  return true;
}

}  // namespace orvane::arrow
