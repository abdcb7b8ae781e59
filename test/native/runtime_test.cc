#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/async_mutex.h"
#include "runtime/detach.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "support/awaitables.h"

namespace orvane::runtime {
namespace {

// A coroutine that starts running on the calling thread, so the order in
// which the test creates them is the order in which they reach a lock.
struct Eager {
  struct promise_type {
    Eager get_return_object() { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };
};

class RuntimeTest : public testing::Test {
 protected:
  // Two workers: enough to race, few enough that a waiter blocking its
  // thread would deadlock the test instead of passing by luck.
  void SetUp() override { acquire(2); }
  void TearDown() override { release(); }
};

struct Contention {
  AsyncMutexPtr mutex = AsyncMutex::make();
  std::mutex order_guard;
  std::vector<int> order;
  std::atomic<int> holders{0};
  std::atomic<int> max_holders{0};
  std::atomic<int> remaining;
  std::promise<void> all_done;
};

Eager contend(Contention& c, int index) {
  auto guard = co_await test_support::lock(*c.mutex);
  const int now = ++c.holders;
  int seen = c.max_holders.load();
  while (now > seen && !c.max_holders.compare_exchange_weak(seen, now)) {
  }
  // Move to another worker while holding the lock: exclusion must survive it.
  co_await test_support::resume_on_pool();
  {
    std::lock_guard lock(c.order_guard);
    c.order.push_back(index);
  }
  --c.holders;
  guard.unlock();
  if (--c.remaining == 0) c.all_done.set_value();
}

TEST_F(RuntimeTest, AsyncMutexServesTenThousandWaitersInArrivalOrderOnTwoThreads) {
  constexpr int kWaiters = 10000;
  Contention c;
  c.remaining = kWaiters;
  auto first = c.mutex->reserve();
  ASSERT_TRUE(first.serving());
  for (int i = 0; i < kWaiters; ++i) contend(c, i);
  first.unlock();

  auto done = c.all_done.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
  ASSERT_EQ(c.order.size(), static_cast<size_t>(kWaiters));
  for (int i = 0; i < kWaiters; ++i) ASSERT_EQ(c.order[i], i) << "served out of arrival order";
  EXPECT_EQ(c.max_holders.load(), 1);
  EXPECT_TRUE(c.mutex->reserve().serving()) << "lock not free after the last waiter";
}

TEST_F(RuntimeTest, ANewcomerCannotOvertakeAQueuedWaiter) {
  auto mutex = AsyncMutex::make();
  // Keeps the waiter inside the lock until the test has looked.
  auto gate = AsyncMutex::make();
  auto gate_closed = gate->reserve();
  auto first = mutex->reserve();
  std::promise<void> finished;
  auto waiter = [&]() -> Eager {
    {
      auto guard = co_await test_support::lock(*mutex);
      auto passed = co_await test_support::lock(*gate);
    }
    finished.set_value();
  };
  waiter();
  first.unlock();
  // The lock went straight to the queued waiter, so a newcomer's turn is not
  // served here, whether or not that waiter has been resumed yet.
  auto newcomer = mutex->reserve();
  EXPECT_FALSE(newcomer.serving());
  gate_closed.unlock();
  finished.get_future().wait();
  EXPECT_TRUE(newcomer.serving());
}

// Routines that hold a turn taken earlier, as the bridge does: the turn is
// taken on the calling thread, the routine runs later on the pool.
struct Service {
  std::mutex guard;
  std::vector<int> order;
  std::atomic<int> holders{0};
  std::atomic<int> max_holders{0};
  std::atomic<int> remaining{0};
  std::promise<void> all_done;

  void record(int index) {
    std::lock_guard lock(guard);
    order.push_back(index);
  }
};

Task<int> serve(Service& service, AsyncMutex::Turn turn, int index) {
  AsyncMutex::Turn held = std::move(turn);
  co_await held;
  const int now = ++service.holders;
  int seen = service.max_holders.load();
  while (now > seen && !service.max_holders.compare_exchange_weak(seen, now)) {
  }
  co_await test_support::resume_on_pool();
  service.record(index);
  --service.holders;
  co_return index;
}

void start(Service& service, AsyncMutex::Turn turn, int index) {
  ASSERT_TRUE(detach(serve(service, std::move(turn), index), [&service](auto) {
    if (--service.remaining == 0) service.all_done.set_value();
  }));
}

void await_all(Service& service) {
  auto done = service.all_done.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a turn never came";
}

TEST_F(RuntimeTest, RoutinesStartedInReverseAreServedInTheOrderTheirTurnsWereTaken) {
  constexpr int kCalls = 2000;
  auto mutex = AsyncMutex::make();
  Service service;
  service.remaining = kCalls;
  std::vector<std::optional<AsyncMutex::Turn>> turns;
  for (int i = 0; i < kCalls; ++i) turns.emplace_back(mutex->reserve());
  for (int i = kCalls - 1; i >= 0; --i) {
    start(service, std::move(*turns[i]), i);
    turns[i].reset();
  }
  await_all(service);
  ASSERT_EQ(service.order.size(), static_cast<size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(service.order[i], i) << "served out of call order";
  EXPECT_EQ(service.max_holders.load(), 1);
}

TEST_F(RuntimeTest, TurnsDroppedWithoutWaitingDoNotStallTheLine) {
  auto mutex = AsyncMutex::make();
  Service service;
  service.remaining = 2;
  std::optional<AsyncMutex::Turn> first(mutex->reserve());
  std::optional<AsyncMutex::Turn> dropped_early(mutex->reserve());
  std::optional<AsyncMutex::Turn> third(mutex->reserve());
  std::optional<AsyncMutex::Turn> dropped_in_time(mutex->reserve());
  std::optional<AsyncMutex::Turn> fifth(mutex->reserve());

  dropped_early.reset();  // before its turn came
  start(service, std::move(*fifth), 5);
  start(service, std::move(*third), 3);
  first.reset();  // lets the third through
  dropped_in_time.reset();
  await_all(service);
  EXPECT_EQ(service.order, (std::vector<int>{3, 5}));

  Service after;
  after.remaining = 1;
  start(after, mutex->reserve(), 6);
  await_all(after);
  EXPECT_EQ(after.order, std::vector<int>{6});
}

TEST_F(RuntimeTest, TurnsKeepTheLockAlive) {
  auto mutex = AsyncMutex::make();
  std::weak_ptr<AsyncMutex> watch = mutex;
  std::optional<AsyncMutex::Turn> turn(mutex->reserve());
  mutex.reset();
  EXPECT_FALSE(watch.expired());
  turn.reset();
  EXPECT_TRUE(watch.expired());
}

Task<int> add_one(Task<int> inner) { co_return (co_await std::move(inner)) + 1; }
Task<int> forty_one() { co_return 41; }
Task<int> throws_stop() {
  throw AbnormalStop(kNoTicketText);
  co_return 0;
}
Task<int> throws_other() {
  throw std::runtime_error("boom");
  co_return 0;
}

template <class T>
Completion<T> run(Task<T> task) {
  std::promise<Completion<T>> done;
  auto future = done.get_future();
  EXPECT_TRUE(detach(std::move(task), [&done](Completion<T> c) { done.set_value(std::move(c)); }));
  return future.get();
}

TEST_F(RuntimeTest, DetachedTaskReportsItsValue) {
  const auto c = run(add_one(forty_one()));
  ASSERT_TRUE(c.value.has_value());
  EXPECT_EQ(*c.value, 42);
}

TEST_F(RuntimeTest, AbnormalStopsKeepTheirFixedTextAndOtherExceptionsBecomePanic) {
  const auto stopped = run(add_one(throws_stop()));
  EXPECT_FALSE(stopped.value.has_value());
  EXPECT_STREQ(stopped.stop_text, "did not get ticket");

  const auto panicked = run(add_one(throws_other()));
  EXPECT_FALSE(panicked.value.has_value());
  EXPECT_STREQ(panicked.stop_text, "Panic in async function");
}

Task<int> holds_lock_then_stops(AsyncMutex& mutex) {
  auto guard = co_await test_support::lock(mutex);
  throw AbnormalStop(kNoTicketText);
  co_return 0;
}

TEST_F(RuntimeTest, AnAbnormalStopReleasesTheLockBeforeCompletionIsReported) {
  auto mutex = AsyncMutex::make();
  std::promise<bool> lock_free_at_completion;
  ASSERT_TRUE(detach(holds_lock_then_stops(*mutex), [&](Completion<int>) {
    lock_free_at_completion.set_value(mutex->reserve().serving());
  }));
  EXPECT_TRUE(lock_free_at_completion.get_future().get());
}

// Where each stretch of a routine runs: before its first wait, and after it.
TEST_F(RuntimeTest, RoutinesStartWhereTheyAreToldAndGoOnOnWorkerThreads) {
  struct Case {
    StartOn start_on;
    bool first_on_worker;
  };
  for (const Case c : {Case{StartOn::pool, true}, Case{StartOn::caller, false}}) {
    bool first_on_worker = !c.first_on_worker;
    std::promise<bool> then_on_worker;
    auto task = [&]() -> Task<int> {
      first_on_worker = pool().on_worker_thread();
      co_await test_support::resume_on_pool();
      then_on_worker.set_value(pool().on_worker_thread());
      co_return 0;
    };
    ASSERT_TRUE(detach(task(), [](Completion<int>) {}, c.start_on));
    EXPECT_TRUE(then_on_worker.get_future().get());
    // Written before the future was set, so visible by now.
    EXPECT_EQ(first_on_worker, c.first_on_worker) << static_cast<int>(c.start_on);
  }
}

TEST_F(RuntimeTest, CancelledTimerNeverFiresAndOthersDo) {
  // The timer thread is held in a callback while two timers are set and the
  // first cancelled, so both are due by the time it goes on.
  std::promise<void> holding;
  std::promise<void> release;
  const auto now = TimerService::Clock::now();
  timers().schedule(now, [&holding, released = release.get_future().share()] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();

  std::atomic<int> fired{0};
  std::promise<void> last;
  const auto cancelled = timers().schedule(now, [&] { fired += 100; });
  timers().schedule(now + std::chrono::milliseconds(1), [&] {
    fired += 1;
    last.set_value();
  });
  EXPECT_TRUE(timers().cancel(cancelled));
  release.set_value();
  last.get_future().wait();
  // Timers fire in the order of their deadlines: the cancelled one would
  // have fired before the last.
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(timers().cancel(cancelled));
}

// The thread waits for the earliest deadline; that timer goes away under it
// (the wait used to read its freed deadline on waking: AddressSanitizer
// reported it), and the service goes on or stops cleanly.
TEST(TimerServiceAlone, TheAwaitedTimerMayGoAwayWhileTheThreadWaitsForIt) {
  for (const bool stopping : {false, true}) {
    TimerService service;
    service.start();
    const auto now = TimerService::Clock::now();
    const auto awaited = service.schedule(now + std::chrono::hours(1), [] {});
    // A timer due at once. cancel() of a timer whose callback is running
    // returns once the thread has its lock back after the callback, and the
    // thread holds the lock until it waits again: here for `awaited`.
    std::promise<void> fired_first;
    const auto first = service.schedule(now, [&] { fired_first.set_value(); });
    fired_first.get_future().wait();
    EXPECT_FALSE(service.cancel(first));
    if (stopping) {
      service.stop();
      EXPECT_EQ(service.schedule(now, [] {}), 0u) << "a stopped service takes no timers";
      continue;
    }
    EXPECT_TRUE(service.cancel(awaited));
    std::promise<void> fired;
    service.schedule(TimerService::Clock::now() + std::chrono::milliseconds(5), [&] { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
}

// The thread sleeps until the earliest deadline and is woken only by a timer
// that becomes the earliest: one set before the awaited deadline fires on
// time, and among many timers of one deadline the cancelled ones are the
// only ones that do not fire.
TEST(TimerServiceAlone, AnEarlierTimerWakesTheThreadAndCancelsTakeOnlyTheirOwn) {
  TimerService service;
  service.start();
  const auto now = TimerService::Clock::now();
  service.schedule(now + std::chrono::hours(1), [] {});
  std::promise<void> started;
  const auto first = service.schedule(now, [&] { started.set_value(); });
  started.get_future().wait();
  // Returns once the thread has its lock back after the callback, which it
  // holds until it waits again: now for the hour.
  EXPECT_FALSE(service.cancel(first));

  std::promise<void> soon;
  service.schedule(TimerService::Clock::now() + std::chrono::milliseconds(5), [&] { soon.set_value(); });
  ASSERT_EQ(soon.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::mutex mutex;
  std::vector<int> fired;
  std::vector<TimerService::TimerId> ids;
  const auto due = TimerService::Clock::now() + std::chrono::milliseconds(20);
  for (int i = 0; i < 50; ++i) {
    ids.push_back(service.schedule(due, [&, i] {
      std::lock_guard lock(mutex);
      fired.push_back(i);
    }));
  }
  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) {
    if (i % 3 == 0) {
      EXPECT_TRUE(service.cancel(ids[i]));
    } else {
      expected.push_back(i);
    }
  }
  std::promise<void> after;
  service.schedule(due + std::chrono::milliseconds(1), [&] { after.set_value(); });
  ASSERT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired, expected) << "timers of one deadline fire in the order they were set, the cancelled ones never";
  service.stop();
}

TEST(RuntimeLifecycle, CountsUsersAndDropsWorkAfterTheLastRelease) {
  acquire(1);
  acquire(1);
  EXPECT_EQ(users(), 2);
  release();
  EXPECT_EQ(users(), 1);
  std::promise<void> ran;
  EXPECT_TRUE(post([&] { ran.set_value(); }));
  ran.get_future().wait();
  release();
  EXPECT_EQ(users(), 0);
  EXPECT_FALSE(post([] {}));
  // Nor does a routine start on the caller once the runtime is gone.
  bool ran_anyway = false;
  auto task = [&]() -> Task<int> {
    ran_anyway = true;
    co_return 0;
  };
  EXPECT_FALSE(detach(task(), [](Completion<int>) {}, StartOn::caller));
  EXPECT_FALSE(ran_anyway);
}

}  // namespace
}  // namespace orvane::runtime
