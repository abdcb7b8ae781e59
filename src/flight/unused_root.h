// A root certificate for channels that verify nothing (tlsSkipVerify).
//
// gRPC 1.51's TLS credentials build their handshaker with trusted roots
// even when server certificates go unchecked; given none they look for the
// process's default roots, and where there are none (a container without
// ca-certificates) every connection fails with "Failed to create security
// handshaker". Such channels get this certificate as their roots instead:
// self-signed when first asked for, its key dropped at once, so nothing can
// ever be signed by it.
#pragma once

#include <string>

namespace orvane::flight {

// PEM; the same text for the whole process. Empty if OpenSSL cannot make
// one (then gRPC's default roots are looked for, as without it).
const std::string& unused_root_certificate();

}  // namespace orvane::flight
