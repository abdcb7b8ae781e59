// Checks of PEM text before it reaches gRPC, which takes it apart only when
// a connection is made and then reports it (or aborts) far from the option
// that held it. Each check gives nothing when the text is fine, else the
// reason in a sentence fragment ("certificate 2 does not decode: ...").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::flight {

// One or more certificates ("BEGIN CERTIFICATE" blocks, or "TRUSTED
// CERTIFICATE" ones); text outside the blocks is ignored, as OpenSSL does,
// but any other kind of block, a block that does not decode, or a NUL byte
// (gRPC would stop reading there) is refused.
std::optional<std::string> certificates_problem(std::string_view pem);

// Exactly one unencrypted private key (PKCS#8, or the RSA and EC forms).
std::optional<std::string> private_key_problem(std::string_view pem);

// Whether `private_key` belongs to the first certificate of `cert_chain`;
// both have passed their checks above.
std::optional<std::string> key_pair_problem(std::string_view cert_chain, std::string_view private_key);

}  // namespace orvane::flight
