#include "addon/napi/classes.h"

namespace orvane::napi {

namespace {

thread_local bool constructing = false;

napi_value refuse_construction(napi_env env, napi_callback_info info) {
  if (constructing) {
    napi_value self;
    napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr);
    return self;
  }
  // A plain Error without a code: this one is not a host error.
  napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
  return nullptr;
}

std::string step_failure(const char* step, const ClassInfo& info) {
  return std::string("Failed to ") + step + " of class `" + info.name + "`";
}

}  // namespace

EnvironmentState* environment_state(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<EnvironmentState*>(data);
}

HostResult<napi_value> define_class(napi_env env, const ClassInfo& info,
                                    const napi_property_descriptor* methods, size_t method_count) {
  napi_value constructor, prototype;
  napi_status status =
      napi_define_class(env, info.name, NAPI_AUTO_LENGTH, refuse_construction, nullptr, 0, nullptr, &constructor);
  if (status != napi_ok) return fail(HostError{status, step_failure("define the class", info)});
  // Methods go on the prototype object rather than through napi_define_class:
  // class methods carry a receiver check that V8 enforces before our code
  // runs, and the bridge reports a wrong receiver with its own message.
  status = napi_get_named_property(env, constructor, "prototype", &prototype);
  if (status != napi_ok) return fail(HostError{status, step_failure("get the prototype", info)});
  status = napi_define_properties(env, prototype, method_count, methods);
  if (status != napi_ok) return fail(HostError{status, step_failure("define the methods", info)});
  napi_ref reference;
  status = napi_create_reference(env, constructor, 1, &reference);
  if (status != napi_ok) return fail(HostError{status, step_failure("reference the constructor", info)});
  // A second load in the same environment defines its own classes, but the
  // objects the module makes stay of the first load's classes, so that
  // `instanceof` keeps working for the code that loaded us first.
  if (auto* state = environment_state(env)) {
    if (!state->constructors.emplace(info.name, reference).second) napi_delete_reference(env, reference);
  }
  return constructor;
}

namespace detail {

HostResult<napi_value> construct(napi_env env, const ClassInfo& info) {
  auto* state = environment_state(env);
  if (state == nullptr || !state->constructors.contains(info.name)) {
    return fail(HostError{napi_invalid_arg, step_failure("get the class constructor", info)});
  }
  napi_value constructor;
  napi_status status = napi_get_reference_value(env, state->constructors.at(info.name), &constructor);
  if (status != napi_ok || constructor == nullptr) {
    return fail(HostError{status == napi_ok ? napi_generic_failure : status,
                          step_failure("get the constructor reference", info)});
  }
  napi_value object;
  constructing = true;
  status = napi_new_instance(env, constructor, 0, nullptr, &object);
  constructing = false;
  if (status != napi_ok) return fail(HostError{status, step_failure("construct an instance", info)});
  return object;
}

HostResult<Unit> attach(napi_env env, napi_value object, const ClassInfo& info, void* native,
                        napi_finalize finalize) {
  napi_status status = napi_type_tag_object(env, object, &info.tag);
  if (status != napi_ok) return fail(HostError{status, step_failure("attach the native object", info)});
  status = napi_wrap(env, object, native, finalize, nullptr, nullptr);
  if (status != napi_ok) return fail(HostError{status, step_failure("attach the native object", info)});
  return Unit{};
}

HostResult<void*> unwrap_tagged(napi_env env, napi_value value, const ClassInfo& info) {
  // Made only on failure: every method call unwraps its receiver.
  const auto refused = [&](napi_status status) {
    return fail(HostError{status, std::string("Failed to unwrap exclusive reference of `") + info.name +
                                      "` type from napi value"});
  };
  void* native = nullptr;
  if (const napi_status status = napi_unwrap(env, value, &native); status != napi_ok) return refused(status);
  bool matches = false;
  if (const napi_status status = napi_check_object_type_tag(env, value, &info.tag, &matches);
      status != napi_ok || !matches) {
    return refused(status == napi_ok ? napi_invalid_arg : status);
  }
  return native;
}

}  // namespace detail
}  // namespace orvane::napi
