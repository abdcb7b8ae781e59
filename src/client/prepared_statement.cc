#include "client/prepared_statement.h"

#define ORVANE_LOG_TARGET "orvane"

#include <google/protobuf/any.pb.h>

#include <optional>
#include <span>
#include <vector>

#include "arrow/schema_message.h"
#include "client/action.h"
#include "client/housekeeping.h"
#include "client/in_turn.h"
#include "client/params.h"
#include "client/typed_params.h"
#include "flight/first_answer.h"
#include "ipc_file/messages.h"
#include "log/callsite.h"

namespace orvane::client {
namespace {

using flight::pb::FlightInfo;
namespace pb = flight::pb;
namespace sqlpb = flight::sqlpb;

constexpr const char* kPrepareFailed = "failed to prepare statement";
constexpr const char* kExecuteFailed = "failed to execute prepared statement";
constexpr const char* kUpdateFailed = "failed to execute prepared update";

Result<arrow::Schema, ArrowError> decode_statement_schema(const std::string& encapsulated) {
  // Servers send no bytes at all for a statement without columns or
  // parameters.
  if (encapsulated.empty()) return arrow::Schema{};
  return arrow::decode_schema_message(
      std::span(reinterpret_cast<const uint8_t*>(encapsulated.data()), encapsulated.size()));
}

runtime::Task<Result<StatementHandle, ArrowError>> request_statement(Client& client, std::string sql,
                                                                     std::optional<std::string> transaction_id) {
  sqlpb::ActionCreatePreparedStatementRequest request;
  request.set_query(std::move(sql));
  if (transaction_id) request.set_transaction_id(std::move(*transaction_id));
  sqlpb::ActionCreatePreparedStatementResult created;
  ORVANE_CO_CHECK(co_await call_action(client, "CreatePreparedStatement", flight::pack_any(request), created));
  StatementHandle statement;
  statement.handle = std::move(*created.mutable_prepared_statement_handle());
  auto dataset_schema = decode_statement_schema(created.dataset_schema());
  auto parameter_schema = decode_statement_schema(created.parameter_schema());
  if (!dataset_schema.ok() || !parameter_schema.ok()) {
    // The server made the statement all the same: it is closed again.
    (void)co_await close_statement(client.connection(), statement.handle, nullptr);
    co_return fail(dataset_schema.ok() ? std::move(parameter_schema).error() : std::move(dataset_schema).error());
  }
  statement.parameter_schema = std::move(parameter_schema).value();
  if (!created.dataset_schema().empty()) statement.dataset_schema_stream = ipc_file::schema_stream(*dataset_schema);
  if (!created.parameter_schema().empty()) {
    statement.parameter_schema_stream = ipc_file::schema_stream(statement.parameter_schema);
  }
  co_return statement;
}

std::string statement_command(const std::string& handle) {
  sqlpb::CommandPreparedStatementQuery command;
  command.set_prepared_statement_handle(handle);
  return flight::pack_any(command);
}

// The handle a PutResult asks later calls to use, or nothing to keep the
// current one.
//
// The Flight SQL standard packs DoPutPreparedStatementResult in an Any, but
// widely used servers (the Arrow Go server among them) put the bare message
// in app_metadata. Both are accepted: bytes that parse as an Any carrying a
// type URL are an Any (of another type: no answer to us); anything else is
// read as the bare message. A bare message whose handle happens to be valid
// UTF-8 also parses as an Any, but its "type URL" is then the handle, with
// no "/" in it.
Result<std::optional<std::string>, ArrowError> replacement_handle(const grpc::ByteBuffer& answer) {
  pb::PutResult put_result;
  if (!flight::parse_byte_buffer(answer, put_result)) {
    return fail(ArrowError::ipc("the PutResult of the parameters does not decode"));
  }
  sqlpb::DoPutPreparedStatementResult bound;
  const std::string& metadata = put_result.app_metadata();
  google::protobuf::Any any;
  const bool is_any = any.ParseFromString(metadata) && any.type_url().find('/') != std::string::npos;
  if (is_any) {
    const std::string expected = std::string(flight::kTypeUrlPrefix) + bound.GetDescriptor()->full_name();
    if (any.type_url() != expected) return std::optional<std::string>();
    if (!bound.ParseFromString(any.value())) {
      return fail(ArrowError::ipc("the DoPutPreparedStatementResult does not decode"));
    }
  } else if (!bound.ParseFromString(metadata)) {
    return fail(ArrowError::ipc("the app_metadata of the PutResult is neither an Any nor a DoPutPreparedStatementResult"));
  }
  if (!bound.has_prepared_statement_handle()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*bound.mutable_prepared_statement_handle()));
}

// Sends the bound row with DoPut and yields the handle to execute with.
runtime::Task<Result<std::string, ArrowError>> bind_parameters(Client& client, std::string handle,
                                                               const Upload& upload) {
  ORVANE_CO_TRY(auto answer, co_await flight::first_answer(client.connection(), flight::method::kDoPut,
                                                           put_requests(statement_command(handle), upload),
                                                           client.call().cancel()));
  if (!answer) co_return handle;
  ORVANE_CO_TRY(auto replacement, replacement_handle(*answer));
  if (replacement) co_return std::move(*replacement);
  co_return handle;
}

// Closes the statement of a one-shot call on any way out of it that did not
// close it in the call itself (a call given up, a stop): the statement is
// the server's to keep otherwise.
class CloseWhenDone {
 public:
  CloseWhenDone(flight::ConnectionPtr connection, const StatementHandle& statement)
      : connection_(std::move(connection)), statement_(statement) {}
  CloseWhenDone(const CloseWhenDone&) = delete;
  ~CloseWhenDone() {
    if (connection_) close_statement_later(std::move(connection_), statement_.handle);
  }
  void closed() { connection_.reset(); }

 private:
  flight::ConnectionPtr connection_;
  const StatementHandle& statement_;  // its handle as the server last gave it
};

// The end of a one-shot call: ClosePreparedStatement in the call, so that
// the call's Promise settles with the statement gone, unless the call was
// given up, which must not wait for the server any longer.
runtime::Task<Unit> close_after(Client& client, const StatementHandle& statement, CloseWhenDone& closing) {
  if (client.call().given_up()) co_return Unit{};
  auto closed = co_await close_statement(client.connection(), statement.handle, nullptr);
  if (!closed.ok()) {
    ORVANE_LOG_WARN("failed to close prepared statement", logging::field("error", closed.error().render()));
  }
  closing.closed();
  co_return Unit{};
}

template <class Fetched, class Fetch>
runtime::Task<Fetched> run_once(Client& client, std::string sql, ParameterList params, Fetch fetch) {
  ORVANE_CO_TRY(auto statement, co_await create_statement(client, std::move(sql)));
  CloseWhenDone closing(client.shared_connection(), statement);
  Fetched fetched = co_await [&]() -> runtime::Task<Fetched> {
    ORVANE_CO_TRY(auto info, co_await execute_statement(client, statement, params));
    co_return co_await fetch(client, std::move(info));
  }();
  co_await close_after(client, statement, closing);
  co_return fetched;
}

}  // namespace

runtime::Task<Outcome<StatementHandle>> create_statement(Client& client, std::string sql,
                                                         std::optional<std::string> transaction_id) {
  auto created = co_await request_statement(client, std::move(sql), std::move(transaction_id));
  if (!created.ok()) co_return fail(Error(kPrepareFailed, std::move(created).error()));
  co_return std::move(created).value();
}

runtime::Task<Outcome<FlightInfo>> execute_statement(Client& client, StatementHandle& statement,
                                                     const ParameterList& params) {
  ORVANE_CO_TRY(auto batch, construct_record_batch_from_params(params, statement.parameter_schema));
  std::optional<Upload> upload;
  if (batch) {
    auto encoded = upload_of(*batch);
    if (!encoded.ok()) co_return fail(Error(kExecuteFailed, std::move(encoded).error()));
    upload = std::move(encoded).value();
  }
  co_return co_await execute_bound(client, statement, upload);
}

runtime::Task<Outcome<FlightInfo>> execute_bound(Client& client, StatementHandle& statement,
                                                 const std::optional<Upload>& upload) {
  if (upload) {
    auto handle = co_await bind_parameters(client, statement.handle, *upload);
    if (!handle.ok()) co_return fail(Error(kExecuteFailed, std::move(handle).error()));
    statement.handle = std::move(handle).value();
  }
  auto info = co_await flight_info(client, statement_command(statement.handle));
  if (!info.ok()) co_return fail(Error(kExecuteFailed, std::move(info).error()));
  co_return std::move(info).value();
}

runtime::Task<Outcome<UpdateCount>> update_bound(Client& client, const StatementHandle& statement,
                                                 const std::optional<Upload>& upload) {
  sqlpb::CommandPreparedStatementUpdate command;
  command.set_prepared_statement_handle(statement.handle);
  // Without parameters the upload is a batch of no columns and no rows, as
  // servers expect a batch to read.
  std::optional<Upload> none;
  if (!upload) {
    auto empty = upload_of(arrow::LocalBatch{});
    if (!empty.ok()) co_return fail(Error(kUpdateFailed, std::move(empty).error()));
    none = std::move(empty).value();
  }
  auto count = co_await put_update(client, flight::pack_any(command), upload ? *upload : *none);
  if (!count.ok()) co_return fail(Error(kUpdateFailed, std::move(count).error()));
  co_return UpdateCount{*count};
}

runtime::Task<Status<ArrowError>> close_statement(flight::Connection& connection, std::string handle,
                                                  runtime::Cancellation* cancellation) {
  sqlpb::ActionClosePreparedStatementRequest request;
  request.set_prepared_statement_handle(std::move(handle));
  ORVANE_CO_CHECK(co_await action_result(connection, "ClosePreparedStatement", flight::pack_any(request), cancellation));
  co_return Unit{};
}

PreparedStatement::~PreparedStatement() {
  if (!closed_.load() && !client_->closed()) close_statement_later(client_->shared_connection(), statement_.handle);
}

std::optional<Error> PreparedStatement::refusal() const {
  if (closed_.load()) return Error("prepared statement is closed");
  return client_->refusal();
}

runtime::Task<Outcome<Unit>> PreparedStatement::close_in_turn() {
  if (closed_on_server_ || !client_->shared_connection()) co_return Unit{};
  closed_on_server_ = true;
  auto closed = co_await close_statement(client_->connection(), statement_.handle, nullptr);
  if (!closed.ok()) {
    ORVANE_LOG_WARN("failed to close prepared statement", logging::field("error", closed.error().render()));
  }
  co_return Unit{};
}

runtime::Task<Outcome<PreparedStatementPtr>> prepare_statement(Client& client, std::string sql,
                                                               std::optional<std::string> transaction_id) {
  ORVANE_CO_TRY(auto statement, co_await create_statement(client, std::move(sql), std::move(transaction_id)));
  auto prepared = std::make_shared<PreparedStatement>(client.shared_from_this(), std::move(statement));
  client.keep(prepared);
  co_return prepared;
}

runtime::Task<Outcome<PreparedStatementPtr>> prepare(Client& client, std::string sql) {
  return prepare_statement(client, std::move(sql), std::nullopt);
}

runtime::Task<Bytes> statement_query(PreparedStatement& statement, TypedParameters params) {
  ORVANE_CO_TRY(auto upload, typed_upload(params, statement.statement().parameter_schema));
  ORVANE_CO_TRY(auto info, co_await execute_bound(statement.client(), statement.statement(), upload));
  co_return co_await fetch_all(statement.client(), std::move(info));
}

runtime::Task<Cursor> statement_feed_query(PreparedStatement& statement, TypedParameters params) {
  ORVANE_CO_TRY(auto upload, typed_upload(params, statement.statement().parameter_schema));
  ORVANE_CO_TRY(auto info, co_await execute_bound(statement.client(), statement.statement(), upload));
  co_return co_await open_cursor(statement.client(), std::move(info));
}

runtime::Task<Outcome<UpdateCount>> statement_execute_update(PreparedStatement& statement, TypedParameters params) {
  ORVANE_CO_TRY(auto upload, typed_upload(params, statement.statement().parameter_schema));
  co_return co_await update_bound(statement.client(), statement.statement(), upload);
}

namespace {

runtime::Task<Outcome<Unit>> close_statement_in_turn(PreparedStatementPtr statement, runtime::AsyncMutex::Turn turn) {
  co_await turn;  // ends with the frame, after the outcome is handed on
  co_return co_await statement->close_in_turn();
}

}  // namespace

runtime::Task<Outcome<Unit>> close(PreparedStatementPtr statement) {
  // A statement already closed (or whose client is) has nothing left to do.
  if (!statement->stop_taking_calls() || statement->client().closed()) return settled(Unit{});
  auto turn = statement->lock().reserve();
  return close_statement_in_turn(std::move(statement), std::move(turn));
}

runtime::Task<Bytes> prepared_query(Client& client, std::string sql, ParameterList params) {
  return run_once<Bytes>(client, std::move(sql), std::move(params), fetch_all);
}

runtime::Task<Cursor> prepared_feed_query(Client& client, std::string sql, ParameterList params) {
  return run_once<Cursor>(client, std::move(sql), std::move(params), open_cursor);
}

}  // namespace orvane::client
