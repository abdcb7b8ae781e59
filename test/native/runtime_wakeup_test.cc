// Wakeup and LinkedCancellation, which the streams of one fetch share: no
// wake-up is lost between a waiter's check and its wait, however the two
// threads interleave; the waiter never runs on the waking thread; a linked
// cancellation takes its source's reason and forgets the source once gone.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "runtime/detach.h"
#include "runtime/linked_cancellation.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "runtime/wakeup.h"

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;
using Reason = Cancellation::Reason;

class WakeupTest : public testing::Test {
 protected:
  void SetUp() override { acquire(2); }
  void TearDown() override { release(); }
};

// A counter guarded the way the fetch guards its lanes: the waiter checks
// under the lock and waits outside it.
struct Counter {
  std::mutex mutex;
  int value = 0;
  Wakeup changed;
};

Task<int> wait_for_count(Counter& counter, int target, std::thread::id* resumed_on) {
  for (;;) {
    {
      std::lock_guard lock(counter.mutex);
      if (counter.value >= target) break;
    }
    co_await counter.changed;
    *resumed_on = std::this_thread::get_id();
  }
  co_return target;
}

TEST_F(WakeupTest, NoWakeUpIsLostHoweverTheCheckAndTheWaitInterleave) {
  for (int round = 0; round < 2000; ++round) {
    Counter counter;
    std::thread::id resumed_on;
    std::promise<int> done;
    auto finished = done.get_future();
    detach(wait_for_count(counter, 3, &resumed_on),
           [&done](Completion<int> completion) { done.set_value(completion.value.value_or(-1)); });
    std::thread producer([&] {
      for (int i = 0; i < 3; ++i) {
        {
          std::lock_guard lock(counter.mutex);
          ++counter.value;
        }
        counter.changed.wake();
      }
    });
    producer.join();
    ASSERT_EQ(finished.wait_for(5s), std::future_status::ready) << "round " << round << ": a wake-up was lost";
    ASSERT_EQ(finished.get(), 3);
  }
}

TEST_F(WakeupTest, TheWaiterNeverRunsOnTheWakingThread) {
  for (int round = 0; round < 200; ++round) {
    Counter counter;
    std::thread::id resumed_on;
    std::promise<int> done;
    auto finished = done.get_future();
    detach(wait_for_count(counter, 1, &resumed_on),
           [&done](Completion<int> completion) { done.set_value(completion.value.value_or(-1)); });
    std::thread waker([&] {
      {
        std::lock_guard lock(counter.mutex);
        counter.value = 1;
      }
      counter.changed.wake();
    });
    const std::thread::id waker_id = waker.get_id();
    waker.join();
    ASSERT_EQ(finished.wait_for(5s), std::future_status::ready) << "round " << round;
    EXPECT_NE(resumed_on, waker_id) << "round " << round << ": the waiter ran on the waking thread";
  }
}

TEST(LinkedCancellation, TakesTheSourcesReasonAndForgetsTheSourceOnceGone) {
  auto source = Cancellation::make();
  {
    LinkedCancellation linked(source.get());
    std::atomic<int> ran{0};
    auto registration = linked.get()->on_cancel([&] { ++ran; });
    source->cancel(Reason::timed_out);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(linked.get()->reason(), Reason::timed_out);
  }
  auto later = Cancellation::make();
  std::shared_ptr<Cancellation> kept;
  {
    LinkedCancellation linked(later.get());
    kept = linked.shared();
    linked.cancel(Reason::closed);
    EXPECT_FALSE(later->cancelled()) << "cancelling the link reached its source";
  }
  later->cancel(Reason::aborted);
  EXPECT_EQ(kept->reason(), Reason::closed);
  // Already cancelled when linked: at once, with that reason.
  LinkedCancellation after(later.get());
  EXPECT_EQ(after.get()->reason(), Reason::aborted);
}

}  // namespace
}  // namespace orvane::runtime
