// OwnedBytes: one block of bytes with a single owner.
//
// Results are built in place in one of these (see ResultBlock) and then
// handed to Node as an external Buffer, whose finalizer gives the block back
// with `give_back`; nothing is copied on the way (but a small result, which
// bridge::to_js copies into a plain Buffer). A block is either a malloc
// block or, for a large result, a mapping of its own (memory/mapping.h); the
// finalizer is told which by the mapping's length (0 for a malloc block), so
// it needs no C++ type information.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace orvane {

class OwnedBytes {
 public:
  OwnedBytes() = default;
  // Allocates `size` uninitialised bytes; throws std::bad_alloc on failure.
  explicit OwnedBytes(size_t size) : size_(size) {
    if (size == 0) return;
    data_ = static_cast<uint8_t*>(std::malloc(size));
    if (data_ == nullptr) throw std::bad_alloc();
  }
  // Takes over a malloc block of at least `size` bytes.
  static OwnedBytes adopt(uint8_t* block, size_t size) {
    OwnedBytes bytes;
    bytes.data_ = block;
    bytes.size_ = block ? size : 0;
    return bytes;
  }
  // Takes over a mapping of `mapped` bytes (page-aligned, from mmap) whose
  // first `size` bytes are the data.
  static OwnedBytes adopt_mapping(uint8_t* base, size_t size, size_t mapped) {
    OwnedBytes bytes;
    bytes.data_ = base;
    bytes.size_ = base ? size : 0;
    bytes.mapped_ = base ? mapped : 0;
    return bytes;
  }
  OwnedBytes(OwnedBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  OwnedBytes& operator=(OwnedBytes&& other) noexcept {
    if (this != &other) {
      free_now(data_, mapped_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
  }
  OwnedBytes(const OwnedBytes&) = delete;
  OwnedBytes& operator=(const OwnedBytes&) = delete;
  ~OwnedBytes() { free_now(data_, mapped_); }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The length of the block's own mapping; 0 for a malloc block.
  size_t mapped() const { return mapped_; }

  // A malloc block only. Keeps the first min(old, new) bytes; any new bytes
  // are uninitialised. Throws std::bad_alloc on failure and then leaves the
  // block as it was.
  void resize(size_t size) {
    if (size == 0) {
      std::free(std::exchange(data_, nullptr));
      size_ = 0;
      return;
    }
    void* resized = std::realloc(data_, size);
    if (resized == nullptr) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(resized);
    size_ = size;
  }

  // Gives up ownership to an owner outside C++ (a Buffer), which hands the
  // block back with `give_back(block, mapped())`: read mapped() first.
  uint8_t* release() {
    size_ = 0;
    mapped_ = 0;
    return std::exchange(data_, nullptr);
  }
  // Any thread. A malloc block is kept for the next results when it is of a
  // useful size (BlockCache), or freed; a mapping is unmapped on a worker of
  // the runtime when one is running, so that a collected Buffer does not
  // stall the JavaScript thread for as long as unmapping a large result
  // takes, else here.
  static void give_back(void* block, size_t mapped);

 private:
  static void free_now(void* block, size_t mapped);

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

}  // namespace orvane
