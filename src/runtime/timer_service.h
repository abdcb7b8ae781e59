// TimerService: one thread that fires callbacks at deadlines.
//
// Callbacks run on the timer thread and must be short: they post a coroutine
// to the worker pool or cancel a gRPC call. A cancelled timer never fires
// after `cancel` has returned. The thread is started by the first timer, and
// woken only by a timer that becomes the earliest: most timers (a stream's
// head timeout, a call's timeout) are cancelled long before they are due,
// and neither scheduling them behind an earlier one nor cancelling them
// needs the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace orvane::runtime {

class TimerService {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerId = uint64_t;

  TimerService() = default;
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;
  ~TimerService() { stop(); }

  // Accepts timers from now on.
  void start();
  // Drops every pending timer without firing it.
  void stop();

  // Returns 0 when the service is stopped (the callback is dropped).
  TimerId schedule(Clock::time_point deadline, std::function<void()> callback);
  // True if the timer was pending and will now never fire. If the callback is
  // running on the timer thread right now, waits until it has returned (unless
  // called from that callback itself), so the caller may free what it uses.
  bool cancel(TimerId id);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable fired_;
  using Pending = std::multimap<Clock::time_point, std::pair<TimerId, std::function<void()>>>;
  Pending pending_;
  std::unordered_map<TimerId, Pending::iterator> by_id_;
  std::thread thread_;
  TimerId next_id_ = 1;
  TimerId firing_ = 0;
  bool running_ = false;
};

}  // namespace orvane::runtime
