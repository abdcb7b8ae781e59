#include "runtime/wakeup.h"

#include <utility>

#include "runtime/runtime.h"

namespace orvane::runtime {

bool Wakeup::take_signal() {
  std::lock_guard lock(mutex_);
  return std::exchange(signalled_, false);
}

bool Wakeup::park(std::coroutine_handle<> waiting) {
  std::lock_guard lock(mutex_);
  if (std::exchange(signalled_, false)) return false;
  waiting_ = waiting;
  return true;
}

void Wakeup::wake() {
  std::coroutine_handle<> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = std::exchange(waiting_, {});
    if (!waiting) signalled_ = true;
  }
  // A runtime already stopped drops the waiter with every other routine.
  if (waiting) post(waiting);
}

}  // namespace orvane::runtime
