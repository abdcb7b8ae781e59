#include "addon/binding.h"
#include "client/transaction.h"

namespace orvane::addon {
namespace {

// The transaction id the server gave, as a Buffer of its bytes.
napi_value transaction_id(napi_env env, napi_callback_info info) {
  napi_value self;
  if (napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr) != napi_ok) return nullptr;
  auto transaction = napi::unwrap<client::Transaction>(env, self, JsClass<client::Transaction>::info);
  if (!transaction.ok()) return napi::throw_error(env, transaction.error());
  const std::string& id = (*transaction)->id();
  napi_value result;
  void* data;
  if (napi_create_buffer_copy(env, id.size(), id.data(), &data, &result) != napi_ok) {
    return napi::throw_error(env, {napi_generic_failure, "Failed to create napi buffer"});
  }
  return result;
}

constexpr Method kMethods[] = {
    {"commit", method<&client::commit>},
    {"executeUpdate", method<&client::transaction_execute_update>},
    {"feedQuery", method<&client::transaction_feed_query>},
    {"prepare", method<&client::transaction_prepare>},
    {"query", method<&client::transaction_query>},
    {"rollback", method<&client::rollback>},
    {"transactionId", transaction_id, true},
    // `await using` rolls back a transaction still open at the end of its
    // block, and leaves one already ended alone.
    {"asyncDispose", method<&client::dispose>, false, true},
};

}  // namespace

template <>
const napi::ClassInfo JsClass<client::Transaction>::info{"Transaction", {0x7472616e73616374ULL, 0xa3e15b7c09d2648fULL}};
template <>
std::span<const Method> JsClass<client::Transaction>::methods() { return kMethods; }

}  // namespace orvane::addon
