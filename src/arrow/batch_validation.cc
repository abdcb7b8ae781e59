#include "arrow/batch_validation.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "arrow/body_reader.h"
#include "arrow/layout.h"
#include "error/quote.h"

namespace orvane::arrow {
namespace {

std::string num(int64_t value) { return std::to_string(value); }
std::string num(uint64_t value) { return std::to_string(value); }

uint64_t bitmap_bytes(int64_t bits) {
  const auto n = static_cast<uint64_t>(bits);
  return n / 8 + (n % 8 != 0 ? 1 : 0);
}

// Whether `bytes` hold `count` values of `width` bytes each, without
// overflowing on hostile counts.
bool holds(uint64_t bytes, uint64_t count, uint64_t width) { return width == 0 || count <= bytes / width; }

bool has_validity(TypeId id) { return id != TypeId::Null && id != TypeId::Union && id != TypeId::RunEndEncoded; }

bool bit_set(std::span<const uint8_t> bitmap, uint64_t index) { return (bitmap[index / 8] >> (index % 8)) & 1; }

// A value as stored in a little-endian body.
template <class T>
T load_le(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Clear bits among the first `length` of a bitmap of at least that size.
uint64_t clear_bits(std::span<const uint8_t> bitmap, uint64_t length) {
  uint64_t set = 0;
  const uint64_t whole = length / 64;
  for (uint64_t word = 0; word < whole; ++word) {
    uint64_t bits;
    std::memcpy(&bits, bitmap.data() + word * 8, 8);
    set += static_cast<uint64_t>(std::popcount(bits));
  }
  for (uint64_t i = whole * 64; i < length; ++i) set += bit_set(bitmap, i) ? 1 : 0;
  return length - set;
}

// One column of the flattened tree: its node and its own buffers.
struct Column {
  const Field* field = nullptr;
  size_t node_index = 0;
  FieldNode node;
  std::span<const BufferRange> buffers;
};

class Validator {
 public:
  Validator(const BatchData& data, Endianness endianness, const DictionaryMap& dictionaries, std::string subject)
      : data_(data), reader_(data.body, endianness), dictionaries_(dictionaries), subject_(std::move(subject)) {}

  Status<ArrowError> run(std::span<const Field> fields) {
    for (const Field& field : fields) {
      const int64_t length = data_.nodes[node_].length;
      if (length != data_.length) {
        path_.push_back(&field);
        return fail(problem("length " + num(length) + " differs from the batch's length " + num(data_.length)));
      }
      ORVANE_CHECK(visit(field));
    }
    return Unit{};
  }

 private:
  // Takes the field's node and buffers, checks its own buffers, then its
  // children, then how it and its children fit together.
  Result<Column, ArrowError> visit(const Field& field) {
    path_.push_back(&field);
    Column self{&field, node_, data_.nodes[node_], {}};
    ++node_;
    size_t own = fixed_buffer_count(field.type);
    if (has_variadic_buffers(field.type)) own += static_cast<size_t>(data_.variadic_buffer_counts[view_++]);
    self.buffers = std::span(data_.buffers).subspan(buffer_, own);
    buffer_ += own;

    ORVANE_CHECK(check_own(self));
    std::vector<Column> children;
    const std::span<const Field> child_fields = layout_children(field.type);
    children.reserve(child_fields.size());
    for (const Field& child : child_fields) {
      ORVANE_TRY(Column column, visit(child));
      children.push_back(column);
    }
    ORVANE_CHECK(check_children(self, children));
    path_.pop_back();
    return self;
  }

  ArrowError problem(const std::string& rule) const {
    std::string path;
    for (const Field* field : path_) {
      if (!path.empty()) path += '.';
      path += field->name;
    }
    return ArrowError::invalid_argument(subject_ + quote_string(path) + ": " + rule);
  }

  Status<ArrowError> check_own(const Column& self) {
    const DataType& type = self.field->type;
    const auto length = static_cast<uint64_t>(self.node.length);
    if (has_validity(type.id())) ORVANE_CHECK(check_validity(self));
    switch (type.id()) {
      case TypeId::Boolean:
        if (self.buffers[1].length < bitmap_bytes(self.node.length)) {
          return fail(problem("values buffer of " + num(self.buffers[1].length) + " bytes does not hold " +
                              num(length) + " bits"));
        }
        return Unit{};
      case TypeId::Binary:
      case TypeId::Utf8:
        return check_offsets<int32_t>(self, self.buffers[1], self.buffers[2].length, "the data buffer's", "bytes");
      case TypeId::LargeBinary:
      case TypeId::LargeUtf8:
        return check_offsets<int64_t>(self, self.buffers[1], self.buffers[2].length, "the data buffer's", "bytes");
      case TypeId::BinaryView:
      case TypeId::Utf8View:
        return check_views(self);
      case TypeId::Dictionary:
        return check_indices(self);
      default:
        break;
    }
    if (const auto width = fixed_value_width(type)) {
      if (!holds(self.buffers[1].length, length, *width)) {
        return fail(problem("values buffer of " + num(self.buffers[1].length) + " bytes does not hold " +
                            num(length) + " values of " + num(uint64_t{*width}) + " bytes"));
      }
    }
    return Unit{};
  }

  Status<ArrowError> check_children(const Column& self, const std::vector<Column>& children) {
    const DataType& type = self.field->type;
    const int64_t length = self.node.length;
    switch (type.id()) {
      case TypeId::Struct:
        for (const Column& child : children) {
          if (child.node.length < length) {
            return fail(problem("child " + quote_string(child.field->name) + " has " + num(child.node.length) +
                                " values, fewer than the struct's " + num(length)));
          }
        }
        return Unit{};
      case TypeId::List:
        return check_offsets<int32_t>(self, self.buffers[1], children[0].node.length, "the child's", "values");
      case TypeId::LargeList:
        return check_offsets<int64_t>(self, self.buffers[1], children[0].node.length, "the child's", "values");
      case TypeId::Map:
        ORVANE_CHECK(check_offsets<int32_t>(self, self.buffers[1], children[0].node.length, "the child's", "values"));
        if (children[0].node.null_count != 0) {
          return fail(problem("map entries have " + num(children[0].node.null_count) + " nulls"));
        }
        if (data_.nodes[children[0].node_index + 1].null_count != 0) {
          return fail(problem("map keys have " + num(data_.nodes[children[0].node_index + 1].null_count) + " nulls"));
        }
        return Unit{};
      case TypeId::FixedSizeList: {
        const auto size = static_cast<uint64_t>(type.list_size());
        if (!holds(static_cast<uint64_t>(children[0].node.length), static_cast<uint64_t>(length), size)) {
          return fail(problem("child has " + num(children[0].node.length) + " values, fewer than " + num(length) +
                              " lists of " + num(size)));
        }
        return Unit{};
      }
      case TypeId::ListView:
        return check_list_views<int32_t>(self, children[0].node.length);
      case TypeId::LargeListView:
        return check_list_views<int64_t>(self, children[0].node.length);
      case TypeId::Union:
        return check_union(self, children);
      case TypeId::RunEndEncoded:
        return check_run_ends(self, children[0], children[1]);
      default:
        return Unit{};
    }
  }

  // Empty with no nulls, or covering the length; a non-zero null count
  // must then be the bitmap's.
  Status<ArrowError> check_validity(const Column& self) {
    const BufferRange range = self.buffers[0];
    const int64_t nulls = self.node.null_count;
    if (range.length == 0) {
      if (nulls == 0) return Unit{};
      return fail(problem("null count " + num(nulls) + " without a validity buffer"));
    }
    if (range.length < bitmap_bytes(self.node.length)) {
      return fail(problem("validity buffer of " + num(range.length) + " bytes does not hold " +
                          num(self.node.length) + " bits"));
    }
    if (nulls == 0) return Unit{};
    const auto bitmap = reader_.bytes(range, scratch_);
    const uint64_t clear = clear_bits(bitmap, static_cast<uint64_t>(self.node.length));
    if (clear != static_cast<uint64_t>(nulls)) {
      return fail(problem("null count " + num(nulls) + " differs from the " + num(clear) +
                          " nulls of the validity buffer"));
    }
    return Unit{};
  }

  // The validity bitmap when the column has nulls, else an empty span (every
  // slot valid). check_validity has run.
  std::span<const uint8_t> nulls_of(const Column& self, std::vector<uint8_t>& scratch) const {
    if (self.node.null_count == 0) return {};
    return reader_.bytes(self.buffers[0], scratch);
  }

  // `limit` is the size of what the offsets point into; `owner` and `unit`
  // say what that is ("the child's", "values").
  template <class T>
  Status<ArrowError> check_offsets(const Column& self, BufferRange range, uint64_t limit, const char* owner,
                                   const char* unit) {
    const auto length = static_cast<uint64_t>(self.node.length);
    if (length == 0 && range.length == 0) return Unit{};
    if (!holds(range.length, length + 1, sizeof(T))) {
      return fail(problem("offsets buffer of " + num(range.length) + " bytes does not hold " + num(length + 1) +
                          " offsets"));
    }
    const T first = reader_.load<T>(range.offset);
    if (first < 0) return fail(problem("first offset " + num(int64_t{first}) + " is negative"));
    const std::optional<T> last = last_if_rising(range.offset + sizeof(T), length, first);
    if (!last) return fail(first_decrease(range.offset + sizeof(T), length, first));
    if (static_cast<uint64_t>(*last) > limit) {
      return fail(problem("last offset " + num(int64_t{*last}) + " lies beyond " + owner + " " + num(limit) + " " +
                          unit));
    }
    return Unit{};
  }

  // The last of `count` offsets after `first` when none is less than the one
  // before it. A little-endian body is read a run at a time in a loop the
  // compiler can vectorize.
  template <class T>
  std::optional<T> last_if_rising(uint64_t offset, uint64_t count, T first) const {
    T last = first;
    bool rising;
    if (reader_.big_endian()) {
      rising = reader_.scan<T>(offset, count, [&](uint64_t, T value) { return value >= std::exchange(last, value); });
    } else {
      rising = reader_.scan_runs<sizeof(T)>(offset, count, [&](uint64_t, const uint8_t* bytes, uint64_t n) {
        unsigned falls = load_le<T>(bytes) < last;
        for (uint64_t k = 1; k < n; ++k) {
          falls |= load_le<T>(bytes + k * sizeof(T)) < load_le<T>(bytes + (k - 1) * sizeof(T));
        }
        last = load_le<T>(bytes + (n - 1) * sizeof(T));
        return falls == 0;
      });
    }
    if (!rising) return std::nullopt;
    return last;
  }

  // Names the first offset that is less than the one before it.
  template <class T>
  ArrowError first_decrease(uint64_t offset, uint64_t count, T first) const {
    T previous = first;
    uint64_t at = 0;
    T value = 0;
    reader_.scan<T>(offset, count, [&](uint64_t i, T offset_value) {
      if (offset_value >= previous) {
        previous = offset_value;
        return true;
      }
      at = i + 1;
      value = offset_value;
      return false;
    });
    return problem("offset " + num(at) + " (" + num(int64_t{value}) + ") is less than offset " + num(at - 1) + " (" +
                   num(int64_t{previous}) + ")");
  }

  template <class T>
  Status<ArrowError> check_list_views(const Column& self, int64_t child_length) {
    const auto length = static_cast<uint64_t>(self.node.length);
    const BufferRange offsets = self.buffers[1];
    const BufferRange sizes = self.buffers[2];
    for (const auto& [range, name] : {std::pair{offsets, "offsets"}, std::pair{sizes, "sizes"}}) {
      if (!holds(range.length, length, sizeof(T))) {
        return fail(problem(std::string(name) + " buffer of " + num(range.length) + " bytes does not hold " +
                            num(length) + " values of " + num(uint64_t{sizeof(T)}) + " bytes"));
      }
    }
    const auto all_sizes = reader_.bytes({sizes.offset, length * sizeof(T)}, scratch_);
    uint64_t bad = 0;
    T bad_offset = 0;
    T bad_size = 0;
    const bool inside = reader_.scan<T>(offsets.offset, length, [&](uint64_t i, T offset) {
      const T size = reader_.value<T>(all_sizes.data() + i * sizeof(T));
      if (size < 0 || offset < 0 || offset > child_length || size > child_length - offset) {
        bad = i;
        bad_offset = offset;
        bad_size = size;
        return false;
      }
      return true;
    });
    if (!inside) {
      return fail(problem("list view " + num(bad) + " at offset " + num(int64_t{bad_offset}) + " of size " +
                          num(int64_t{bad_size}) + " does not lie within the child's " + num(child_length) +
                          " values"));
    }
    return Unit{};
  }

  static constexpr uint64_t kViewBytes = 16;
  static constexpr int32_t kInlineBytes = 12;

  Status<ArrowError> check_views(const Column& self) {
    const auto length = static_cast<uint64_t>(self.node.length);
    const BufferRange views = self.buffers[1];
    const auto data_buffers = self.buffers.subspan(2);
    if (!holds(views.length, length, kViewBytes)) {
      return fail(problem("views buffer of " + num(views.length) + " bytes does not hold " + num(length) +
                          " views"));
    }
    std::vector<uint8_t> bitmap_scratch;
    const auto valid = nulls_of(self, bitmap_scratch);
    // A data buffer inside one chunk (the usual case) has its prefixes
    // compared in place.
    std::vector<const uint8_t*> in_place;
    in_place.reserve(data_buffers.size());
    for (const BufferRange& buffer : data_buffers) in_place.push_back(reader_.in_place(buffer));
    size_t chunk = 0;  // where the last prefix of a straddling buffer was
    uint64_t bad = 0;
    uint8_t bad_view[kViewBytes];
    const bool fit = reader_.scan_records<kViewBytes>(views.offset, length, [&](uint64_t i, const uint8_t* view) {
      if ((!valid.empty() && !bit_set(valid, i)) || view_fits(view, data_buffers, in_place, chunk)) return true;
      bad = i;
      std::memcpy(bad_view, view, kViewBytes);
      return false;
    });
    if (!fit) return fail(problem(view_problem(bad, bad_view, data_buffers)));
    return Unit{};
  }

  // Bytes `from` to 16 of a view are zero (the inline bytes hold less
  // than 12).
  static bool zero_from(const uint8_t* view, int32_t from) {
    uint64_t low;
    uint64_t high;
    std::memcpy(&low, view, 8);
    std::memcpy(&high, view + 8, 8);
    if (from >= 16) return true;
    if (from >= 8) return (high >> (8 * (from - 8))) == 0;
    return (low >> (8 * from)) == 0 && high == 0;
  }

  bool view_fits(const uint8_t* view, std::span<const BufferRange> data_buffers,
                 const std::vector<const uint8_t*>& in_place, size_t& chunk) const {
    const auto size = reader_.value<int32_t>(view);
    if (size < 0) return false;
    if (size <= kInlineBytes) return zero_from(view, 4 + size);
    const auto index = reader_.value<int32_t>(view + 8);
    const auto offset = reader_.value<int32_t>(view + 12);
    if (index < 0 || static_cast<uint64_t>(index) >= data_buffers.size()) return false;
    const BufferRange target = data_buffers[static_cast<size_t>(index)];
    if (offset < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) > target.length) return false;
    uint8_t prefix[4];
    if (const uint8_t* bytes = in_place[static_cast<size_t>(index)]) {
      std::memcpy(prefix, bytes + offset, 4);
    } else {
      const uint64_t at = target.offset + static_cast<uint64_t>(offset);
      const auto here = reader_.locate(at, chunk);
      if (here.size() >= 4) std::memcpy(prefix, here.data(), 4);
      else reader_.read(at, 4, prefix, chunk);
    }
    return load_le<uint32_t>(prefix) == load_le<uint32_t>(view + 4);
  }

  // What is wrong with a view that view_fits refused.
  std::string view_problem(uint64_t i, const uint8_t* view, std::span<const BufferRange> data_buffers) const {
    const auto size = reader_.value<int32_t>(view);
    if (size < 0) return "view " + num(i) + " has negative size " + num(int64_t{size});
    if (size <= kInlineBytes) {
      return "view " + num(i) + " holds " + num(int64_t{size}) + " bytes inline but its padding is not zero";
    }
    const auto index = reader_.value<int32_t>(view + 8);
    const auto offset = reader_.value<int32_t>(view + 12);
    if (index < 0 || static_cast<uint64_t>(index) >= data_buffers.size()) {
      return "view " + num(i) + " refers to data buffer " + num(int64_t{index}) + " of " +
             num(uint64_t{data_buffers.size()});
    }
    const BufferRange target = data_buffers[static_cast<size_t>(index)];
    if (offset < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) > target.length) {
      return "view " + num(i) + " covers bytes " + num(int64_t{offset}) + " to " + num(int64_t{offset} + size) +
             " of data buffer " + num(int64_t{index}) + ", which holds " + num(target.length);
    }
    return "view " + num(i) + " has a prefix that differs from the start of its data";
  }

  Status<ArrowError> check_indices(const Column& self) {
    const DataType& index = self.field->type.dictionary_index();
    const auto length = static_cast<uint64_t>(self.node.length);
    const BufferRange values = self.buffers[1];
    const auto width = static_cast<uint64_t>(index.bit_width() / 8);
    if (!holds(values.length, length, width)) {
      return fail(problem("indices buffer of " + num(values.length) + " bytes does not hold " + num(length) +
                          " indices of " + num(width) + " bytes"));
    }
    if (!self.field->dictionary) return fail(problem("dictionary-encoded field has no dictionary id"));
    const auto found = dictionaries_.find(self.field->dictionary->id);
    if (found == dictionaries_.end() || !found->second) {
      return fail(problem("no dictionary " + num(self.field->dictionary->id) + " is in force"));
    }
    const int64_t entries = found->second->data.length;
    switch (index.bit_width()) {
      case 8: return index.is_signed() ? scan_indices<int8_t>(self, entries) : scan_indices<uint8_t>(self, entries);
      case 16: return index.is_signed() ? scan_indices<int16_t>(self, entries) : scan_indices<uint16_t>(self, entries);
      case 32: return index.is_signed() ? scan_indices<int32_t>(self, entries) : scan_indices<uint32_t>(self, entries);
      default: return index.is_signed() ? scan_indices<int64_t>(self, entries) : scan_indices<uint64_t>(self, entries);
    }
  }

  template <class T>
  Status<ArrowError> scan_indices(const Column& self, int64_t entries) {
    const auto limit = static_cast<uint64_t>(entries);
    // First every index, null slots too, in a loop the compiler can
    // vectorize, comparing in the index's own width: as unsigned, a
    // negative index lies beyond any bound. Null slots usually hold 0; only
    // a batch that fails is scanned again, slot by slot.
    if (!reader_.big_endian()) {
      using U = std::make_unsigned_t<T>;
      U bound = static_cast<U>(limit);
      if (limit > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        if constexpr (!std::is_signed_v<T>) return Unit{};
        bound = static_cast<U>(U{1} << (8 * sizeof(T) - 1));  // only negative ones are outside
      }
      const bool inside = reader_.scan_runs<sizeof(T)>(
          self.buffers[1].offset, static_cast<uint64_t>(self.node.length),
          [&](uint64_t, const uint8_t* bytes, uint64_t n) {
            unsigned outside = 0;
            for (uint64_t k = 0; k < n; ++k) outside |= static_cast<U>(load_le<T>(bytes + k * sizeof(T))) >= bound;
            return outside == 0;
          });
      if (inside) return Unit{};
    }
    std::vector<uint8_t> bitmap_scratch;
    const auto valid = nulls_of(self, bitmap_scratch);
    uint64_t bad = 0;
    T bad_value = 0;
    const auto out_of_range = [&](uint64_t i, T value) {
      bad = i;
      bad_value = value;
      return false;
    };
    const bool inside = valid.empty()
        ? reader_.scan<T>(self.buffers[1].offset, static_cast<uint64_t>(self.node.length),
                          [&](uint64_t i, T value) {
                            return (value >= 0 && static_cast<uint64_t>(value) < limit) || out_of_range(i, value);
                          })
        : reader_.scan<T>(self.buffers[1].offset, static_cast<uint64_t>(self.node.length),
                          [&](uint64_t i, T value) {
                            return !bit_set(valid, i) || (value >= 0 && static_cast<uint64_t>(value) < limit) ||
                                   out_of_range(i, value);
                          });
    if (!inside) {
      const std::string shown = std::is_signed_v<T> ? num(static_cast<int64_t>(bad_value))
                                                    : num(static_cast<uint64_t>(bad_value));
      return fail(problem("index " + num(bad) + " (" + shown + ") is outside the " + num(entries) +
                          " values of dictionary " + num(self.field->dictionary->id)));
    }
    return Unit{};
  }

  Status<ArrowError> check_union(const Column& self, const std::vector<Column>& children) {
    const DataType& type = self.field->type;
    const auto length = static_cast<uint64_t>(self.node.length);
    const BufferRange ids = self.buffers[0];
    if (ids.length < length) {
      return fail(problem("type ids buffer of " + num(ids.length) + " bytes does not hold " + num(length) +
                          " type ids"));
    }
    // The child of each declared type id; -1 for an undeclared one.
    std::array<int, 128> child_of;
    child_of.fill(-1);
    for (size_t i = 0; i < type.type_ids().size(); ++i) {
      child_of[static_cast<size_t>(type.type_ids()[i])] = static_cast<int>(i);
    }
    const auto child_for = [&](int8_t id) { return id < 0 ? -1 : child_of[static_cast<size_t>(id)]; };

    if (type.union_mode() == UnionMode::Sparse) {
      // Each slot needs a value in the child it selects; apache-arrow's
      // writer makes each child only as long as its last selected slot.
      std::string failure;
      reader_.scan<int8_t>(ids.offset, length, [&](uint64_t i, int8_t id) {
        const int child = child_for(id);
        if (child < 0) {
          failure = "type id " + num(int64_t{id}) + " of value " + num(i) + " is not declared";
          return false;
        }
        const Column& target = children[static_cast<size_t>(child)];
        if (i >= static_cast<uint64_t>(target.node.length)) {
          failure = "value " + num(i) + " selects child " + quote_string(target.field->name) + ", which has " +
                    num(target.node.length) + " values";
          return false;
        }
        return true;
      });
      if (!failure.empty()) return fail(problem(failure));
      return Unit{};
    }

    const BufferRange offsets = self.buffers[1];
    if (!holds(offsets.length, length, sizeof(int32_t))) {
      return fail(problem("offsets buffer of " + num(offsets.length) + " bytes does not hold " + num(length) +
                          " offsets"));
    }
    const auto all_ids = reader_.bytes({ids.offset, length}, scratch_);
    std::vector<int32_t> last(children.size(), 0);
    std::string failure;
    reader_.scan<int32_t>(offsets.offset, length, [&](uint64_t i, int32_t offset) {
      const auto id = static_cast<int8_t>(all_ids[i]);
      const int child = child_for(id);
      if (child < 0) {
        failure = "type id " + num(int64_t{id}) + " of value " + num(i) + " is not declared";
        return false;
      }
      const Column& target = children[static_cast<size_t>(child)];
      if (offset < 0 || offset >= target.node.length) {
        failure = "offset " + num(int64_t{offset}) + " of value " + num(i) + " lies outside the " +
                  num(target.node.length) + " values of child " + quote_string(target.field->name);
        return false;
      }
      if (offset < last[static_cast<size_t>(child)]) {
        failure = "offset " + num(int64_t{offset}) + " of value " + num(i) +
                  " is less than the one before it into child " + quote_string(target.field->name);
        return false;
      }
      last[static_cast<size_t>(child)] = offset;
      return true;
    });
    if (!failure.empty()) return fail(problem(failure));
    return Unit{};
  }

  Status<ArrowError> check_run_ends(const Column& self, const Column& run_ends, const Column& values) {
    if (self.node.null_count != 0) {
      return fail(problem("null count " + num(self.node.null_count) +
                          " of a run-end encoded column, whose nulls are those of its values"));
    }
    if (run_ends.node.null_count != 0) {
      return fail(problem("run ends have " + num(run_ends.node.null_count) + " nulls"));
    }
    if (run_ends.node.length > values.node.length) {
      return fail(problem(num(run_ends.node.length) + " run ends for " + num(values.node.length) + " values"));
    }
    if (self.node.length > 0 && run_ends.node.length == 0) {
      return fail(problem("no run ends for " + num(self.node.length) + " values"));
    }
    switch (run_ends.field->type.bit_width()) {
      case 16: return scan_run_ends<int16_t>(self, run_ends);
      case 32: return scan_run_ends<int32_t>(self, run_ends);
      default: return scan_run_ends<int64_t>(self, run_ends);
    }
  }

  template <class T>
  Status<ArrowError> scan_run_ends(const Column& self, const Column& run_ends) {
    const auto count = static_cast<uint64_t>(run_ends.node.length);
    if (count == 0) return Unit{};
    int64_t previous = 0;
    uint64_t bad = 0;
    int64_t bad_value = 0;
    const bool increasing = reader_.scan<T>(run_ends.buffers[1].offset, count, [&](uint64_t i, T end) {
      if (end <= previous) {
        bad = i;
        bad_value = end;
        return false;
      }
      previous = end;
      return true;
    });
    if (!increasing) {
      return fail(problem(bad == 0 ? "first run end " + num(bad_value) + " is not positive"
                                   : "run end " + num(bad) + " (" + num(bad_value) + ") does not exceed run end " +
                                         num(bad - 1) + " (" + num(previous) + ")"));
    }
    if (previous < self.node.length) {
      return fail(problem("last run end " + num(previous) + " falls short of the length " + num(self.node.length)));
    }
    return Unit{};
  }

  const BatchData& data_;
  BodyReader reader_;
  const DictionaryMap& dictionaries_;
  std::string subject_;
  std::vector<const Field*> path_;
  std::vector<uint8_t> scratch_;
  size_t node_ = 0;
  size_t buffer_ = 0;
  size_t view_ = 0;
};

}  // namespace

Status<ArrowError> validate_record_batch(const Schema& schema, const BatchData& data,
                                         const DictionaryMap& dictionaries) {
  return Validator(data, schema.endianness, dictionaries, "column ").run(schema.fields);
}

Status<ArrowError> validate_dictionary_batch(const DictionaryBatch& dictionary, Endianness endianness,
                                             const DictionaryMap& dictionaries) {
  return Validator(dictionary.data, endianness, dictionaries,
                   "dictionary " + std::to_string(dictionary.id) + " of column ")
      .run(dictionary.fields());
}

}  // namespace orvane::arrow
