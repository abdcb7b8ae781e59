#include "runtime/worker_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <system_error>

#include "runtime/thread_name.h"

namespace orvane::runtime {
namespace {
thread_local const WorkerPool* current_pool = nullptr;
}

void WorkerPool::Sleeper::wait() {
  while (woken.exchange(0, std::memory_order_acquire) == 0) {
    // Returns at once if a wake came in between.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&woken), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
}

void WorkerPool::Sleeper::wake() {
  woken.store(1, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&woken), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WorkerPool::start(size_t threads) {
  std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  max_threads_ = threads == 0 ? 1 : threads;
  threads_.reserve(max_threads_);
}

void WorkerPool::stop() {
  std::vector<std::thread> joining;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    queue_.clear();
    joining.swap(threads_);
    for (Sleeper* sleeper : idle_) sleeper->wake();
    idle_.clear();
  }
  for (auto& t : joining) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // stop() called from a job: that worker exits after it
    } else {
      t.join();
    }
  }
}

bool WorkerPool::post(std::coroutine_handle<> coroutine) { return enqueue(Job{coroutine, {}}); }

bool WorkerPool::post(std::function<void()> job) { return enqueue(Job{{}, std::move(job)}); }

bool WorkerPool::enqueue(Job job) {
  Sleeper* waking = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    queue_.push_back(std::move(job));
    if (!idle_.empty()) {
      waking = idle_.back();
      idle_.pop_back();
    } else {
      start_worker_if_needed();
      if (threads_.empty()) {
        queue_.pop_back();
        return false;
      }
    }
  }
  if (waking) waking->wake();
  return true;
}

void WorkerPool::start_worker_if_needed() {
  // No worker is idle: a job waits for one of its own while the pool may
  // still grow.
  if (threads_.size() >= max_threads_) return;
  try {
    threads_.emplace_back([this] { run_worker(); });
  } catch (const std::system_error&) {
    // No thread to spare: the workers there are take the job in turn.
  }
}

size_t WorkerPool::size() const {
  std::lock_guard lock(mutex_);
  return max_threads_;
}

size_t WorkerPool::started() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

bool WorkerPool::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool WorkerPool::on_worker_thread() const { return current_pool == this; }

void WorkerPool::run_worker() {
  current_pool = this;
  name_this_thread("orvane-worker");
  Sleeper sleeper;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      while (running_ && queue_.empty()) {
        idle_.push_back(&sleeper);
        lock.unlock();
        sleeper.wait();
        lock.lock();
      }
      if (!running_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Routines catch their own exceptions at their root (see detach); this
    // guard only keeps a stray exception of a plain job from ending the host.
    try {
      if (job.coroutine) {
        job.coroutine.resume();
      } else {
        job.function();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "orvane: uncaught exception in worker job: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "orvane: uncaught exception in worker job\n");
    }
  }
}

}  // namespace orvane::runtime
