// Prepared statements: the exchange of Flight SQL (create, bind, execute,
// close) and PreparedStatement, the native object behind a JavaScript
// `PreparedStatement`, which keeps its server handle for many executions.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "arrow/schema.h"
#include "client/client.h"
#include "client/cursor.h"
#include "client/fetch.h"
#include "client/requests.h"
#include "client/update.h"
#include "client/upload.h"
#include "error/error.h"
#include "flight/protocol.h"
#include "runtime/task.h"

namespace orvane::client {

// What the server made of a statement: its handle and its schemas, decoded,
// and each as an IPC stream of the schema alone (none when the server sent
// no schema).
struct StatementHandle {
  std::string handle;
  arrow::Schema parameter_schema;
  std::optional<std::vector<uint8_t>> dataset_schema_stream;
  std::optional<std::vector<uint8_t>> parameter_schema_stream;
};

// CreatePreparedStatement, inside the transaction of that id if one is
// given; errors: "failed to prepare statement" (the action, its answer or
// its schemas). In a turn of the client's lock.
runtime::Task<Outcome<StatementHandle>> create_statement(Client& client, std::string sql,
                                                         std::optional<std::string> transaction_id = std::nullopt);

// Binds `params` as one row typed by the statement's parameter schema (see
// construct_record_batch_from_params), then execute_bound. In a turn of the
// client's lock.
runtime::Task<Outcome<flight::pb::FlightInfo>> execute_statement(Client& client, StatementHandle& statement,
                                                                 const ParameterList& params);

// Sends `upload` with DoPut (none: no DoPut at all), taking the new handle
// the server may give, and yields the FlightInfo of the execution. Errors:
// "failed to execute prepared statement" (DoPut, its answer, GetFlightInfo).
// In a turn of the client's lock.
runtime::Task<Outcome<flight::pb::FlightInfo>> execute_bound(Client& client, StatementHandle& statement,
                                                             const std::optional<Upload>& upload);

// CommandPreparedStatementUpdate with `upload` (none: a batch without
// columns or rows) and the count the server answers. Errors: "failed to
// execute prepared update". In a turn of the client's lock.
runtime::Task<Outcome<UpdateCount>> update_bound(Client& client, const StatementHandle& statement,
                                                 const std::optional<Upload>& upload);

// ClosePreparedStatement; for a call of the client (cancellation of its
// call) or outside one (null).
runtime::Task<Status<ArrowError>> close_statement(flight::Connection& connection, std::string handle,
                                                  runtime::Cancellation* cancellation);

class PreparedStatement : public std::enable_shared_from_this<PreparedStatement> {
 public:
  PreparedStatement(ClientPtr client, StatementHandle statement)
      : client_(std::move(client)), statement_(std::move(statement)) {}
  // A statement dropped while still open is closed on the server, late.
  ~PreparedStatement();

  // Its calls run in the client's line, since they use the client's
  // connection.
  runtime::AsyncMutex& lock() { return client_->lock(); }
  std::optional<Error> refusal() const;
  void set_call(const Call* call) { client_->set_call(call); }

  Client& client() { return *client_; }
  std::optional<std::chrono::milliseconds> call_timeout() const { return client_->call_timeout(); }
  StatementHandle& statement() { return statement_; }
  const StatementHandle& statement() const { return statement_; }

  // As for the client: stop taking calls at once, then close in a turn.
  bool stop_taking_calls() { return !closed_.exchange(true); }
  // In a turn of the client's lock, after stop_taking_calls(): closes the
  // statement on the server; a failure is logged at WARN, never reported.
  runtime::Task<Outcome<Unit>> close_in_turn();

 private:
  ClientPtr client_;
  StatementHandle statement_;
  std::atomic<bool> closed_{false};
  bool closed_on_server_ = false;  // in a turn
};

using PreparedStatementPtr = std::shared_ptr<PreparedStatement>;

// The operations of a prepared statement, each in its client's turn. Its
// executions take typed parameters (typed_params.h).
runtime::Task<Outcome<PreparedStatementPtr>> prepare(Client& client, std::string sql);
runtime::Task<Outcome<PreparedStatementPtr>> prepare_statement(Client& client, std::string sql,
                                                               std::optional<std::string> transaction_id);
runtime::Task<Bytes> statement_query(PreparedStatement& statement, TypedParameters params);
runtime::Task<Cursor> statement_feed_query(PreparedStatement& statement, TypedParameters params);
runtime::Task<Outcome<UpdateCount>> statement_execute_update(PreparedStatement& statement, TypedParameters params);
runtime::Task<Outcome<Unit>> close(PreparedStatementPtr statement);

// preparedQuery and preparedFeedQuery: create, bind and execute in one call;
// the statement is closed (ClosePreparedStatement, without waiting for the
// answer) once the result is in or the cursor's streams are open, and on
// every failure after it was created.
runtime::Task<Bytes> prepared_query(Client& client, std::string sql, ParameterList params);
runtime::Task<Cursor> prepared_feed_query(Client& client, std::string sql, ParameterList params);

}  // namespace orvane::client
