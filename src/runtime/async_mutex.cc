#include "runtime/async_mutex.h"

#include <atomic>

#include "runtime/runtime.h"

namespace orvane::runtime {

AsyncMutex::Turn AsyncMutex::reserve() {
  std::lock_guard lock(guard_);
  return Turn(shared_from_this(), issued_++);
}

bool AsyncMutex::is_serving(uint64_t number) {
  std::lock_guard lock(guard_);
  return number == serving_;
}

bool AsyncMutex::park(uint64_t number, std::coroutine_handle<> waiting) {
  std::lock_guard lock(guard_);
  if (number == serving_) return false;
  parked_.emplace(number, waiting);
  return true;
}

std::coroutine_handle<> AsyncMutex::unpark(uint64_t number) {
  std::lock_guard lock(guard_);
  auto found = parked_.find(number);
  if (found == parked_.end()) return {};
  const std::coroutine_handle<> waiting = found->second;
  parked_.erase(found);
  return waiting;
}

Task<bool> AsyncMutex::Turn::wait(Cancellation* cancellation) {
  if (cancellation == nullptr) {
    co_await *this;
    co_return true;
  }
  if (cancellation->cancelled()) co_return false;
  // The usual case, a free lock: nothing to wait for, nothing to register.
  if (mutex_->is_serving(number_)) co_return true;
  std::shared_ptr<AsyncMutex> mutex = mutex_;
  const uint64_t number = number_;
  std::atomic<bool> given_up{false};
  // Destroyed before `given_up`: it waits for a callback still running.
  Cancellation::Registration registration = cancellation->on_cancel([&given_up, mutex, number] {
    if (std::coroutine_handle<> waiting = mutex->unpark(number)) {
      given_up = true;
      post(waiting);
    }
  });
  // Parks like the plain awaiter, then looks at the cancellation once more:
  // one that came between the check above and the parking found nothing to
  // take out of the line. Once parked, the frame may be resumed elsewhere
  // and gone: after that only the copies on this thread's stack are used.
  // Only plain pointers: the awaiter is a temporary of the frame, and must
  // have nothing to destroy on a path that may run after the frame is gone.
  struct Wait {
    AsyncMutex* mutex;
    uint64_t number;
    Cancellation* cancellation;
    std::atomic<bool>* given_up;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiting) {
      const std::shared_ptr<AsyncMutex> line = mutex->shared_from_this();
      const std::shared_ptr<Cancellation> cancel = cancellation->shared_from_this();
      const uint64_t place = number;
      std::atomic<bool>* const flag = given_up;
      if (!line->park(place, waiting)) return false;
      if (cancel->cancelled() && line->unpark(place)) {
        // Taken back before anyone resumed it: the frame is still here.
        *flag = true;
        return false;
      }
      return true;
    }
    void await_resume() const noexcept {}
  };
  co_await Wait{mutex.get(), number, cancellation, &given_up};
  co_return !given_up.load();
}

void AsyncMutex::finish(uint64_t number) {
  std::coroutine_handle<> next;
  {
    std::lock_guard lock(guard_);
    if (number != serving_) {
      // Ended before its time: a frame parked under it must never resume.
      parked_.erase(number);
      abandoned_.insert(number);
      return;
    }
    ++serving_;
    while (abandoned_.erase(serving_) > 0) ++serving_;
    if (auto found = parked_.find(serving_); found != parked_.end()) {
      next = found->second;
      parked_.erase(found);
    }
  }
  if (next) post(next);
}

}  // namespace orvane::runtime
