// Connection: the connected client of the Flight SQL protocol. One gRPC
// channel (never shared with another client object), the header map and the
// bearer token that go with every call.
//
// After the connection breaks, the next call opens a new one with the same
// settings; the headers and token stay as they are and no handshake is
// repeated.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "error/arrow_error.h"
#include "flight/address.h"
#include "flight/channel.h"
#include "flight/metadata.h"

namespace orvane::flight {

// How long a call waits for the head of the server's answer.
inline constexpr std::chrono::milliseconds kRequestTimeout{20'000};

class Connection {
 public:
  // `channel` was made by make_channel(address, settings) and is connected.
  Connection(ServerAddress address, ChannelSettings settings, std::shared_ptr<grpc::Channel> channel);

  // The stub to start the next call with; any thread (calls that do not
  // wait for the client's turn, such as closing a statement afterwards, run
  // beside the one that does).
  //
  // When the channel's last connection attempt failed, gRPC fails every call
  // at once until its reconnect backoff has run out, which can take up to two
  // minutes. A call must instead make an attempt of its own, so in that state
  // the channel is replaced by a fresh one with the same settings first; the
  // call then connects and fails only if that attempt fails. Calls still
  // running on the old channel keep it alive (each call's context holds it).
  std::shared_ptr<grpc::GenericStub> stub();

  // Header name -> value as given; a later equal name replaced the earlier.
  std::map<std::string, std::string> headers;
  // How long a stream's read may wait for a message; zero: as long as it takes.
  std::chrono::milliseconds stream_idle_limit{0};
  std::optional<std::string> token;

  // What every call carries, the kept cookies included; a ParseError when a
  // header or the token cannot be sent (the call then fails before anything
  // goes out).
  Result<Metadata, ArrowError> request_metadata() const;

  // The TLS settings and cookie jar of this connection's channels, to make
  // a channel to another server of the same client with.
  const ChannelSettings& channel_settings() const { return settings_; }

  const ServerAddress& address() const { return address_; }

  // Whether the channel is connected now. After a call failed before the
  // server's answer, false tells a connection that could not be made (or
  // was lost) from a server that answered with that status.
  bool connected();

 private:
  ServerAddress address_;
  ChannelSettings settings_;
  std::mutex mutex_;
  std::shared_ptr<grpc::Channel> channel_;  // guarded by mutex_
  std::shared_ptr<grpc::GenericStub> stub_;  // guarded by mutex_
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace orvane::flight
