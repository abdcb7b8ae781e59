// WorkerPool: the threads on which every routine of the module runs.
//
// Jobs are run in the order they were posted (one shared FIFO queue). A job is
// either a coroutine to resume or a plain function. gRPC callbacks and timers
// never run routine code on their own threads: they post the continuation
// here, so a slow routine cannot stall the transport.
//
// Threads are started as work needs them, up to the pool's size: a job
// posted while no worker is free starts one more. A process that loads the
// module and never calls it so has none, and one that makes one call at a
// time keeps one or two.
//
// Idle workers sleep; none watches the queue (see bench/guest/: a spinning
// worker cost tiny calls more than it saved a cursor step). Each sleeps on a
// word of its own, and a post wakes exactly one of them by name, after
// letting go of the queue's lock: the woken worker then takes that lock
// uncontended, and neither side makes a system call beyond the one wake.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::runtime {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { stop(); }

  // Accepts jobs from now on, run by up to `threads` workers; does nothing if
  // already running.
  void start(size_t threads);
  // Stops accepting jobs, lets each worker finish the job it is running, and
  // joins them. Jobs still queued are dropped without running: a coroutine
  // waiting in the queue is never resumed (its frame is abandoned, not
  // destroyed, because destroying it would run code on a dead runtime).
  void stop();

  // Thread-safe. Returns false (and drops the job) when the pool is stopped.
  bool post(std::coroutine_handle<> coroutine);
  bool post(std::function<void()> job);

  // The most workers it may start, and how many it has started.
  size_t size() const;
  size_t started() const;
  // Whether jobs are accepted now (started and not stopped).
  bool running() const;
  // True on a thread of this pool.
  bool on_worker_thread() const;

 private:
  struct Job {
    std::coroutine_handle<> coroutine;
    std::function<void()> function;
  };
  // Where one idle worker sleeps: 1 once it has been woken.
  struct Sleeper {
    std::atomic<uint32_t> woken{0};
    void wait();
    void wake();
  };
  bool enqueue(Job job);
  void start_worker_if_needed();  // holds mutex_
  void run_worker();

  mutable std::mutex mutex_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  // Workers waiting for a job, the latest to fall idle last: it is woken
  // first, while its caches are warm.
  std::vector<Sleeper*> idle_;
  size_t max_threads_ = 0;
  bool running_ = false;
};

}  // namespace orvane::runtime
