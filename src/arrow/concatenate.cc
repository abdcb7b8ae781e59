#include "arrow/concatenate.h"

#include <cstring>
#include <limits>

#include "arrow/debug_notation.h"
#include "arrow/layout.h"

namespace orvane::arrow {
namespace {

constexpr size_t kViewSize = 16;
constexpr int32_t kInlineViewBytes = 12;

bool bit(const std::vector<uint8_t>& bitmap, int64_t i) {
  return (bitmap[static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
}

void set_bit(std::vector<uint8_t>& bitmap, int64_t i) {
  bitmap[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1u << (i % 8));
}

size_t bitmap_bytes(int64_t length) { return static_cast<size_t>((length + 7) / 8); }

ArrowError malformed(const DataType& type, const std::string& what) {
  return ArrowError::invalid_argument("array of " + debug_notation(type) + " " + what);
}

template <class T>
T read_le(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <class T>
void append_le(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The validity of all parts, or an empty buffer when no part has a null.
Result<std::vector<uint8_t>, ArrowError> joined_validity(const DataType& type, std::span<const LocalArray> parts,
                                                         int64_t length, int64_t nulls) {
  if (nulls == 0) return std::vector<uint8_t>{};
  std::vector<uint8_t> validity(bitmap_bytes(length), 0);
  int64_t at = 0;
  for (const LocalArray& part : parts) {
    if (part.null_count == 0) {
      for (int64_t i = 0; i < part.length; ++i) set_bit(validity, at + i);
    } else {
      if (part.buffers.empty() || part.buffers[0].size() < bitmap_bytes(part.length)) {
        return fail(malformed(type, "has nulls but no validity for its rows"));
      }
      for (int64_t i = 0; i < part.length; ++i) {
        if (bit(part.buffers[0], i)) set_bit(validity, at + i);
      }
    }
    at += part.length;
  }
  return validity;
}

Result<std::vector<uint8_t>, ArrowError> joined_bits(const DataType& type, std::span<const LocalArray> parts,
                                                     int64_t length) {
  std::vector<uint8_t> bits(bitmap_bytes(length), 0);
  int64_t at = 0;
  for (const LocalArray& part : parts) {
    if (part.buffers.size() != 2 || part.buffers[1].size() < bitmap_bytes(part.length)) {
      return fail(malformed(type, "lacks the bits of its values"));
    }
    for (int64_t i = 0; i < part.length; ++i) {
      if (bit(part.buffers[1], i)) set_bit(bits, at + i);
    }
    at += part.length;
  }
  return bits;
}

Result<std::vector<uint8_t>, ArrowError> joined_fixed(const DataType& type, std::span<const LocalArray> parts,
                                                      size_t width) {
  std::vector<uint8_t> values;
  for (const LocalArray& part : parts) {
    if (part.buffers.size() != 2 || part.buffers[1].size() != static_cast<size_t>(part.length) * width) {
      return fail(malformed(type, "has values of another size than its rows"));
    }
    values.insert(values.end(), part.buffers[1].begin(), part.buffers[1].end());
  }
  return values;
}

// Offsets of `part` (32- or 64-bit), checked to rise from 0.
template <class Offset>
Result<std::vector<Offset>, ArrowError> offsets_of(const DataType& type, const LocalArray& part, uint64_t limit) {
  const size_t count = static_cast<size_t>(part.length) + 1;
  if (part.buffers.size() < 2 || part.buffers[1].size() != count * sizeof(Offset)) {
    return fail(malformed(type, "has offsets of another size than its rows"));
  }
  std::vector<Offset> offsets(count);
  for (size_t i = 0; i < count; ++i) offsets[i] = read_le<Offset>(part.buffers[1].data() + i * sizeof(Offset));
  if (offsets[0] != 0) return fail(malformed(type, "has offsets that do not start at 0"));
  for (size_t i = 1; i < count; ++i) {
    if (offsets[i] < offsets[i - 1]) return fail(malformed(type, "has falling offsets"));
  }
  if (static_cast<uint64_t>(offsets.back()) != limit) {
    return fail(malformed(type, "has offsets that do not end at its data's end"));
  }
  return offsets;
}

template <class Offset>
Status<ArrowError> append_offsets(const DataType& type, const std::vector<Offset>& offsets, int64_t base,
                                  std::vector<uint8_t>& out) {
  for (size_t i = 1; i < offsets.size(); ++i) {
    const int64_t value = base + static_cast<int64_t>(offsets[i]);
    if (value > std::numeric_limits<Offset>::max()) {
      return fail(ArrowError::invalid_argument("the rows of " + debug_notation(type) + " do not fit its offsets"));
    }
    append_le<Offset>(out, static_cast<Offset>(value));
  }
  return Unit{};
}

template <class Offset>
Status<ArrowError> join_binary(const DataType& type, std::span<const LocalArray> parts, LocalArray& out) {
  std::vector<uint8_t> offsets;
  append_le<Offset>(offsets, 0);
  std::vector<uint8_t> data;
  for (const LocalArray& part : parts) {
    if (part.buffers.size() != 3) return fail(malformed(type, "has no data buffer"));
    ORVANE_TRY(auto own, offsets_of<Offset>(type, part, part.buffers[2].size()));
    ORVANE_CHECK(append_offsets(type, own, static_cast<int64_t>(data.size()), offsets));
    data.insert(data.end(), part.buffers[2].begin(), part.buffers[2].end());
  }
  out.buffers.push_back(std::move(offsets));
  out.buffers.push_back(std::move(data));
  return Unit{};
}

// Views that point into a data buffer get that buffer's new index.
Status<ArrowError> join_views(const DataType& type, std::span<const LocalArray> parts, LocalArray& out) {
  std::vector<uint8_t> views;
  std::vector<std::vector<uint8_t>> data;
  for (const LocalArray& part : parts) {
    if (part.buffers.size() < 2 || part.buffers[1].size() != static_cast<size_t>(part.length) * kViewSize) {
      return fail(malformed(type, "has views of another size than its rows"));
    }
    const size_t own_buffers = part.buffers.size() - 2;
    const auto base = static_cast<int64_t>(data.size());
    for (int64_t i = 0; i < part.length; ++i) {
      const uint8_t* view = part.buffers[1].data() + static_cast<size_t>(i) * kViewSize;
      const size_t at = views.size();
      views.insert(views.end(), view, view + kViewSize);
      if (read_le<int32_t>(view) <= kInlineViewBytes) continue;
      const int32_t index = read_le<int32_t>(view + 8);
      if (index < 0 || static_cast<size_t>(index) >= own_buffers) {
        return fail(malformed(type, "has a view into a data buffer it does not have"));
      }
      const int64_t moved = base + index;
      if (moved > std::numeric_limits<int32_t>::max()) {
        return fail(ArrowError::invalid_argument("too many data buffers for " + debug_notation(type)));
      }
      const auto new_index = static_cast<int32_t>(moved);
      std::memcpy(views.data() + at + 8, &new_index, sizeof new_index);
    }
    for (size_t b = 2; b < part.buffers.size(); ++b) data.push_back(part.buffers[b]);
  }
  out.buffers.push_back(std::move(views));
  for (auto& buffer : data) out.buffers.push_back(std::move(buffer));
  return Unit{};
}

Result<std::vector<LocalArray>, ArrowError> children_of(const DataType& type, std::span<const LocalArray> parts) {
  std::vector<LocalArray> children;
  children.reserve(parts.size());
  for (const LocalArray& part : parts) {
    if (part.children.size() != 1) return fail(malformed(type, "has no items"));
    children.push_back(part.children[0]);
  }
  return children;
}

template <class Offset>
Status<ArrowError> join_list(const DataType& type, std::span<const LocalArray> parts, LocalArray& out) {
  std::vector<uint8_t> offsets;
  append_le<Offset>(offsets, 0);
  int64_t items = 0;
  for (const LocalArray& part : parts) {
    if (part.children.size() != 1) return fail(malformed(type, "has no items"));
    ORVANE_TRY(auto own, offsets_of<Offset>(type, part, static_cast<uint64_t>(part.children[0].length)));
    ORVANE_CHECK(append_offsets(type, own, items, offsets));
    items += part.children[0].length;
  }
  out.buffers.push_back(std::move(offsets));
  ORVANE_TRY(auto children, children_of(type, parts));
  ORVANE_TRY(auto joined, concatenate(type.children().front().type, children));
  out.children.push_back(std::move(joined));
  return Unit{};
}

}  // namespace

Result<LocalArray, ArrowError> concatenate(const DataType& type, std::span<const LocalArray> parts) {
  int64_t length = 0;
  int64_t nulls = 0;
  for (const LocalArray& part : parts) {
    if (!(part.type == type)) {
      return fail(ArrowError::invalid_argument("an array of " + debug_notation(part.type) +
                                               " cannot join arrays of " + debug_notation(type)));
    }
    if (part.length < 0 || part.null_count < 0 || part.null_count > part.length ||
        part.length > std::numeric_limits<int32_t>::max() - length) {
      return fail(malformed(type, "has a length or null count out of bounds"));
    }
    length += part.length;
    nulls += part.null_count;
  }
  LocalArray out{.type = type, .length = length, .null_count = nulls};
  const TypeId id = type.id();
  if (id == TypeId::Null) {
    out.null_count = length;
    return out;
  }
  ORVANE_TRY(auto validity, joined_validity(type, parts, length, nulls));
  out.buffers.push_back(std::move(validity));
  if (id == TypeId::Boolean) {
    ORVANE_TRY(auto bits, joined_bits(type, parts, length));
    out.buffers.push_back(std::move(bits));
  } else if (const auto width = fixed_value_width(type)) {
    ORVANE_TRY(auto values, joined_fixed(type, parts, *width));
    out.buffers.push_back(std::move(values));
  } else if (id == TypeId::Binary || id == TypeId::Utf8) {
    ORVANE_CHECK(join_binary<int32_t>(type, parts, out));
  } else if (id == TypeId::LargeBinary || id == TypeId::LargeUtf8) {
    ORVANE_CHECK(join_binary<int64_t>(type, parts, out));
  } else if (has_variadic_buffers(type)) {
    ORVANE_CHECK(join_views(type, parts, out));
  } else if (id == TypeId::List) {
    ORVANE_CHECK(join_list<int32_t>(type, parts, out));
  } else if (id == TypeId::LargeList) {
    ORVANE_CHECK(join_list<int64_t>(type, parts, out));
  } else if (id == TypeId::FixedSizeList) {
    ORVANE_TRY(auto children, children_of(type, parts));
    for (size_t i = 0; i < children.size(); ++i) {
      if (children[i].length != parts[i].length * type.list_size()) {
        return fail(malformed(type, "has another number of items than its rows need"));
      }
    }
    ORVANE_TRY(auto joined, concatenate(type.children().front().type, children));
    out.children.push_back(std::move(joined));
  } else {
    return fail(ArrowError::not_yet_implemented("joining arrays of " + debug_notation(type)));
  }
  return out;
}

}  // namespace orvane::arrow
