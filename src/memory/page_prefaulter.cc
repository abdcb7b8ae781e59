#include "memory/page_prefaulter.h"

#include <sys/mman.h>

#include <algorithm>
#include <system_error>

#include "runtime/thread_name.h"

namespace orvane::memory {
namespace {

// Small enough that the threads share a lead of a few tens of MiB evenly.
constexpr uint64_t kStep = uint64_t{4} << 20;
constexpr uint64_t kPage = 4096;

}  // namespace

PagePrefaulter::PagePrefaulter(uint8_t* block, unsigned threads) : block_(block) {
  threads_.reserve(std::max(threads, 1u));
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) throw;
      break;  // fewer threads only make it slower
    }
  }
}

void PagePrefaulter::advance_to(uint64_t until) {
  until &= ~(kPage - 1);
  {
    std::lock_guard lock(mutex_);
    if (until <= allowed_ || failed_) return;
    allowed_ = until;
  }
  wake_.notify_all();
}

void PagePrefaulter::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void PagePrefaulter::run() {
  runtime::name_this_thread("orvane-prefault");
  for (;;) {
    uint64_t from;
    uint64_t until;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || failed_ || allowed_ > claimed_; });
      if (stopping_ || failed_) return;
      from = claimed_;
      until = std::min(allowed_, from + kStep);
      claimed_ = until;
    }
    if (madvise(block_ + from, until - from, MADV_POPULATE_WRITE) != 0) {
      // Not supported, or no memory: the writer takes its own faults, and
      // the other threads need not try either.
      {
        std::lock_guard lock(mutex_);
        failed_ = true;
      }
      wake_.notify_all();
      return;
    }
  }
}

}  // namespace orvane::memory
