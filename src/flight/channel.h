// The gRPC channel of one client object, with the module's fixed settings.
#pragma once

#include <grpcpp/channel.h>

#include <memory>

#include "common/result.h"
#include "flight/address.h"
#include "flight/cookie_jar.h"
#include "flight/tls_settings.h"
#include "flight/transport_failure.h"
#include "runtime/task.h"

namespace orvane::flight {

// What a client's channels are made with besides their address: a channel
// to another server of the same client reuses it as it is.
struct ChannelSettings {
  TlsSettings tls;                     // looked at when the address has TLS
  std::shared_ptr<CookieJar> cookies;  // null: no cookies kept
};

// A channel to `address.target` with the module's fixed settings: a local
// subchannel pool, no receive size limit, HTTP/2 keep-alive pings, TCP
// keep-alive (gRPC itself turns Nagle's delay off), TLS when `address.tls`
// as `settings.tls` says, and the cookie interceptor when there is a jar.
// It does not connect yet.
std::shared_ptr<grpc::Channel> make_channel(const ServerAddress& address, const ChannelSettings& settings = {});

// Connects now and waits until the channel is ready, the connection attempt
// failed, or `timeout` passed (zero: no limit). Never blocks a worker thread.
runtime::Task<Result<Unit, TransportFailure>> connect(const std::shared_ptr<grpc::Channel>& channel,
                                                      const ServerAddress& address, std::chrono::milliseconds timeout);

}  // namespace orvane::flight
