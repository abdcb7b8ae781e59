#include "arrow/body_reader.h"

namespace orvane::arrow {

BodyReader::BodyReader(const SharedBytes& body, Endianness endianness)
    : chunks_(body.chunks()), big_endian_(endianness == Endianness::Big) {
  starts_.reserve(chunks_.size());
  uint64_t at = 0;
  for (const SharedChunk& chunk : chunks_) {
    starts_.push_back(at);
    at += chunk.size;
  }
}

size_t BodyReader::chunk_at(uint64_t offset) const {
  // The last chunk starting at or before `offset`; empty chunks share their
  // start with the next one, and upper_bound steps past them.
  const auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
  size_t chunk = static_cast<size_t>(next - starts_.begin()) - 1;
  while (chunk + 1 < chunks_.size() && offset - starts_[chunk] >= chunks_[chunk].size) ++chunk;
  return chunk;
}

void BodyReader::read(uint64_t offset, size_t length, uint8_t* out) const {
  size_t chunk = chunks_.size();
  read(offset, length, out, chunk);
}

std::span<const uint8_t> BodyReader::locate(uint64_t offset, size_t& hint) const {
  const auto holds = [&](size_t c) {
    return c < chunks_.size() && offset >= starts_[c] && offset - starts_[c] < chunks_[c].size;
  };
  if (!holds(hint)) hint = holds(hint + 1) ? hint + 1 : chunk_at(offset);
  const uint64_t within = offset - starts_[hint];
  return {chunks_[hint].data + within, chunks_[hint].size - static_cast<size_t>(within)};
}

void BodyReader::read(uint64_t offset, size_t length, uint8_t* out, size_t& hint) const {
  if (length == 0) return;
  locate(offset, hint);
  size_t chunk = hint;
  uint64_t within = offset - starts_[chunk];
  while (length > 0) {
    const SharedChunk& piece = chunks_[chunk];
    const size_t n = std::min<size_t>(length, piece.size - static_cast<size_t>(within));
    std::memcpy(out, piece.data + within, n);
    out += n;
    length -= n;
    ++chunk;
    within = 0;
  }
}

const uint8_t* BodyReader::in_place(BufferRange range) const {
  const size_t chunk = chunk_at(range.offset);
  const uint64_t within = range.offset - starts_[chunk];
  return chunks_[chunk].size - within >= range.length ? chunks_[chunk].data + within : nullptr;
}

std::span<const uint8_t> BodyReader::bytes(BufferRange range, std::vector<uint8_t>& scratch) const {
  if (range.length == 0) return {};
  if (const uint8_t* at = in_place(range)) return {at, static_cast<size_t>(range.length)};
  scratch.resize(static_cast<size_t>(range.length));
  read(range.offset, scratch.size(), scratch.data());
  return scratch;
}

}  // namespace orvane::arrow
