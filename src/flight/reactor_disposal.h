// Where a streaming reactor may be freed once its last reference is gone.
#pragma once

#include "runtime/runtime.h"

namespace orvane::flight {

// A reactor owns its ClientContext, which may hold the last reference to its
// channel (the client object and its cursors may all be gone by then).
// Destroying a channel shuts its callback completion queue down, which gRPC
// cannot do from a callback running on that very queue: it aborts the
// process. So a reactor is never freed on gRPC's thread; its deletion goes to
// the worker pool. Once the runtime has stopped (the process is ending, and
// its environment's finalizers drop what the JavaScript objects still held),
// any thread but gRPC's frees it itself; on gRPC's it is left for the process
// to take. `from_grpc`: the last reference went in one of gRPC's reactions.
template <class Reactor>
void dispose_reactor(Reactor* reactor, bool from_grpc) {
  if (runtime::pool().on_worker_thread()) {
    delete reactor;
    return;
  }
  if (runtime::post([reactor] { delete reactor; })) return;
  if (!from_grpc) delete reactor;
}

}  // namespace orvane::flight
