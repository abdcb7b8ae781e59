// Starting a routine from the JavaScript thread.
//
// `detach(task, on_done)` posts the task to the worker pool and returns at
// once; with StartOn::caller the task instead runs on the calling thread
// until it first waits. When the task ends, `on_done` is called exactly
// once, on the thread it ended on (a worker, or the caller if it never
// waited), with either the task's value or the text of an abnormal stop: the
// fixed text of an AbnormalStop, or kPanicText for any other exception. By
// then the task's frames have unwound, so every lock guard and stream they
// held is already released.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "error/abnormal_stop.h"
#include "runtime/runtime.h"
#include "runtime/task.h"

namespace orvane::runtime {

// How a routine ended: its value, or the text it stopped with.
template <class T>
struct Completion {
  std::optional<T> value;
  const char* stop_text = nullptr;  // static storage; set when value is empty
};

namespace detail {

// A coroutine that nobody awaits; it frees itself when it finishes.
struct Detached {
  struct promise_type {
    Detached get_return_object() { return Detached{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    // The body catches everything itself; nothing can get here.
    void unhandled_exception() const noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> frame;
};

template <class T, class OnDone>
Detached run_detached(Task<T> task, OnDone on_done) {
  Completion<T> completion;
  try {
    completion.value.emplace(co_await std::move(task));
  } catch (const AbnormalStop& stop) {
    completion.stop_text = stop.what();
  } catch (...) {
    completion.stop_text = kPanicText;
  }
  on_done(std::move(completion));
}

}  // namespace detail

// Where a detached task runs until it first waits.
enum class StartOn {
  pool,    // posted to the worker pool
  // On the calling thread, for a routine whose first stretch is short
  // (taking a turn, starting a gRPC call or a read) and which goes to the
  // pool at its first wait. Saves a hand-off, which on a virtual machine
  // costs about as much as the stretch's work many times over.
  caller,
};

// Returns false when the runtime is stopped; the task is then dropped and
// `on_done` is never called.
template <class T, class OnDone>
bool detach(Task<T> task, OnDone on_done, StartOn start_on = StartOn::pool) {
  auto detached = detail::run_detached<T, OnDone>(std::move(task), std::move(on_done));
  if (start_on == StartOn::caller && pool().running()) {
    detached.frame.resume();
    return true;
  }
  if (post(std::coroutine_handle<>(detached.frame))) return true;
  detached.frame.destroy();
  return false;
}

}  // namespace orvane::runtime
