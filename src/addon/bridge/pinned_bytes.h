// The bytes of a JavaScript Uint8Array (a Buffer), used in place by native
// code for as long as it needs them.
//
// A reference to the array keeps it, and so its memory, from being
// collected. The chunk's owner is shared by whatever holds the bytes (the
// routine, the gRPC slices of messages that send them, which gRPC may keep
// after the call has ended); when the last one lets go, on whatever thread,
// the reference is deleted on the JavaScript thread (through a thread-safe
// function that does not keep the event loop alive). When the environment
// ends first, the reference goes with it.
//
// The caller must not change the array while the call runs, nor transfer or
// detach its ArrayBuffer: the bytes are read where they are, not copied.
#pragma once

#include <node_api.h>

#include "addon/napi/host_error.h"
#include "common/shared_bytes.h"

namespace orvane::bridge {

// On the JavaScript thread; `value` must be a Uint8Array (checked by the
// caller).
napi::HostResult<SharedChunk> pin_bytes(napi_env env, napi_value value);

}  // namespace orvane::bridge
