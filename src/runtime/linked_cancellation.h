// LinkedCancellation: a cancellation of its own that is also cancelled,
// with the same reason, when a given one is. The streams of one fetch wait
// on it: the call's signal or timeout ends them all through the link, and
// the fetch ends them all itself after its first failure.
#pragma once

#include "runtime/cancellation.h"

namespace orvane::runtime {

class LinkedCancellation {
 public:
  // `source` may be null: then only cancel() ends it.
  explicit LinkedCancellation(Cancellation* source) {
    if (source == nullptr) return;
    link_ = source->on_cancel([own = own_, source] { own->cancel(source->reason()); });
  }
  LinkedCancellation(const LinkedCancellation&) = delete;
  LinkedCancellation& operator=(const LinkedCancellation&) = delete;

  Cancellation* get() const { return own_.get(); }
  const CancellationPtr& shared() const { return own_; }
  void cancel(Cancellation::Reason reason) { own_->cancel(reason); }

 private:
  CancellationPtr own_ = Cancellation::make();
  Cancellation::Registration link_;  // dropped first: the source no longer reaches own_
};

}  // namespace orvane::runtime
