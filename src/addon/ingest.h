// Conversion of ingest's arguments, which the client's and a transaction's
// ingest take, and the internal `IngestFeed` class through which index.js
// hands over the pieces of an iterable.
#pragma once

#include <node_api.h>

#include "addon/arguments.h"
#include "client/ingest.h"

namespace orvane::addon {

// "create", "append", "replace" or "createOrAppend".
template <>
struct FromJs<client::IngestMode> {
  static napi::HostResult<client::IngestMode> convert(napi_env env, napi_value value);
};

// { mode?, catalog?, dbSchema?, temporary?, transaction?, options? }:
// `transaction` a Buffer or Uint8Array (a transactionId), `options` a plain
// object of strings.
template <>
struct FromJs<client::IngestOptions> {
  static napi::HostResult<client::IngestOptions> convert(napi_env env, napi_value value);
};

// The same without `transaction`, which a transaction fills in: giving one
// throws.
template <>
struct FromJs<client::TransactionIngestOptions> {
  static napi::HostResult<client::TransactionIngestOptions> convert(napi_env env, napi_value value);
};

// A Buffer or Uint8Array (pinned, read in place), or an IngestFeed that
// index.js made for an iterable.
template <>
struct FromJs<client::IngestData> {
  static napi::HostResult<client::IngestData> convert(napi_env env, napi_value value);
};

// ingestFeed(): a new IngestFeed (for index.js only).
napi_value ingest_feed(napi_env env, napi_callback_info info);

}  // namespace orvane::addon
