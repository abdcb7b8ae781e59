// The process-wide runtime: the worker pool (one thread per core) and the
// timer thread, shared by every JavaScript environment that loaded the module.
//
// Each environment counts itself in with `acquire` when it registers and out
// with `release` from its clean-up hook; the last one out stops the threads.
// Routines posted after that are dropped and their Promises never settle,
// which is what a host shutting down expects.
#pragma once

#include <coroutine>
#include <functional>

#include "runtime/timer_service.h"
#include "runtime/worker_pool.h"

namespace orvane::runtime {

// `threads` = 0 sizes the pool to the machine's cores; tests pass a small
// number to provoke contention. Only the first acquire's size counts.
void acquire(size_t threads = 0);
void release();
// Number of environments counted in; for tests and diagnostics.
int users();

WorkerPool& pool();
TimerService& timers();

inline bool post(std::coroutine_handle<> coroutine) { return pool().post(coroutine); }
inline bool post(std::function<void()> job) { return pool().post(std::move(job)); }

// `co_await on_pool()`: continues on a worker thread, at once when already
// on one, else by a post (dropped, like every post, once the runtime has
// stopped).
inline auto on_pool() {
  struct Awaiter {
    bool await_ready() const { return pool().on_worker_thread(); }
    void await_suspend(std::coroutine_handle<> waiting) const { post(waiting); }
    void await_resume() const noexcept {}
  };
  return Awaiter{};
}

}  // namespace orvane::runtime
