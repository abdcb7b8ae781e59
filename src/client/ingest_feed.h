// IngestFeed: how the data of an ingest given as an iterable passes from
// JavaScript to the ingest's routine, one piece at a time.
//
// index.js pulls the pieces from the caller's iterable and hands each to
// push() (a method of the JavaScript `IngestFeed`), waiting for its Promise
// before it pulls the next. The routine takes the piece, copies it, sends
// every message the piece completes, and only then lets the push resolve:
// so the data is never pulled ahead of what the call has taken, and a
// producer may reuse its buffer once its push is done. end() says the data
// is complete; fail() that the iterable threw.
//
// The routine ends the feed (close) whatever way it ends: a piece still
// offered, and every push after, then fails with the reason. A feed whose
// JavaScript object is collected before the data ended is abandoned: the
// routine fails ("the iterable ... was dropped").
#pragma once

#include <coroutine>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "client/call.h"
#include "error/error.h"
#include "runtime/async_mutex.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace orvane::client {

// What push() hands over: bytes (the array's memory, which stays valid
// until the push settles, because JavaScript holds the array while it
// waits), or the description of a value that is no Uint8Array.
struct IngestPiece {
  std::span<const uint8_t> bytes;
  std::optional<std::string> not_bytes;
};

class IngestFeedState {
 public:
  enum class Kind { piece, end, failed, abandoned, cancelled };
  struct Taken {
    Kind kind = Kind::piece;
    IngestPiece piece;
    int64_t index = 0;  // 1 for the first piece
  };

  // JavaScript's side, each in the feed's turn: offers the piece (or the
  // end, or the failure) and waits until the routine is done with it. Fails
  // with the routine's reason once it has ended.
  runtime::Task<Outcome<Unit>> offer(Kind kind, IngestPiece piece, runtime::Cancellation* cancellation);

  // The routine's side: the next offer, or `cancelled` when `cancellation`
  // fires first. The offer stays the routine's until done() or close().
  runtime::Task<Taken> take(runtime::Cancellation* cancellation);
  // The offer taken last is done with: its push resolves.
  void done();
  // The routine has ended: the offer it holds and every later one fail
  // with `reason`. Idempotent.
  void close(Error reason);
  // The JavaScript object was collected.
  void abandon();

 private:
  struct Offer {
    Kind kind;
    IngestPiece piece;
    bool taken = false;
    std::optional<Error> failure;  // set when the routine ended first
    bool settled = false;
    std::coroutine_handle<> giver;  // the offer's push, waiting
  };

  // Holds mutex_: wakes the routine if it waits.
  void wake_taker();

  std::mutex mutex_;
  Offer* offer_ = nullptr;  // the push waiting, at most one (pushes run in turn)
  std::coroutine_handle<> taker_;
  bool cancelled_ = false;
  bool abandoned_ = false;
  std::optional<Error> closed_;
  int64_t pieces_ = 0;
};

// The native object behind a JavaScript `IngestFeed`: its pushes run one at
// a time in its own line; its collection abandons the feed.
class IngestFeed {
 public:
  IngestFeed() : state_(std::make_shared<IngestFeedState>()) {}
  ~IngestFeed() { state_->abandon(); }
  IngestFeed(const IngestFeed&) = delete;
  IngestFeed& operator=(const IngestFeed&) = delete;

  runtime::AsyncMutex& lock() { return *lock_; }
  std::optional<Error> refusal() const { return std::nullopt; }
  void set_call(const Call* call) { call_ = call; }
  const Call* call() const { return call_; }
  std::optional<std::chrono::milliseconds> call_timeout() const { return std::nullopt; }

  const std::shared_ptr<IngestFeedState>& state() const { return state_; }

 private:
  std::shared_ptr<IngestFeedState> state_;
  runtime::AsyncMutexPtr lock_ = runtime::AsyncMutex::make();
  const Call* call_ = nullptr;
};

using IngestFeedPtr = std::shared_ptr<IngestFeed>;

// The methods of the JavaScript `IngestFeed`.
runtime::Task<Outcome<Unit>> push_ingest_piece(IngestFeed& feed, IngestPiece piece);
runtime::Task<Outcome<Unit>> end_ingest_feed(IngestFeed& feed);
runtime::Task<Outcome<Unit>> fail_ingest_feed(IngestFeed& feed);
// Outside the feed's turn, which a waiting push holds: index.js closes the
// feed once the ingest has settled, so that a push the ingest never took
// (an ingest refused before its routine began: a signal fired already)
// fails rather than waits for ever. A no-op once the routine closed it.
runtime::Task<Outcome<Unit>> close_ingest_feed(std::shared_ptr<IngestFeed> feed);

}  // namespace orvane::client
