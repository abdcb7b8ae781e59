// FeedQuery: the native object behind a JavaScript `FeedQuery` cursor: the
// streams of one statement, one per endpoint, behind the cursor's own lock
// (see in_turn.h). At most its stream limit of them are open (or being
// opened) at once; each that ends makes room for the next endpoint's.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "arrow/schema.h"
#include "client/call.h"
#include "error/error.h"
#include "flight/background_open.h"
#include "flight/endpoint_stream.h"
#include "flight/protocol.h"
#include "flight/record_batch_stream.h"
#include "memory/owned_bytes.h"
#include "runtime/async_mutex.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace orvane::client {

class FeedQuery : public std::enable_shared_from_this<FeedQuery> {
 public:
  // `streams`: the open streams of the first endpoints; `later`: the
  // endpoints after them (each with a ticket), the first of them numbered
  // `later_number`, opened as room is made. `schema`: what later streams
  // are held to (flight::cursor_schema). `from.max_streams` is the limit.
  FeedQuery(flight::Retrieval from, std::vector<flight::RecordBatchStreamPtr> streams,
            std::vector<flight::pb::FlightEndpoint> later, int later_number, arrow::SchemaPtr schema,
            std::optional<std::chrono::milliseconds> call_timeout);

  runtime::AsyncMutex& lock() { return *lock_; }
  // A closed cursor still takes calls: next() then yields nothing.
  std::optional<Error> refusal() const { return std::nullopt; }
  void set_call(const Call* call) { call_ = call; }
  const Call& call() const { return *call_; }
  std::optional<std::chrono::milliseconds> call_timeout() const { return call_timeout_; }

  // Whether a stream is still open or being opened; only in a turn.
  bool has_current() const { return !streams_.empty(); }
  // The first of them, once it is open: it waits for a stream being opened
  // (`cancellation`: the waiting call's) and yields its failure then, which
  // drops it ("do_get_request"). Only in a turn.
  runtime::Task<Outcome<flight::RecordBatchStream*>> current(runtime::Cancellation* cancellation);
  // Drops the first stream and starts opening the next endpoint's.
  void drop_current();

  // At once, from any thread: no more batches, and every open stream is
  // cancelled, like every opening (a next() waiting for one ends). False
  // if already closed.
  bool stop();
  bool stopped() const { return closing_->cancelled(); }
  // In a turn, after stop(): lets the streams and the connections go.
  void release();

 private:
  runtime::AsyncMutexPtr lock_ = runtime::AsyncMutex::make();
  // The connection and locations later streams are opened from; it also
  // keeps the channel the first streams run on.
  flight::Retrieval from_;
  arrow::SchemaPtr schema_;
  std::deque<flight::pb::FlightEndpoint> later_;
  int later_number_;
  // Cancelled by stop(); each stream's registration cancels it then.
  runtime::CancellationPtr closing_ = runtime::Cancellation::make();
  struct OpenStream {
    flight::BackgroundOpenPtr opening;  // until the stream is there
    flight::RecordBatchStreamPtr stream;
    runtime::Cancellation::Registration on_close;  // goes before the stream it points to
  };
  std::deque<OpenStream> streams_;
  std::optional<std::chrono::milliseconds> call_timeout_;
  const Call* call_ = nullptr;

  void keep(flight::RecordBatchStreamPtr stream);
  // Starts opening the next endpoint not yet open, if any.
  void open_later();
};

using FeedQueryPtr = std::shared_ptr<FeedQuery>;

// The next batch as a one-batch IPC file, or nothing once every stream has
// ended or the cursor is closed. Streams are read from the first endpoint to
// the last, each to its end, so an ordered result comes out in order, as
// `query` gives it. A stream that fails, or an endpoint whose stream could
// not be opened, rejects this next() and the cursor goes on with the next
// endpoint. A next() given up (its signal, its timeout) closes the cursor:
// its stream can no longer be read.
runtime::Task<Outcome<std::optional<OwnedBytes>>> next(FeedQuery& cursor);

// close(): stops the cursor at once, then, once a next() still running has
// settled, lets its streams go. A second close() resolves when the first does.
runtime::Task<Outcome<Unit>> close(FeedQueryPtr cursor);

}  // namespace orvane::client
