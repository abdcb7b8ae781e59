#include "flight/background_open.h"

#include "flight/retrieval.h"
#include "runtime/detach.h"

namespace orvane::flight {
namespace {

// The first parameter keeps the opening, whose cancellation the routine
// waits on, until the routine is done.
runtime::Task<Outcome<RecordBatchStreamPtr>> open_one(std::shared_ptr<BackgroundOpen> /*opening*/, Retrieval from,
                                                      pb::FlightEndpoint endpoint, int number,
                                                      arrow::SchemaPtr schema, runtime::Cancellation* cancellation) {
  co_return co_await open_cursor_stream(from, endpoint, number, schema, cancellation);
}

}  // namespace

std::shared_ptr<BackgroundOpen> BackgroundOpen::start(Retrieval from, pb::FlightEndpoint endpoint, int number,
                                                      arrow::SchemaPtr schema, runtime::Cancellation* closing) {
  auto opening = std::make_shared<BackgroundOpen>(closing);
  runtime::Cancellation* cancellation = opening->cancellation_.get();
  const bool started = runtime::detach(
      open_one(opening, std::move(from), std::move(endpoint), number, std::move(schema), cancellation),
      [opening](runtime::Completion<Outcome<RecordBatchStreamPtr>> done) {
        if (done.value) opening->settle(std::move(*done.value));
        else opening->settle(fail(Error(done.stop_text)));
      });
  return started ? opening : nullptr;
}

void BackgroundOpen::settle(Outcome<RecordBatchStreamPtr> result) {
  {
    std::lock_guard lock(mutex_);
    result_.emplace(std::move(result));
  }
  settled_.wake();
}

runtime::Task<Outcome<RecordBatchStreamPtr>> BackgroundOpen::take(runtime::Cancellation* waiting) {
  runtime::Cancellation::Registration given_up;
  if (waiting != nullptr) {
    given_up = waiting->on_cancel([cancellation = cancellation_.shared(), waiting] {
      cancellation->cancel(waiting->reason());
    });
  }
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (result_) {
        auto result = std::move(*result_);
        result_.reset();
        co_return result;
      }
    }
    co_await settled_;
  }
}

}  // namespace orvane::flight
