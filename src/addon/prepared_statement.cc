#include "client/prepared_statement.h"

#include <optional>
#include <vector>

#include "addon/binding.h"
#include "addon/parameters.h"

namespace orvane::addon {
namespace {

// The getter of a schema: a Buffer holding an IPC stream of the schema
// alone, or null when the server sent none.
template <std::optional<std::vector<uint8_t>> client::StatementHandle::*Stream>
napi_value schema_getter(napi_env env, napi_callback_info info) {
  napi_value self;
  if (napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr) != napi_ok) return nullptr;
  auto statement = napi::unwrap<client::PreparedStatement>(env, self, JsClass<client::PreparedStatement>::info);
  if (!statement.ok()) return napi::throw_error(env, statement.error());
  const auto& stream = (*statement)->statement().*Stream;
  napi_value result;
  if (!stream) {
    napi_get_null(env, &result);
    return result;
  }
  void* data;
  if (napi_create_buffer_copy(env, stream->size(), stream->data(), &data, &result) != napi_ok) {
    return napi::throw_error(env, {napi_generic_failure, "Failed to create napi buffer"});
  }
  return result;
}

constexpr Method kMethods[] = {
    {"close", method<static_cast<runtime::Task<Outcome<Unit>> (*)(client::PreparedStatementPtr)>(&client::close)>},
    {"datasetSchema", schema_getter<&client::StatementHandle::dataset_schema_stream>, true},
    {"executeUpdate", method<&client::statement_execute_update>},
    {"feedQuery", method<&client::statement_feed_query>},
    {"parameterSchema", schema_getter<&client::StatementHandle::parameter_schema_stream>, true},
    {"query", method<&client::statement_query>},
};

}  // namespace

template <>
const napi::ClassInfo JsClass<client::PreparedStatement>::info{"PreparedStatement",
                                                               {0x707265706172e5d1ULL, 0x3b9c0a51e7d24f86ULL}};
template <>
std::span<const Method> JsClass<client::PreparedStatement>::methods() { return kMethods; }

}  // namespace orvane::addon
