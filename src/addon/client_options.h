// The options record of createOrvane, read into client::ClientOptions:
// where the server is (host, port and tls, or a uri), how to authenticate,
// the TLS material, whether cookies are kept, the timeouts, and how
// endpoints are fetched (their locations, how many at once). Every failure is thrown by
// createOrvane before anything starts.
#pragma once

#include <node_api.h>

#include "addon/napi/host_error.h"
#include "client/options.h"

namespace orvane::addon {

// Fields are read in this order, each converted as it is read, and the
// first failure ends the reading: headers, username, password, token, uri,
// then tls, host and port (required and converted without a uri; with one,
// any of them present fails), then tlsRootCerts, tlsClientCert,
// tlsClientKey, tlsServerName, tlsSkipVerify and cookies, then
// connectTimeoutMs, callTimeoutMs and streamIdleTimeoutMs, then
// followLocations, allowInsecureLocations, locationCredentials and
// maxConcurrentStreams. The checks that need several fields (a client
// certificate without its key, TLS material on a plain connection, PEM that
// does not decode, location rules without followLocations) come after all
// of them.
napi::HostResult<client::ClientOptions> read_client_options(napi_env env, napi_value value);

}  // namespace orvane::addon
