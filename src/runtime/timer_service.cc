#include "runtime/timer_service.h"

#include <system_error>

#include "runtime/thread_name.h"

namespace orvane::runtime {

void TimerService::start() {
  std::lock_guard lock(mutex_);
  running_ = true;
}

void TimerService::stop() {
  std::thread joining;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    pending_.clear();
    by_id_.clear();
    joining = std::move(thread_);
  }
  changed_.notify_all();
  if (joining.joinable()) {
    if (joining.get_id() == std::this_thread::get_id()) {
      joining.detach();
    } else {
      joining.join();
    }
  }
}

TimerService::TimerId TimerService::schedule(Clock::time_point deadline, std::function<void()> callback) {
  TimerId id;
  bool earliest;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return 0;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return 0;
      }
    }
    id = next_id_++;
    const auto added = pending_.emplace(deadline, std::make_pair(id, std::move(callback)));
    by_id_.emplace(id, added);
    earliest = added == pending_.begin();
  }
  if (earliest) changed_.notify_all();
  return id;
}

bool TimerService::cancel(TimerId id) {
  if (id == 0) return false;
  std::unique_lock lock(mutex_);
  if (auto found = by_id_.find(id); found != by_id_.end()) {
    pending_.erase(found->second);
    by_id_.erase(found);
    return true;
  }
  if (firing_ == id && thread_.get_id() != std::this_thread::get_id()) {
    fired_.wait(lock, [&] { return firing_ != id; });
  }
  return false;
}

void TimerService::run() {
  name_this_thread("orvane-timer");
  std::unique_lock lock(mutex_);
  while (running_) {
    if (pending_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = pending_.begin();
    if (Clock::now() < first->first) {
      // A copy: wait_until reads the deadline again after the lock is back,
      // when cancel() or stop() may have freed the timer it came from.
      const Clock::time_point deadline = first->first;
      changed_.wait_until(lock, deadline);
      continue;
    }
    auto [id, callback] = std::move(first->second);
    by_id_.erase(id);
    pending_.erase(first);
    firing_ = id;
    lock.unlock();
    callback();
    lock.lock();
    firing_ = 0;
    fired_.notify_all();
  }
}

}  // namespace orvane::runtime
