// Request metadata: the header map and bearer token of a connection, turned
// into the gRPC metadata that every call carries.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "error/arrow_error.h"
#include "error/grpc_status.h"

namespace orvane::flight {

using Metadata = std::vector<std::pair<std::string, std::string>>;

// Names are sent in lower case and must be gRPC ASCII metadata keys: letters,
// digits, "-", "_" and "."; a name ending in "-bin" would ask for binary
// encoding and is refused. Values may hold printable ASCII and spaces. A
// bearer token becomes "authorization: Bearer <token>" and replaces an
// "authorization" header. Kept cookies ("a=1; b=2") go in the "cookie"
// header, after the value of a "cookie" header given (joined by "; ", as
// HTTP/2 wants one cookie header). Failures are ParseErrors:
// "Cannot convert header key \"K\": reason",
// "Cannot convert header value \"V\": reason",
// "Cannot convert token to header value: reason";
// then a name or value that is too long fails as the IpcError of the status
// that oversized_header() gives, the way a refusal by the server would.
//
// gRPC C++ aborts the process on metadata it considers illegal, so nothing
// reaches it unchecked: a tab, which HTTP allows in a value, is refused too.
Result<Metadata, ArrowError> build_request_metadata(const std::map<std::string, std::string>& headers,
                                                    const std::optional<std::string>& token,
                                                    std::string_view cookies = {});

// The longest header name or value a call sends. An HPACK decoder built on
// nghttp2 (the HTTP/2 library of Node.js) cannot take a longer string: the
// server answers with a GOAWAY that covers the call, keeps the connection
// open and never answers. gRPC C++ 1.51 leaves such a call to its deadline
// and shows nobody the GOAWAY, so the call would end as DeadlineExceeded.
// Names and values go out as plain HPACK literals, one byte per character.
inline constexpr size_t kMaxHeaderStringSize = 65536;

// The ResourceExhausted status of a call whose first header with a name or
// value longer than kMaxHeaderStringSize it names; nothing when all fit.
std::optional<GrpcStatus> oversized_header(const Metadata& metadata);

// Whether a received header value is text: printable ASCII, spaces, tabs.
bool is_text_header_value(std::string_view value);

}  // namespace orvane::flight
