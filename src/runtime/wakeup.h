// Wakeup: how one coroutine waits for a signal that others give from any
// thread, like a binary semaphore with a single waiter.
//
// The waiter checks what it waits for under a lock of its own, releases the
// lock and awaits the Wakeup; whoever changes that state calls wake()
// afterwards. A wake() that comes before the wait is kept, so none is lost
// between the check and the wait; several wake()s before one wait count once.
// The waiter is resumed on the worker pool, never inline on the waking
// thread, so the waking side runs none of its code.
#pragma once

#include <coroutine>
#include <mutex>

namespace orvane::runtime {

class Wakeup {
 public:
  Wakeup() = default;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // One waiter at a time.
  auto operator co_await() {
    struct Awaiter {
      Wakeup& wakeup;
      bool await_ready() { return wakeup.take_signal(); }
      bool await_suspend(std::coroutine_handle<> waiting) { return wakeup.park(waiting); }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this};
  }

  // Any thread.
  void wake();

 private:
  bool take_signal();
  // False (do not suspend) when a signal came in the meantime.
  bool park(std::coroutine_handle<> waiting);

  std::mutex mutex_;
  bool signalled_ = false;                // guarded by mutex_
  std::coroutine_handle<> waiting_;       // guarded by mutex_
};

}  // namespace orvane::runtime
