/*
 * Passes one offer at a time from a push to the ingest's routine and back. offer() publishes a
 * pointer to an Offer in its own frame and sleeps; take() marks it taken, and done() or close()
 * settles it and wakes the push. Both sleepers check their condition under mutex_ before
 * suspending, so a wake-up that comes early is not lost.
 */
#include "client/ingest_feed.h"

#include "client/in_turn.h"
#include "runtime/runtime.h"

namespace orvane::client {

runtime::Task<Outcome<Unit>> IngestFeedState::offer(Kind kind, IngestPiece piece, runtime::Cancellation*) {
  Offer offer{kind, std::move(piece)};
  {
    const std::lock_guard lock(mutex_);
    if (closed_) co_return fail(*closed_);
    offer_ = &offer;
    wake_taker();
  }
  struct Settled {
    IngestFeedState& state;
    Offer& offer;
    bool await_ready() { return false; }
    bool await_suspend(std::coroutine_handle<> waiting) {
      const std::lock_guard lock(state.mutex_);
      // The routine may have settled the offer before this push got to sleep; false then resumes
      // it at once, as no one would wake it later.
      if (offer.settled) return false;
      offer.giver = waiting;
      return true;
    }
    void await_resume() const noexcept {}
  };
  co_await Settled{*this, offer};
  // Read without the lock: whoever settled the offer has already cleared offer_, so no one else
  // reaches it.
  if (offer.failure) co_return fail(std::move(*offer.failure));
  co_return Unit{};
}

runtime::Task<IngestFeedState::Taken> IngestFeedState::take(runtime::Cancellation* cancellation) {
  runtime::Cancellation::Registration registration;
  if (cancellation) {
    // The callback locks mutex_, so registration is declared before the lock below and is
    // destroyed after that lock is released.
    registration = cancellation->on_cancel([this] {
      const std::lock_guard lock(mutex_);
      cancelled_ = true;
      wake_taker();
    });
  }
  struct Ready {
    IngestFeedState& state;
    bool await_ready() { return false; }
    bool await_suspend(std::coroutine_handle<> waiting) {
      const std::lock_guard lock(state.mutex_);
      // An offer already taken does not count, so a second take() without done() waits.
      if (state.cancelled_ || state.abandoned_ || (state.offer_ && !state.offer_->taken)) return false;
      state.taker_ = waiting;
      return true;
    }
    void await_resume() const noexcept {}
  };
  co_await Ready{*this};
  const std::lock_guard lock(mutex_);
  // Cancellation wins over a waiting offer, which stays untaken until close() fails it. An untaken
  // offer in turn wins over abandonment.
  if (cancelled_) co_return Taken{Kind::cancelled};
  if (!offer_ || offer_->taken) co_return Taken{Kind::abandoned};
  offer_->taken = true;
  // Copies the span, not the bytes: they are JavaScript's until done().
  Taken taken{offer_->kind, offer_->piece};
  if (taken.kind == Kind::piece) taken.index = ++pieces_;
  co_return taken;
}

void IngestFeedState::done() {
  std::coroutine_handle<> giver;
  {
    const std::lock_guard lock(mutex_);
    if (!offer_ || !offer_->taken) return;
    offer_->settled = true;
    // Empty if the push has not suspended yet; settled then stops it from sleeping.
    giver = std::exchange(offer_->giver, {});
    offer_ = nullptr;
  }
  if (giver) runtime::post(giver);
}

void IngestFeedState::close(Error reason) {
  std::coroutine_handle<> giver;
  {
    const std::lock_guard lock(mutex_);
    // The first reason stands, so a later close_ingest_feed does not replace the ingest's own
    // error.
    if (closed_) return;
    closed_ = reason;
    if (offer_) {
      offer_->failure = std::move(reason);
      offer_->settled = true;
      giver = std::exchange(offer_->giver, {});
      offer_ = nullptr;
    }
  }
  if (giver) runtime::post(giver);
}

void IngestFeedState::abandon() {
  const std::lock_guard lock(mutex_);
  abandoned_ = true;
  wake_taker();
}

void IngestFeedState::wake_taker() {
  // Clears the handle as it posts it: resuming the same suspension twice would be undefined.
  if (taker_) runtime::post(std::exchange(taker_, {}));
}

runtime::Task<Outcome<Unit>> push_ingest_piece(IngestFeed& feed, IngestPiece piece) {
  return feed.state()->offer(IngestFeedState::Kind::piece, std::move(piece), nullptr);
}

runtime::Task<Outcome<Unit>> end_ingest_feed(IngestFeed& feed) {
  return feed.state()->offer(IngestFeedState::Kind::end, {}, nullptr);
}

// ingest_pieces never calls done() for this offer, so the task ends by failing with the reason the
// feed is closed with.
runtime::Task<Outcome<Unit>> fail_ingest_feed(IngestFeed& feed) {
  return feed.state()->offer(IngestFeedState::Kind::failed, {}, nullptr);
}

runtime::Task<Outcome<Unit>> close_ingest_feed(std::shared_ptr<IngestFeed> feed) {
  // Closed here, on the calling thread, wherever the call's routine starts.
  feed->state()->close(Error("the ingest has ended"));
  return settled(Unit{});
}

}  // namespace orvane::client
