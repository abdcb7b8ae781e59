// Client: the native object behind a JavaScript `Orvane`: the connection and
// the lock that runs its operations one at a time (see in_turn.h), and the
// cursors, statements and transactions it must close when it is closed. The operations
// themselves are declared in operations.h.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "client/call.h"
#include "client/options.h"
#include "error/error.h"
#include "flight/connection.h"
#include "flight/endpoint_stream.h"
#include "flight/locations.h"
#include "runtime/async_mutex.h"
#include "runtime/task.h"

namespace orvane::client {

class FeedQuery;
class PreparedStatement;
class Transaction;

class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(flight::ConnectionPtr connection, std::optional<std::chrono::milliseconds> call_timeout)
      : connection_(std::move(connection)), call_timeout_(call_timeout) {}

  runtime::AsyncMutex& lock() { return *lock_; }
  std::optional<Error> refusal() const;
  void set_call(const Call* call) { call_ = call; }
  // The call whose turn it is; only in a turn.
  const Call& call() const { return *call_; }

  // Use only in a turn of the lock, and only while the client is open.
  flight::Connection& connection() { return *connection_; }
  const flight::ConnectionPtr& shared_connection() const { return connection_; }

  // The timeout of calls that bring none of their own.
  std::optional<std::chrono::milliseconds> call_timeout() const { return call_timeout_; }

  // How endpoints are fetched: whether locations are followed, and how many
  // at once by `query` and by a cursor.
  void set_retrieval(flight::LocationPoolPtr locations, size_t query_streams, size_t cursor_streams);
  // Where and how many at once the endpoints of a query (or of a cursor)
  // are fetched from; only in a turn, while the client is open.
  flight::Retrieval retrieval(bool for_cursor) const;

  // What the client must close with it; any thread.
  void keep(const std::shared_ptr<FeedQuery>& cursor);
  void keep(const std::shared_ptr<PreparedStatement>& statement);
  void keep(const std::shared_ptr<Transaction>& transaction);

  // What the server's SqlInfo said of transactions once asked (true: it
  // implements none); in a turn.
  std::optional<bool> refuses_transactions() const { return refuses_transactions_; }
  void set_refuses_transactions(bool refuses) { refuses_transactions_ = refuses; }

  // Closing happens in two steps: at once, on the thread of the call, the
  // client stops taking calls (false if it had already); then, in its turn,
  // close_in_turn closes what it made and lets the connection go.
  bool stop_taking_calls() { return !closed_.exchange(true); }
  bool closed() const { return closed_.load(); }
  runtime::Task<Outcome<Unit>> close_in_turn();

 private:
  runtime::AsyncMutexPtr lock_ = runtime::AsyncMutex::make();
  flight::ConnectionPtr connection_;
  std::optional<std::chrono::milliseconds> call_timeout_;
  flight::LocationPoolPtr locations_;  // null: locations are not followed
  size_t query_streams_ = 1;
  size_t cursor_streams_ = SIZE_MAX;
  const Call* call_ = nullptr;
  std::atomic<bool> closed_{false};
  std::mutex kept_mutex_;
  std::vector<std::weak_ptr<FeedQuery>> cursors_;             // guarded by kept_mutex_
  std::vector<std::weak_ptr<PreparedStatement>> statements_;  // guarded by kept_mutex_
  std::vector<std::weak_ptr<Transaction>> transactions_;      // guarded by kept_mutex_
  std::optional<bool> refuses_transactions_;                  // in a turn
};

using ClientPtr = std::shared_ptr<Client>;

// The routine of createOrvane: connects and authenticates.
runtime::Task<Outcome<ClientPtr>> connect(ClientOptions options);

// close(): refuses every later call at once, then waits for the calls made
// before it, closes the client's cursors and statements and lets its
// connection go. A second close() resolves at once.
runtime::Task<Outcome<Unit>> close(ClientPtr client);

}  // namespace orvane::client
