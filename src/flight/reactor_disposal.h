// Where a streaming reactor may be freed once its last reference is gone.
#pragma once

#include "runtime/runtime.h"

namespace orvane::flight {

// A reactor owns its ClientContext, which may hold the last reference to its
// channel (the client object and its cursors may all be gone by then).
// Destroying a channel shuts its callback completion queue down, which gRPC
// cannot do from a callback running on that very queue: it aborts the
// process. So a reactor is never freed on gRPC's thread: when its last
// reference goes there, its deletion goes to the worker pool. Any other
// thread (a worker, or the JavaScript thread whose routine dropped the
// handle after the call had ended) frees it at once, which spares a worker's
// wake-up a call. Once the runtime has stopped (the process is ending, and
// its environment's finalizers drop what the JavaScript objects still held),
// a reactor whose last reference goes on gRPC's thread is left for the
// process to take. `from_grpc`: the last reference went in one of gRPC's
// reactions.
template <class Reactor>
void dispose_reactor(Reactor* reactor, bool from_grpc) {
  if (!from_grpc || runtime::pool().on_worker_thread()) {
    delete reactor;
    return;
  }
  runtime::post([reactor] { delete reactor; });
}

}  // namespace orvane::flight
