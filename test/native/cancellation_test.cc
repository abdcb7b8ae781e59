// Cancellation and the cancellable wait for a lock's turn: a call given up
// runs each registered callback once, a registration dropped before stays
// silent, and a waiter given up leaves the line so that the turns behind it
// are served, whichever of the cancellation and the turn comes first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "runtime/async_mutex.h"
#include "runtime/cancellation.h"
#include "runtime/detach.h"
#include "runtime/runtime.h"
#include "runtime/task.h"

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;
using Reason = Cancellation::Reason;

TEST(Cancellation, RunsEachCallbackOnceAndKeepsTheFirstReason) {
  auto cancellation = Cancellation::make();
  int ran = 0;
  auto first = cancellation->on_cancel([&] { ++ran; });
  auto second = cancellation->on_cancel([&] { ++ran; });
  cancellation->cancel(Reason::timed_out);
  cancellation->cancel(Reason::aborted);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(cancellation->reason(), Reason::timed_out);
  // Registered afterwards: runs at once.
  auto late = cancellation->on_cancel([&] { ++ran; });
  EXPECT_EQ(ran, 3);
}

TEST(Cancellation, ADroppedRegistrationNeverRuns) {
  auto cancellation = Cancellation::make();
  bool ran = false;
  {
    auto registration = cancellation->on_cancel([&] { ran = true; });
  }
  auto moved_away = cancellation->on_cancel([&] { ran = true; });
  Cancellation::Registration kept = std::move(moved_away);
  kept.reset();
  cancellation->cancel(Reason::aborted);
  EXPECT_FALSE(ran);
}

TEST(Cancellation, DroppingARegistrationWaitsForItsRunningCallback) {
  auto cancellation = Cancellation::make();
  std::promise<void> entered;
  std::promise<void> leave;
  std::atomic<bool> finished{false};
  auto registration = cancellation->on_cancel([&] {
    entered.set_value();
    leave.get_future().wait();
    finished = true;
  });
  std::thread canceller([&] { cancellation->cancel(Reason::aborted); });
  entered.get_future().wait();
  std::thread releaser([&] {
    std::this_thread::yield();
    leave.set_value();
  });
  registration.reset();
  EXPECT_TRUE(finished) << "the registration went away while its callback still ran";
  canceller.join();
  releaser.join();
}

class CancellableTurn : public testing::Test {
 protected:
  void SetUp() override { acquire(2); }
  void TearDown() override { release(); }
};

// Waits for `turn` in a routine of its own; the future tells whether the
// turn came.
std::future<bool> wait_in_routine(AsyncMutex::Turn turn, Cancellation* cancellation) {
  auto done = std::make_shared<std::promise<bool>>();
  auto outcome = done->get_future();
  auto routine = [](AsyncMutex::Turn waiting, Cancellation* cancel) -> Task<bool> {
    AsyncMutex::Turn held = std::move(waiting);
    co_return co_await held.wait(cancel);
  }(std::move(turn), cancellation);
  detach(std::move(routine), [done](Completion<bool> completion) { done->set_value(completion.value.value_or(false)); });
  return outcome;
}

TEST_F(CancellableTurn, AWaiterGivenUpLeavesTheLineAndTheTurnsBehindItAreServed) {
  auto mutex = AsyncMutex::make();
  AsyncMutex::Turn holder = mutex->reserve();
  auto cancellation = Cancellation::make();
  auto given_up = wait_in_routine(mutex->reserve(), cancellation.get());
  auto behind = wait_in_routine(mutex->reserve(), nullptr);
  cancellation->cancel(Reason::aborted);
  ASSERT_EQ(given_up.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(given_up.get());
  holder.unlock();
  ASSERT_EQ(behind.wait_for(5s), std::future_status::ready) << "the turn behind the one given up never came";
  EXPECT_TRUE(behind.get());
}

TEST_F(CancellableTurn, AlreadyCancelledNeverWaitsAndATurnServedBeforeTheCancellationIsKept) {
  auto mutex = AsyncMutex::make();
  auto cancelled = Cancellation::make();
  cancelled->cancel(Reason::timed_out);
  AsyncMutex::Turn holder = mutex->reserve();
  auto never = wait_in_routine(mutex->reserve(), cancelled.get());
  ASSERT_EQ(never.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(never.get());

  auto later = Cancellation::make();
  holder.unlock();
  auto served = wait_in_routine(mutex->reserve(), later.get());
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(served.get());
  later->cancel(Reason::aborted);  // after the turn came: nothing to undo
}

TEST_F(CancellableTurn, CancellationAndTurnRacingEndWithExactlyOneOutcomeEachTime) {
  for (int round = 0; round < 2000; ++round) {
    auto mutex = AsyncMutex::make();
    AsyncMutex::Turn holder = mutex->reserve();
    auto cancellation = Cancellation::make();
    auto waiter = wait_in_routine(mutex->reserve(), cancellation.get());
    auto behind = wait_in_routine(mutex->reserve(), nullptr);
    std::thread canceller([&] { cancellation->cancel(Reason::aborted); });
    holder.unlock();
    canceller.join();
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready) << "round " << round;
    ASSERT_EQ(behind.wait_for(5s), std::future_status::ready) << "round " << round << ": the line stalled";
    EXPECT_TRUE(behind.get());
  }
}

}  // namespace
}  // namespace orvane::runtime
