#include "flight/channel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/support/channel_arguments.h>

#include "flight/cookie_interceptor.h"
#include "flight/protocol.h"
#include "flight/socket_options.h"
#include "flight/state_watcher.h"
#include "flight/unused_root.h"
#include "flight/unary_call.h"
#include "runtime/runtime.h"

namespace orvane::flight {
namespace {

// A method no Flight server implements. When the channel reports a failed
// connection attempt, a call to it fails at once without leaving the client
// and its status carries gRPC's description of the failure ("Connection
// refused", a TLS verification error, ...). Should the channel become ready
// in the meantime, a server answers it with Unimplemented and nothing else
// happens.
const std::string kProbeMethod = "/orvane.ConnectionProbe/Probe";

// gRPC tells a failed TLS handshake or certificate check apart only in its
// description of the attempt.
bool describes_tls_failure(std::string_view message) {
  for (std::string_view mark : {"Ssl handshake failed", "Handshake failed", "peer certificate", "SSL_ERROR"}) {
    if (message.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

std::shared_ptr<grpc::ChannelCredentials> tls_credentials(const TlsSettings& tls) {
  if (tls.skip_verify) {
    // Only gRPC's TLS credentials can leave the server's certificate
    // unchecked: no verification of the chain, a verifier that accepts
    // every certificate instead of the host name check, and no per-call
    // host check. They still want roots, which go unused (unused_root.h).
    grpc::experimental::TlsChannelCredentialsOptions options;
    std::vector<grpc::experimental::IdentityKeyCertPair> identity;
    if (!tls.cert_chain.empty()) identity.push_back({tls.private_key, tls.cert_chain});
    const std::string& roots = unused_root_certificate();
    if (!roots.empty() || !identity.empty()) {
      options.set_certificate_provider(
          std::make_shared<grpc::experimental::StaticDataCertificateProvider>(roots, std::move(identity)));
      if (!roots.empty()) options.watch_root_certs();
      if (!tls.cert_chain.empty()) options.watch_identity_key_cert_pairs();
    }
    options.set_verify_server_certs(false);
    options.set_certificate_verifier(std::make_shared<grpc::experimental::NoOpCertificateVerifier>());
    options.set_check_call_host(false);
    return grpc::experimental::TlsCredentials(options);
  }
  // Empty roots mean gRPC's default ones (GRPC_DEFAULT_SSL_ROOTS_FILE_PATH,
  // else its bundled and the system's roots); an empty key and chain mean
  // no client certificate. ALPN offers "h2".
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = tls.root_certs;
  options.pem_private_key = tls.private_key;
  options.pem_cert_chain = tls.cert_chain;
  return grpc::SslCredentials(options);
}

}  // namespace

std::shared_ptr<grpc::Channel> make_channel(const ServerAddress& address, const ChannelSettings& settings) {
  grpc::ChannelArguments args;
  // Each client object owns its connection: without a local subchannel pool
  // gRPC would share one TCP connection among channels to the same target.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // Record batches routinely exceed gRPC's default 4 MiB receive limit.
  args.SetMaxReceiveMessageSize(-1);
  // HTTP/2 pings every five minutes, with or without calls, unlimited in
  // number; an unanswered ping closes the connection after gRPC's 20 seconds.
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 300'000);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  // A service config published in DNS could switch on retry policies; the
  // client retries nothing, so only the (empty) local config counts.
  args.SetInt(GRPC_ARG_SERVICE_CONFIG_DISABLE_RESOLUTION, 1);
  args.SetSocketMutator(make_tcp_socket_mutator());
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (address.tls) {
    credentials = tls_credentials(settings.tls);
    // The name verified and sent as SNI; else the host of the target.
    if (settings.tls.server_name) args.SetSslTargetNameOverride(*settings.tls.server_name);
  } else {
    credentials = grpc::InsecureChannelCredentials();
  }
  if (!settings.cookies) return grpc::CreateCustomChannel(address.target, credentials, args);
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(make_cookie_interceptor(settings.cookies));
  return grpc::experimental::CreateCustomChannelWithInterceptors(address.target, credentials, args,
                                                                 std::move(interceptors));
}

runtime::Task<Result<Unit, TransportFailure>> connect(const std::shared_ptr<grpc::Channel>& channel,
                                                      const ServerAddress& address, std::chrono::milliseconds limit) {
  // No limit: a deadline gRPC accepts that is never reached.
  const auto deadline = limit.count() > 0 ? std::chrono::system_clock::now() + limit
                                          : std::chrono::system_clock::now() + std::chrono::hours(24 * 365 * 100);
  const auto timeout = [&] {
    // Whole seconds as before; a limit below one second in milliseconds.
    const std::string within = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " seconds"
                                                         : std::to_string(limit.count()) + " ms";
    return TransportFailure{TransportFailure::Kind::Timeout, address.uri, "no connection within " + within};
  };
  grpc_connectivity_state state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::system_clock::now());
      if (left.count() <= 0) co_return fail(timeout());
      grpc::GenericStub stub(channel);
      auto probe = co_await unary_call(stub, kProbeMethod, {}, to_byte_buffer(std::string()), left);
      state = channel->GetState(false);
      if (state == GRPC_CHANNEL_READY) break;
      if (!probe.ok() && probe.error().code == grpc::StatusCode::DEADLINE_EXCEEDED) co_return fail(timeout());
      if (!probe.ok() && probe.error().code != grpc::StatusCode::UNIMPLEMENTED) {
        const bool tls = address.tls && describes_tls_failure(probe.error().message);
        co_return fail(TransportFailure{tls ? TransportFailure::Kind::Tls : TransportFailure::Kind::Connect,
                                        address.uri, probe.error().message});
      }
      // A server answered and the connection closed right after: wait for
      // the next attempt like any other state change.
    }
    if (!co_await wait_for_state_change(channel, state, deadline)) co_return fail(timeout());
    state = channel->GetState(true);
  }
  co_return Unit{};
}

}  // namespace orvane::flight
