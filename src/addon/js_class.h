// Which JavaScript class stands for a native type, and its methods.
//
// Each class's binding file (orvane.cc, feed_query.cc, prepared_statement.cc,
// transaction.cc)
// defines JsClass<its native type>'s two members, and module.cc registers
// the classes.
// The type tag's only job is to differ from the other classes' and from tags
// of other addons, so each class takes 128 random bits.
#pragma once

#include <node_api.h>

#include <span>

#include "addon/napi/classes.h"

namespace orvane::client {
class Client;
class FeedQuery;
class PreparedStatement;
class Transaction;
}  // namespace orvane::client

namespace orvane::addon {

struct Method {
  const char* name;
  napi_callback callback;
  // A getter of a property rather than a method.
  bool accessor = false;
  // Keyed by the well-known symbol Symbol[name] (not enumerable), rather
  // than by the name; left out where the host has no such symbol.
  bool symbol_key = false;
};

template <class Native>
struct JsClass {
  static const napi::ClassInfo info;
  static std::span<const Method> methods();  // in registration order
};

// `Orvane` (orvane.cc), `FeedQuery` (feed_query.cc), `PreparedStatement`
// (prepared_statement.cc), `Transaction` (transaction.cc).
template <>
const napi::ClassInfo JsClass<client::Client>::info;
template <>
std::span<const Method> JsClass<client::Client>::methods();
template <>
const napi::ClassInfo JsClass<client::FeedQuery>::info;
template <>
std::span<const Method> JsClass<client::FeedQuery>::methods();
template <>
const napi::ClassInfo JsClass<client::PreparedStatement>::info;
template <>
std::span<const Method> JsClass<client::PreparedStatement>::methods();
template <>
const napi::ClassInfo JsClass<client::Transaction>::info;
template <>
std::span<const Method> JsClass<client::Transaction>::methods();

}  // namespace orvane::addon
