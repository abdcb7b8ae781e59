#include "client/client.h"

#define ORVANE_LOG_TARGET "orvane"

#include "client/cursor.h"
#include "client/in_turn.h"
#include "client/prepared_statement.h"
#include "client/transaction.h"
#include "flight/setup_client.h"
#include "log/callsite.h"

namespace orvane::client {
namespace {

// The weak pointers of what is still alive, dropping the rest.
template <class T>
std::vector<std::shared_ptr<T>> alive(std::vector<std::weak_ptr<T>>& kept) {
  std::vector<std::shared_ptr<T>> live;
  std::erase_if(kept, [&](const std::weak_ptr<T>& weak) {
    auto strong = weak.lock();
    if (!strong) return true;
    live.push_back(std::move(strong));
    return false;
  });
  return live;
}

runtime::Task<Outcome<Unit>> close_client_in_turn(ClientPtr client, runtime::AsyncMutex::Turn turn) {
  co_await turn;  // ends with the frame, after the outcome is handed on
  co_return co_await client->close_in_turn();
}

}  // namespace

std::optional<Error> Client::refusal() const {
  if (closed_.load()) return Error("client is closed");
  return std::nullopt;
}

void Client::keep(const std::shared_ptr<FeedQuery>& cursor) {
  std::lock_guard lock(kept_mutex_);
  alive(cursors_);
  cursors_.push_back(cursor);
}

void Client::keep(const std::shared_ptr<PreparedStatement>& statement) {
  std::lock_guard lock(kept_mutex_);
  alive(statements_);
  statements_.push_back(statement);
}

void Client::keep(const std::shared_ptr<Transaction>& transaction) {
  std::lock_guard lock(kept_mutex_);
  alive(transactions_);
  transactions_.push_back(transaction);
}

void Client::set_retrieval(flight::LocationPoolPtr locations, size_t query_streams, size_t cursor_streams) {
  locations_ = std::move(locations);
  query_streams_ = query_streams;
  cursor_streams_ = cursor_streams;
}

flight::Retrieval Client::retrieval(bool for_cursor) const {
  return flight::Retrieval{
      .connection = connection_, .locations = locations_, .max_streams = for_cursor ? cursor_streams_ : query_streams_};
}

runtime::Task<Outcome<Unit>> Client::close_in_turn() {
  std::vector<std::shared_ptr<FeedQuery>> cursors;
  std::vector<std::shared_ptr<PreparedStatement>> statements;
  std::vector<std::shared_ptr<Transaction>> transactions;
  {
    std::lock_guard lock(kept_mutex_);
    cursors = alive(cursors_);
    statements = alive(statements_);
    transactions = alive(transactions_);
  }
  // A transaction still open is rolled back before the statements it may
  // have prepared are closed.
  for (auto& transaction : transactions) {
    if (!transaction->finish(Transaction::End::rollback)) continue;
    auto ended = co_await transaction->end_in_turn(nullptr);
    if (!ended.ok()) {
      ORVANE_LOG_WARN("failed to roll back transaction", logging::field("error", ended.error().render()));
    }
  }
  // Each cursor settles a next() it is still serving before it lets go.
  // Neither a cursor's nor a statement's close stops the client's: a
  // statement logs a failed close itself.
  for (auto& cursor : cursors) (void)co_await close(cursor);
  for (auto& statement : statements) {
    if (statement->stop_taking_calls()) (void)co_await statement->close_in_turn();
  }
  // The channels end once the last call still using them (a statement
  // being closed, a cancellation) lets go of them.
  if (locations_) locations_->close();
  connection_.reset();
  co_return Unit{};
}

runtime::Task<Outcome<ClientPtr>> connect(ClientOptions options) {
  ORVANE_CO_TRY(auto connection, co_await flight::setup_client(std::move(options.connection)));
  const bool follow = options.locations.follow;
  // Made after the handshake, so that a token it gave goes to locations too.
  auto locations = follow ? std::make_shared<flight::LocationPool>(options.locations, *connection) : nullptr;
  auto client = std::make_shared<Client>(std::move(connection), options.call_timeout);
  const size_t query_streams = options.max_concurrent_streams.value_or(follow ? 4 : 1);
  const size_t cursor_streams = options.max_concurrent_streams.value_or(follow ? 4 : SIZE_MAX);
  client->set_retrieval(std::move(locations), query_streams, cursor_streams);
  co_return client;
}

runtime::Task<Outcome<Unit>> close(ClientPtr client) {
  if (!client->stop_taking_calls()) return settled(Unit{});
  auto turn = client->lock().reserve();
  return close_client_in_turn(std::move(client), std::move(turn));
}

}  // namespace orvane::client
