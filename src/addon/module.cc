// The module's one exported symbol: registration for each JavaScript
// environment (the main thread and every worker thread that loads us).
#include <node_api.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "addon/js_class.h"
#include "addon/napi/classes.h"
#include "addon/napi/host_error.h"
#include "addon/ingest.h"
#include "addon/lock_tuning.h"
#include "addon/orvane.h"
#include "addon/parameters.h"
#include "client/ingest_feed.h"
#include "client/prepared_statement.h"
#include "client/transaction.h"
#include "log/init_logging.h"
#include "runtime/runtime.h"

namespace orvane::addon {
namespace {

// Set once the first registration of the process has finished: later ones
// wait for it so that process-wide set-up (logging, the runtime) is done.
std::atomic<bool> first_registration_started{false};
std::atomic<bool> first_registration_finished{false};

void throw_load_error(napi_env env, const std::string& message) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (!pending) napi_throw_error(env, nullptr, message.c_str());
}

void define_function(napi_env env, napi_value exports, const char* name, napi_callback callback) {
  napi_value function;
  if (napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function) != napi_ok ||
      napi_set_named_property(env, exports, name, function) != napi_ok) {
    throw_load_error(env, std::string("Failed to register function `") + name + "`");
  }
}

napi_value package_version(napi_env env, napi_callback_info) {
  static constexpr char kVersion[] = "0.1.0";
  napi_value version;
  if (const napi_status status = napi_create_string_utf8(env, kVersion, sizeof kVersion - 1, &version);
      status != napi_ok) {
    return napi::throw_error(env, {status, "Failed to convert the text \"0.1.0\" to a JavaScript string"});
  }
  return version;
}

// Symbol[name], or nothing where the host does not have it.
std::optional<napi_value> well_known_symbol(napi_env env, const char* name) {
  napi_value global, symbol_class, symbol;
  napi_valuetype type;
  if (napi_get_global(env, &global) != napi_ok || napi_get_named_property(env, global, "Symbol", &symbol_class) != napi_ok ||
      napi_get_named_property(env, symbol_class, name, &symbol) != napi_ok || napi_typeof(env, symbol, &type) != napi_ok ||
      type != napi_symbol) {
    return std::nullopt;
  }
  return symbol;
}

template <class Native>
void define_class(napi_env env, napi_value exports) {
  const napi::ClassInfo& info = JsClass<Native>::info;
  // Each method is made as a named function first: a method descriptor
  // alone would give the host an anonymous function.
  std::vector<napi_property_descriptor> descriptors;
  for (const Method& method : JsClass<Native>::methods()) {
    if (method.accessor) {
      descriptors.push_back({method.name, nullptr, nullptr, method.callback, nullptr, nullptr,
                             static_cast<napi_property_attributes>(napi_enumerable | napi_configurable), nullptr});
      continue;
    }
    std::optional<napi_value> symbol;
    if (method.symbol_key && !(symbol = well_known_symbol(env, method.name))) continue;
    napi_value function;
    if (napi_create_function(env, method.name, NAPI_AUTO_LENGTH, method.callback, nullptr, &function) != napi_ok) {
      throw_load_error(env, "Failed to register class `" + std::string(info.name) + "`: cannot create method `" +
                                method.name + "`");
      return;
    }
    if (symbol) {
      descriptors.push_back({nullptr, *symbol, nullptr, nullptr, nullptr, function,
                             static_cast<napi_property_attributes>(napi_writable | napi_configurable), nullptr});
      continue;
    }
    descriptors.push_back({method.name, nullptr, nullptr, nullptr, nullptr, function,
                           static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
                           nullptr});
  }
  auto constructor = napi::define_class(env, info, descriptors.data(), descriptors.size());
  if (!constructor.ok()) {
    throw_load_error(env, "Failed to register class `" + std::string(info.name) + "`: " + constructor.error().reason);
    return;
  }
  if (napi_set_named_property(env, exports, info.name, *constructor) != napi_ok) {
    throw_load_error(env, "Failed to register class `" + std::string(info.name) + "`");
  }
}

napi_value register_module(napi_env env, napi_value exports) {
  const bool first = !first_registration_started.exchange(true);
  if (!first) {
    while (!first_registration_finished.load(std::memory_order_acquire)) std::this_thread::yield();
  }

  // The same environment may load us more than once (through two paths to
  // the file); it keeps one state and the classes of its first load.
  if (napi::environment_state(env) == nullptr) {
    auto* state = new napi::EnvironmentState();
    if (napi_set_instance_data(
            env, state,
            [](napi_env env, void* data, void*) {
              auto* state = static_cast<napi::EnvironmentState*>(data);
              // Node frees at an environment's end only the references it
              // made itself; each Worker would otherwise leave these behind,
              // and the holds of the calls it still had pending.
              for (const auto& [name, constructor] : state->constructors) napi_delete_reference(env, constructor);
              for (napi_ref hold : state->receiver_holds) napi_delete_reference(env, hold);
              delete state;
            },
            nullptr) != napi_ok) {
      delete state;
      throw_load_error(env, "Failed to set up the module's environment state");
    }
  }

  define_function(env, exports, "createOrvane", create_orvane);
  define_function(env, exports, "packageVersion", package_version);
  define_class<client::Client>(env, exports);
  define_class<client::FeedQuery>(env, exports);
  define_class<client::PreparedStatement>(env, exports);
  define_class<client::Transaction>(env, exports);
  define_function(env, exports, "parameterRows", parameter_rows);
  define_class<client::IngestFeed>(env, exports);
  define_function(env, exports, "ingestFeed", ingest_feed);

  if (auto logging = logging::init_logging(); !logging.ok()) {
    throw_load_error(env, "Failed to initialize tracing: " + logging.error());
  }

  // Every load counts itself into the runtime and out again at the
  // environment's clean-up. The host refuses two hooks with the same
  // function and argument, so each load passes a token of its own.
  if (first) {
    skip_lock_order_checks();
  }
  runtime::acquire();
  auto* token = new int(0);
  if (napi_add_env_cleanup_hook(
          env,
          [](void* arg) {
            delete static_cast<int*>(arg);
            runtime::release();
          },
          token) != napi_ok) {
    delete token;
    runtime::release();
    throw_load_error(env, "Failed to register the module's clean-up hook");
  }

  if (first) first_registration_finished.store(true, std::memory_order_release);
  return exports;
}

}  // namespace
}  // namespace orvane::addon

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,
                                                                                    napi_value exports) {
  return orvane::addon::register_module(env, exports);
}
