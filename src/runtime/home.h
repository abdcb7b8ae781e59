// Home: the thread a routine was started on when that is not a worker of
// the pool (the JavaScript thread of its call), to which a wait whose
// continuation is short may return instead of going through a worker.
//
// A cursor's next() starts on the JavaScript thread; when the message it
// waits for is small, decoding it there costs less than the hand-off to a
// worker and then another to the JavaScript thread to settle the Promise. A
// waiting routine notes `Home::current()` of the thread it waits on (none on
// a worker) and whoever wakes it may `resume` it there. A Home is held by
// shared_ptr: it may go away (its environment ends) while routines still
// wait, and then refuses, so that the waker posts to the pool instead.
#pragma once

#include <coroutine>
#include <memory>

namespace orvane::runtime {

class Home : public std::enable_shared_from_this<Home> {
 public:
  virtual ~Home() = default;

  // From any thread: resumes `coroutine` on the home thread. False when the
  // home takes nothing any more; the coroutine is then the caller's.
  virtual bool resume(std::coroutine_handle<> coroutine) = 0;

  // The home the calling thread is right now, if any.
  static std::shared_ptr<Home> current() { return current_ ? current_->shared_from_this() : nullptr; }
  static bool is_current(const Home* home) { return current_ == home; }

  // Marks the calling thread as `home` while it lives.
  class Scope {
   public:
    explicit Scope(Home* home) : outer_(current_) { current_ = home; }
    ~Scope() { current_ = outer_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Home* outer_;
  };

 private:
  static inline thread_local Home* current_ = nullptr;
};

}  // namespace orvane::runtime
