#include "addon/bridge/pinned_bytes.h"

#include <memory>
#include <mutex>

namespace orvane::bridge {
namespace {

// Shared by the pin and the thread-safe function's finalizer: whichever
// comes last frees it.
struct PinState {
  std::mutex mutex;
  napi_threadsafe_function release = nullptr;
  napi_ref reference = nullptr;  // deleted by the finalizer, on the JavaScript thread
  bool open = true;              // guarded by mutex: the function still exists
};

// The owner of the pinned bytes. Its last holder may be a gRPC thread.
class Pin {
 public:
  explicit Pin(std::shared_ptr<PinState> state) : state_(std::move(state)) {}
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  ~Pin() {
    const std::lock_guard lock(state_->mutex);
    // Releasing the last thread of the function finalizes it on the
    // JavaScript thread, where the finalizer deletes the reference.
    if (state_->open) napi_release_threadsafe_function(state_->release, napi_tsfn_release);
  }

 private:
  std::shared_ptr<PinState> state_;
};

// On the JavaScript thread, once the function is released, or when the
// environment ends.
void finalize(napi_env env, void* data, void*) {
  auto* state = static_cast<std::shared_ptr<PinState>*>(data);
  {
    const std::lock_guard lock((*state)->mutex);
    (*state)->open = false;
    if ((*state)->reference != nullptr) napi_delete_reference(env, (*state)->reference);
    (*state)->reference = nullptr;
  }
  delete state;
}

// Nothing is ever queued; Node-API wants a callback all the same.
void never_called(napi_env, napi_value, void*, void*) {}

}  // namespace

napi::HostResult<SharedChunk> pin_bytes(napi_env env, napi_value value) {
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  napi_value array_buffer;
  size_t offset = 0;
  if (const napi_status status = napi_get_typedarray_info(env, value, &type, &length, &data, &array_buffer, &offset);
      status != napi_ok) {
    return fail(napi::HostError{status, "Failed to read the bytes of a Uint8Array"});
  }
  auto state = std::make_shared<PinState>();
  if (const napi_status status = napi_create_reference(env, value, 1, &state->reference); status != napi_ok) {
    return fail(napi::HostError{status, "failed to create napi ref"});
  }
  napi_value name;
  static constexpr char kName[] = "orvane pinned bytes";
  auto* finalizer_state = new std::shared_ptr<PinState>(state);
  napi_status status = napi_create_string_utf8(env, kName, sizeof kName - 1, &name);
  if (status == napi_ok) {
    status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, finalizer_state, finalize, nullptr,
                                             never_called, &state->release);
  }
  if (status != napi_ok) {
    delete finalizer_state;
    napi_delete_reference(env, state->reference);
    return fail(napi::HostError{status, "Failed to create the release of pinned bytes"});
  }
  // A pin waiting for gRPC to let go must not hold the process open.
  napi_unref_threadsafe_function(env, state->release);
  auto pin = std::make_shared<const Pin>(std::move(state));
  return SharedChunk{static_cast<const uint8_t*>(data), length, std::move(pin)};
}

}  // namespace orvane::bridge
