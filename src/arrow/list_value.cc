#include "arrow/list_value.h"

#include <cstring>
#include <limits>

#include "arrow/debug_notation.h"

namespace orvane::arrow {
namespace {

template <class T>
void append_le(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

bool is_list_type(const DataType& type) {
  const TypeId id = type.id();
  return id == TypeId::List || id == TypeId::LargeList || id == TypeId::FixedSizeList;
}

Result<LocalArray, ArrowError> list_value(const DataType& list_type, LocalArray items) {
  if (!is_list_type(list_type)) {
    return fail(ArrowError::invalid_argument(debug_notation(list_type) + " is not a list type"));
  }
  const DataType& item_type = list_type.children().front().type;
  if (!(items.type == item_type)) {
    return fail(ArrowError::invalid_argument("items of " + debug_notation(items.type) + " do not fit " +
                                             debug_notation(list_type)));
  }
  LocalArray row{.type = list_type, .length = 1};
  switch (list_type.id()) {
    case TypeId::FixedSizeList:
      if (items.length != list_type.list_size()) {
        return fail(ArrowError::invalid_argument(std::to_string(items.length) + " items do not fill a list of " +
                                                 std::to_string(list_type.list_size())));
      }
      row.buffers = {{}};
      break;
    case TypeId::List: {
      if (items.length > std::numeric_limits<int32_t>::max()) {
        return fail(ArrowError::invalid_argument(std::to_string(items.length) +
                                                 " items do not fit the 32-bit offsets of a List"));
      }
      std::vector<uint8_t> offsets;
      append_le<int32_t>(offsets, 0);
      append_le<int32_t>(offsets, static_cast<int32_t>(items.length));
      row.buffers = {{}, std::move(offsets)};
      break;
    }
    default: {
      std::vector<uint8_t> offsets;
      append_le<int64_t>(offsets, 0);
      append_le<int64_t>(offsets, items.length);
      row.buffers = {{}, std::move(offsets)};
      break;
    }
  }
  row.children.push_back(std::move(items));
  return row;
}

Result<LocalArray, ArrowError> null_rows(const DataType& type, int64_t length) {
  if (!is_list_type(type)) return null_array(type, length);
  if (length < 0 || length > std::numeric_limits<int32_t>::max()) {
    return fail(ArrowError::invalid_argument("null array of " + std::to_string(length) + " rows"));
  }
  const auto rows = static_cast<size_t>(length);
  LocalArray array{.type = type, .length = length, .null_count = length};
  std::vector<uint8_t> validity((rows + 7) / 8, 0);
  const DataType& item_type = type.children().front().type;
  if (type.id() == TypeId::FixedSizeList) {
    const int64_t size = type.list_size();
    if (size < 0 || (size > 0 && length > std::numeric_limits<int32_t>::max() / size)) {
      return fail(ArrowError::invalid_argument("null rows of " + debug_notation(type) + " are too long"));
    }
    ORVANE_TRY(auto items, null_rows(item_type, length * size));
    array.buffers = {std::move(validity)};
    array.children.push_back(std::move(items));
    return array;
  }
  const size_t width = type.id() == TypeId::List ? 4 : 8;
  ORVANE_TRY(auto items, null_rows(item_type, 0));
  array.buffers = {std::move(validity), std::vector<uint8_t>((rows + 1) * width, 0)};
  array.children.push_back(std::move(items));
  return array;
}

}  // namespace orvane::arrow
