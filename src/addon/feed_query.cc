#include "addon/binding.h"
#include "client/cursor.h"

namespace orvane::addon {
namespace {

// next() starts on the JavaScript thread like every method: it takes its
// turn if the cursor is free and takes the message its stream has read ahead;
// a small one is decoded and encoded right there and the Promise settles
// without leaving the thread (see flight::ReadAhead::cursor).
constexpr Method kMethods[] = {
    {"close", method<static_cast<runtime::Task<Outcome<Unit>> (*)(client::FeedQueryPtr)>(&client::close)>},
    {"next", method<&client::next>},
};

}  // namespace

template <>
const napi::ClassInfo JsClass<client::FeedQuery>::info{"FeedQuery", {0x66656564717279b2ULL, 0x4c7f0e93d1a6b825ULL}};
template <>
std::span<const Method> JsClass<client::FeedQuery>::methods() { return kMethods; }

}  // namespace orvane::addon
