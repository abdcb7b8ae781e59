// BackgroundOpen: one endpoint's stream being opened on a routine of its
// own, for a cursor that keeps its next streams open while it reads the
// current one, so that reading never waits for a later endpoint's answer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "arrow/schema.h"
#include "error/error.h"
#include "flight/endpoint_stream.h"
#include "flight/protocol.h"
#include "flight/record_batch_stream.h"
#include "runtime/cancellation.h"
#include "runtime/linked_cancellation.h"
#include "runtime/task.h"
#include "runtime/wakeup.h"

namespace orvane::flight {

class BackgroundOpen {
 public:
  // Starts opening endpoint `number` (it has a ticket) as open_cursor_stream
  // does. `closing` (the cursor's) cancels the opening. Null when the
  // runtime no longer runs routines.
  static std::shared_ptr<BackgroundOpen> start(Retrieval from, pb::FlightEndpoint endpoint, int number,
                                               arrow::SchemaPtr schema, runtime::Cancellation* closing);

  explicit BackgroundOpen(runtime::Cancellation* closing) : cancellation_(closing) {}

  // The open stream or the opening's failure ("do_get_request"), once it is
  // there. `waiting` (the cancellation of the call that waits) cancels the
  // opening. Once only.
  runtime::Task<Outcome<RecordBatchStreamPtr>> take(runtime::Cancellation* waiting);

 private:
  void settle(Outcome<RecordBatchStreamPtr> result);

  runtime::LinkedCancellation cancellation_;
  std::mutex mutex_;
  std::optional<Outcome<RecordBatchStreamPtr>> result_;  // guarded by mutex_
  runtime::Wakeup settled_;
};

using BackgroundOpenPtr = std::shared_ptr<BackgroundOpen>;

}  // namespace orvane::flight
