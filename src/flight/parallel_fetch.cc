#include "flight/parallel_fetch.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "error/abnormal_stop.h"
#include "flight/result_assembly.h"
#include "runtime/detach.h"
#include "runtime/linked_cancellation.h"
#include "runtime/wakeup.h"

namespace orvane::flight {
namespace {

// One endpoint being fetched. Guarded by Fetch::mutex but for `room`.
struct Lane {
  arrow::SchemaPtr schema;                  // the stream's, once it showed one
  std::optional<arrow::RecordBatch> batch;  // read ahead, not yet taken by the writer
  bool ended = false;                       // the stream ended cleanly
  runtime::Wakeup room;                     // the batch was taken, or the fetch stops
};

// What the writer and the endpoints' routines share.
struct Fetch {
  explicit Fetch(runtime::Cancellation* call) : cancellation(call) {}

  std::mutex mutex;
  size_t writing = 0;  // the endpoint the writer takes batches from
  size_t running = 0;  // routines started and not yet done
  bool stopping = false;
  std::optional<Error> failure;     // the first
  const char* stop_text = nullptr;  // an endpoint's routine stopped abnormally
  runtime::Wakeup writer;
  // The call's cancellation reaches every stream through it; the first
  // failure cancels it too.
  runtime::LinkedCancellation cancellation;

  // Any thread: the first failure wins and ends every stream at once.
  void fail(Error error) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
      failure = std::move(error);
    }
    cancellation.cancel(runtime::Cancellation::Reason::closed);
    writer.wake();
  }
};

// Reads one endpoint's stream, one batch ahead of the writer. Once it has
// set `ended` it touches the lane no more.
runtime::Task<Unit> fetch_lane(std::shared_ptr<Fetch> fetch, Lane& lane, Retrieval from, pb::FlightEndpoint endpoint,
                               size_t index, arrow::SchemaPtr info_schema) {
  const int number = static_cast<int>(index) + 1;
  auto opened = co_await open_endpoint(from, endpoint, number, fetch->cancellation.get(), ReadAhead::lane());
  if (!opened.ok()) {
    fetch->fail(Error("do_get_request", std::move(opened).error()));
    co_return Unit{};
  }
  RecordBatchStreamPtr stream = std::move(opened).value();
  if (info_schema) stream->expect_schema(info_schema, "endpoint " + std::to_string(number), "the FlightInfo's schema");
  for (;;) {
    // Nothing more is read while the last batch waits for the writer.
    for (;;) {
      bool stopping = false;
      bool full = false;
      {
        std::lock_guard lock(fetch->mutex);
        stopping = fetch->stopping;
        full = lane.batch.has_value();
      }
      if (stopping) co_return Unit{};
      if (!full) break;
      co_await lane.room;
    }
    auto batch = co_await stream->next(fetch->cancellation.get());
    if (!batch.ok()) {
      fetch->fail(Error("collect data stream", std::move(batch).error()));
      co_return Unit{};
    }
    const bool ended = !batch->has_value();
    bool wake_writer = false;
    {
      std::lock_guard lock(fetch->mutex);
      if (!lane.schema) lane.schema = stream->schema();
      if (ended) lane.ended = true;
      else lane.batch.emplace(std::move(**batch));
      wake_writer = fetch->writing == index;
    }
    if (wake_writer) fetch->writer.wake();
    if (ended) co_return Unit{};
  }
}

}  // namespace

runtime::Task<Outcome<Unit>> fetch_in_parallel(const Retrieval& from, const pb::FlightInfo& flight_info,
                                               ResultAssembly& assembly, runtime::Cancellation* cancellation) {
  const size_t count = static_cast<size_t>(flight_info.endpoint_size());
  auto fetch = std::make_shared<Fetch>(cancellation);
  // By endpoint; only this routine changes the list. A lane is let go once
  // it has been written whole.
  std::vector<std::unique_ptr<Lane>> lanes(count);
  size_t started = 0;
  std::optional<Error> failure;
  const char* stop_text = nullptr;

  for (size_t k = 0; k < count && !failure && !stop_text; ++k) {
    // Up to max_streams endpoints between being started and written whole.
    while (started < count && started - k < from.max_streams) {
      const pb::FlightEndpoint& endpoint = flight_info.endpoint(static_cast<int>(started));
      if (!endpoint.has_ticket()) {
        stop_text = kNoTicketText;
        break;
      }
      lanes[started] = std::make_unique<Lane>();
      {
        std::lock_guard lock(fetch->mutex);
        ++fetch->running;
      }
      auto on_done = [fetch](runtime::Completion<Unit> done) {
        {
          std::lock_guard lock(fetch->mutex);
          --fetch->running;
          if (done.stop_text && !fetch->stop_text) fetch->stop_text = done.stop_text;
        }
        fetch->writer.wake();
      };
      if (!runtime::detach(fetch_lane(fetch, *lanes[started], from, endpoint, started, assembly.info_schema()), std::move(on_done))) {
        std::lock_guard lock(fetch->mutex);
        --fetch->running;
        stop_text = kPanicText;
        break;
      }
      ++started;
    }
    if (stop_text) break;

    {
      std::lock_guard lock(fetch->mutex);
      fetch->writing = k;
    }
    Lane& lane = *lanes[k];
    const std::string label = "endpoint " + std::to_string(k + 1);
    bool begun = false;
    for (;;) {
      std::optional<arrow::RecordBatch> batch;
      arrow::SchemaPtr schema;
      bool ended = false;
      {
        std::lock_guard lock(fetch->mutex);
        if (fetch->failure) failure = fetch->failure;
        if (fetch->stop_text) stop_text = fetch->stop_text;
        schema = lane.schema;
        ended = lane.ended;
        if (lane.batch) {
          batch = std::move(lane.batch);
          lane.batch.reset();
        }
      }
      if (failure || stop_text) break;
      if (!batch && !ended) {
        co_await fetch->writer;
        continue;
      }
      if (batch) lane.room.wake();
      if (!begun && schema) {
        auto begun_ok = assembly.begin(schema, label, false);
        if (!begun_ok.ok()) {
          failure = std::move(begun_ok).error();
          break;
        }
        begun = true;
      }
      if (!batch) break;
      assembly.add(std::move(*batch));
    }
    if (!failure && !stop_text) lanes[k].reset();
  }

  // Nothing of the fetch outlives the routine: every stream ends first.
  if (failure || stop_text) {
    {
      std::lock_guard lock(fetch->mutex);
      fetch->stopping = true;
    }
    fetch->cancellation.cancel(runtime::Cancellation::Reason::closed);
    for (const auto& waiting : lanes) {
      if (waiting) waiting->room.wake();
    }
  }
  for (;;) {
    {
      std::lock_guard lock(fetch->mutex);
      if (fetch->running == 0) break;
    }
    co_await fetch->writer;
  }
  if (stop_text) throw AbnormalStop(stop_text);
  if (failure) co_return fail(std::move(*failure));
  co_return Unit{};
}

}  // namespace orvane::flight
