// The gRPC interceptor that fills a client's cookie jar from every answer
// on its channel: Set-Cookie headers of the head and of the trailers alike
// (some servers, Arrow Go's session middleware among them, set cookies in
// the trailers once the call is done). The jar is read where request
// metadata is built (Connection::request_metadata), where every header is
// checked before it reaches gRPC.
#pragma once

#include <grpcpp/support/client_interceptor.h>

#include <memory>

#include "flight/cookie_jar.h"

namespace orvane::flight {

std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface> make_cookie_interceptor(
    std::shared_ptr<CookieJar> jar);

}  // namespace orvane::flight
