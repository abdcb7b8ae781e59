// PagePrefaulter: maps in the pages of a block ahead of the code that fills
// it, on threads of its own.
//
// A large result is written front to back into fresh memory, and the page
// faults of that first touch (zeroing, and on virtual machines the host's
// own faults) cost more than the copy itself. Taking them on other threads
// while the data is still arriving keeps them off the writing thread; on the
// development machine (a virtual machine) one thread maps in 0.4 to 1 GiB/s,
// several threads several times that, so a few threads share the work, each
// taking the next slice of the block. MADV_POPULATE_WRITE
// only maps pages in and never changes their contents, so it is safe next
// to the writer; where the kernel lacks it (before Linux 5.14) the threads
// stop at once and nothing else changes.
//
// The threads map in only what the owner allowed (`advance_to`), which the
// owner keeps within the writable part of the block and a bounded lead
// ahead of the writer, so a block reserved for far more than it will hold
// is not mapped in whole. stop() (also in the destructor) joins the
// threads: call it before the block moves or is freed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::memory {

class PagePrefaulter {
 public:
  // `block`: page-aligned. Throws std::system_error when not even one
  // thread can be started.
  PagePrefaulter(uint8_t* block, unsigned threads);
  ~PagePrefaulter() { stop(); }
  PagePrefaulter(const PagePrefaulter&) = delete;
  PagePrefaulter& operator=(const PagePrefaulter&) = delete;

  // The pages of the block's first `until` bytes may be mapped in (they are
  // writable).
  void advance_to(uint64_t until);
  void stop();

 private:
  void run();

  uint8_t* const block_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t claimed_ = 0;  // offset of the first page not yet taken by a thread; guarded by mutex_
  uint64_t allowed_ = 0;  // guarded by mutex_
  bool stopping_ = false;
  bool failed_ = false;   // MADV_POPULATE_WRITE refused: the writer takes its own faults
  std::vector<std::thread> threads_;
};

}  // namespace orvane::memory
