#include "flight/connection.h"

#include "flight/channel.h"

namespace orvane::flight {

Connection::Connection(ServerAddress address, ChannelSettings settings, std::shared_ptr<grpc::Channel> channel)
    : address_(std::move(address)),
      settings_(std::move(settings)),
      channel_(std::move(channel)),
      stub_(std::make_shared<grpc::GenericStub>(channel_)) {}

Result<Metadata, ArrowError> Connection::request_metadata() const {
  if (!settings_.cookies) return build_request_metadata(headers, token);
  return build_request_metadata(headers, token, settings_.cookies->header(CookieJar::now()));
}

bool Connection::connected() {
  std::lock_guard lock(mutex_);
  return channel_->GetState(false) == GRPC_CHANNEL_READY;
}

// grpc::experimental::ChannelResetConnectionBackoff would start a new
// attempt on the same channel, but the channel keeps failing calls with the
// last attempt's status until that new attempt is under way, so the call
// made right after it still fails at once with the stale failure (the
// reconnect tests show it). A fresh channel queues the call behind an
// attempt of its own instead.
std::shared_ptr<grpc::GenericStub> Connection::stub() {
  std::lock_guard lock(mutex_);
  const grpc_connectivity_state state = channel_->GetState(false);
  if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
    channel_ = make_channel(address_, settings_);
    stub_ = std::make_shared<grpc::GenericStub>(channel_);
  }
  return stub_;
}

}  // namespace orvane::flight
