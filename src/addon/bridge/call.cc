#include "addon/bridge/call.h"

#include "runtime/runtime.h"

namespace orvane::bridge {

void Settlement::settle(napi_env env) {
  detail::release_hold(env, hold_);
  hold_ = nullptr;
  if (error_ != nullptr) {
    napi_value js = napi::to_js_error(env, *error_);
    if (js != nullptr && error_->code == "ABORT_ERR") napi_set_named_property(env, js, "cause", watch_.reason(env));
    watch_.finish(env);
    if (js != nullptr) napi_reject_deferred(env, deferred_, js);
    return;
  }
  watch_.finish(env);
  auto converted = value(env);
  if (!converted.ok()) {
    if (napi_value js = napi::to_js_error(env, converted.error())) napi_reject_deferred(env, deferred_, js);
    return;
  }
  if (const napi_status status = napi_resolve_deferred(env, deferred_, *converted); status != napi_ok) {
    if (napi_value js = napi::to_js_error(env, {status, "Resolve deferred value failed"})) {
      napi_reject_deferred(env, deferred_, js);
    }
  }
}

namespace detail {

napi::HostResult<std::shared_ptr<SettleChannel>> SettleChannel::of(napi_env env) {
  napi::EnvironmentState* state = napi::environment_state(env);
  if (state != nullptr && state->settle_channel) return state->settle_channel;
  napi_value name;
  static constexpr char kResourceName[] = "napi_resolve_deferred";
  if (const napi_status status = napi_create_string_utf8(env, kResourceName, sizeof kResourceName - 1, &name);
      status != napi_ok) {
    return fail(napi::HostError{status, "Failed to create the async resource name of the settling channel"});
  }
  auto channel = std::make_shared<SettleChannel>();
  // The finalizer's reference keeps the channel as long as the function.
  auto* finalizer_state = new std::shared_ptr<SettleChannel>(channel);
  if (const napi_status status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, finalizer_state,
                                                                 close, channel.get(), drain, &channel->function_);
      status != napi_ok) {
    delete finalizer_state;
    return fail(napi::HostError{status, "Failed to create the settling channel"});
  }
  // Idle until a call begins.
  napi_unref_threadsafe_function(env, channel->function_);
  if (state != nullptr) state->settle_channel = channel;
  return channel;
}

void SettleChannel::begin(napi_env env) {
  if (pending_++ == 0) napi_ref_threadsafe_function(env, function_);
}

void SettleChannel::end(napi_env env) {
  if (--pending_ == 0) napi_unref_threadsafe_function(env, function_);
}

bool SettleChannel::queue(Item item) {
  if (!open_) return false;
  queue_.push_back(item);
  if (woken_) return true;
  // The function's queue is unbounded, so this never waits. If the
  // environment is closing it fails, and the finalizer takes the queue.
  woken_ = napi_call_threadsafe_function(function_, nullptr, napi_tsfn_nonblocking) == napi_ok;
  return true;
}

void SettleChannel::send(Settlement* settlement) {
  // Held across the wake: the finalizer waits for it. The wake never waits
  // for the JavaScript thread, so this cannot deadlock with it.
  const std::lock_guard lock(mutex_);
  if (!queue(Item{settlement, {}})) delete settlement;
}

bool SettleChannel::resume(std::coroutine_handle<> coroutine) {
  const std::lock_guard lock(mutex_);
  // Under many calls at once the JavaScript thread would run every one of
  // them between two turns of its event loop: past one, the others go on
  // on the pool, which is where they would have gone anyway. One call at a
  // time still comes back every time; with fifty clients at once, more
  // than one a turn only lengthened the turns (bench/README.md).
  if (resumes_ >= kMostResumes) return false;
  if (!queue(Item{nullptr, coroutine})) return false;
  ++resumes_;
  return true;
}

// On the JavaScript thread: settles everything queued and runs the routines
// that came back. `env` is null when the environment is being torn down:
// then the finalizer takes the queue.
void SettleChannel::drain(napi_env env, napi_value, void* context, void*) {
  if (env == nullptr) return;
  auto* channel = static_cast<SettleChannel*>(context);
  std::vector<Item> items;
  {
    const std::lock_guard lock(channel->mutex_);
    items.swap(channel->queue_);
    channel->woken_ = false;
    channel->resumes_ = 0;
  }
  const runtime::Home::Scope here(channel);
  for (const Item& item : items) {
    napi_handle_scope scope;
    const bool scoped = napi_open_handle_scope(env, &scope) == napi_ok;
    if (item.settlement != nullptr) {
      item.settlement->settle(env);
      delete item.settlement;
      channel->end(env);
    } else {
      // Settles its call here when it ends before it waits again.
      item.resume.resume();
    }
    if (scoped) napi_close_handle_scope(env, scope);
  }
}

// The function's finalizer, on the JavaScript thread, right before Node
// frees it: outcomes still queued are dropped with their environment, and
// routines that were coming back finish on the pool (where their outcomes
// are dropped too).
void SettleChannel::close(napi_env, void* data, void*) {
  auto* held = static_cast<std::shared_ptr<SettleChannel>*>(data);
  std::vector<Item> left;
  {
    const std::lock_guard lock((*held)->mutex_);
    (*held)->open_ = false;
    left.swap((*held)->queue_);
  }
  for (const Item& item : left) {
    if (item.settlement != nullptr) {
      delete item.settlement;
    } else {
      runtime::post(item.resume);
    }
  }
  delete held;
}

void track_hold(napi_env env, napi_ref hold) {
  if (auto* state = napi::environment_state(env)) state->receiver_holds.insert(hold);
}

void release_hold(napi_env env, napi_ref hold) {
  if (hold == nullptr) return;
  if (auto* state = napi::environment_state(env)) state->receiver_holds.erase(hold);
  uint32_t count;
  napi_reference_unref(env, hold, &count);
  napi_delete_reference(env, hold);
}

}  // namespace detail

napi::HostResult<Unit> read_call(napi_env env, napi_callback_info info, size_t count, napi_value* self,
                                 napi_value* args) {
  size_t argc = count;
  if (const napi_status status = napi_get_cb_info(env, info, count ? &argc : nullptr, count ? args : nullptr,
                                                  self, nullptr);
      status != napi_ok) {
    return fail(napi::HostError{status, "Failed to initialize napi function call."});
  }
  return Unit{};
}

}  // namespace orvane::bridge
