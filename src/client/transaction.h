// Transactions: Transaction, the native object behind a JavaScript
// `Transaction`, holding the id the server gave with BeginTransaction, and
// the operations that run inside it.
//
// Ending a transaction is two steps, as closing is: at once, on the thread
// of the call, it stops taking calls (later calls reject with "transaction
// is committed" or "transaction is rolled back", nothing sent); then, in its
// turn, after the calls made before, EndTransaction is sent. A transaction
// whose end never reaches the server (the call given up, the object
// collected while open) is rolled back on the server without waiting, as is
// every transaction still open when its client closes.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "client/client.h"
#include "client/cursor.h"
#include "client/fetch.h"
#include "client/prepared_statement.h"
#include "client/update.h"
#include "error/error.h"
#include "runtime/task.h"

namespace orvane::client {

class Transaction : public std::enable_shared_from_this<Transaction> {
 public:
  enum class End : uint8_t { none, commit, rollback };

  Transaction(ClientPtr client, std::string id) : client_(std::move(client)), id_(std::move(id)) {}
  ~Transaction();

  // Its calls run in the client's line, since they use the client's
  // connection.
  runtime::AsyncMutex& lock() { return client_->lock(); }
  std::optional<Error> refusal() const;
  void set_call(const Call* call) { client_->set_call(call); }

  Client& client() { return *client_; }
  std::optional<std::chrono::milliseconds> call_timeout() const { return client_->call_timeout(); }
  const std::string& id() const { return id_; }

  // At once, on the thread of the call: the end asked for, after which the
  // transaction takes no calls; false if it had already been asked.
  bool finish(End end);
  End end() const { return end_.load(); }
  // In a turn, after finish(): EndTransaction with the end asked for, for a
  // call of the client (its cancellation) or outside one (null). Sent once;
  // a failure is the caller's.
  runtime::Task<Outcome<Unit>> end_in_turn(runtime::Cancellation* cancellation);
  // For ends that cannot wait for the answer (a call given up, the client
  // closing): EndTransaction(ROLLBACK) without waiting, unless sent already.
  void roll_back_later();

 private:
  ClientPtr client_;
  std::string id_;
  std::atomic<End> end_{End::none};
  bool sent_ = false;  // in a turn
};

using TransactionPtr = std::shared_ptr<Transaction>;

// beginTransaction(): asks the server's SqlInfo first (once per client)
// whether it implements transactions; one that says it does not fails with
// "transactions not supported by the server" and BeginTransaction is not
// sent. A server that does not answer the SqlInfo, or leaves it out, is
// asked anyway. Errors: "failed to begin transaction".
runtime::Task<Outcome<TransactionPtr>> begin_transaction(Client& client);

// The operations inside a transaction, each in its client's turn: their
// commands carry the transaction's id.
runtime::Task<Bytes> transaction_query(Transaction& transaction, std::string sql);
runtime::Task<Cursor> transaction_feed_query(Transaction& transaction, std::string sql);
runtime::Task<Outcome<UpdateCount>> transaction_execute_update(Transaction& transaction, std::string sql);
runtime::Task<Outcome<PreparedStatementPtr>> transaction_prepare(Transaction& transaction, std::string sql);

// commit() and rollback(): finish at once, then EndTransaction in turn.
// Errors: "failed to commit transaction", "failed to roll back transaction".
runtime::Task<Outcome<Unit>> commit(TransactionPtr transaction, Call call);
runtime::Task<Outcome<Unit>> rollback(TransactionPtr transaction, Call call);
// [Symbol.asyncDispose]: rollback() of a transaction still open; nothing for
// one already ended.
runtime::Task<Outcome<Unit>> dispose(TransactionPtr transaction);

}  // namespace orvane::client
