/*
 * Turns a bulk ingest into one DoPut: it builds the command, sends the Arrow messages and reads
 * back the row count. The entry calls take a place in their object's line through in_turn and wrap
 * the task in closing_feed; run_ingest then picks the route by the kind of data. A whole Buffer is
 * parsed to its end before anything is sent, while pushed pieces are parsed and sent as they
 * complete messages. Both routes share Upload, which opens its call at the first send(), so
 * finish() needs at least one send() before it.
 */
#include "client/ingest.h"

#include <coroutine>
#include <cstring>

#include "arrow/upload_file.h"
#include "arrow/upload_stream.h"
#include "client/in_turn.h"
#include "client/transaction.h"
#include "common/tuning.h"
#include "flight/first_answer.h"
#include "flight/flight_data.h"
#include "flight/protocol.h"
#include "flight/put_call.h"
#include "runtime/runtime.h"

namespace orvane::client {
namespace {

namespace sqlpb = flight::sqlpb;
using Definition = sqlpb::CommandStatementIngest::TableDefinitionOptions;

constexpr const char* kReadFailed = "failed to read ingest data";
constexpr const char* kIngestFailed = "failed to execute ingest";

// Checking a large Buffer is a worker's job, wherever the routine started.
struct ToPool {
  // Already on a worker: the routine carries on without a trip through the queue.
  bool await_ready() const { return runtime::pool().on_worker_thread(); }
  // A false from post() means, by the coroutine rules, that the routine does not suspend and goes
  // on in the current thread. Once posted, it may resume elsewhere before this returns, so nothing
  // here may touch the awaiter afterwards.
  bool await_suspend(std::coroutine_handle<> waiting) const { return runtime::post(waiting); }
  void await_resume() const noexcept {}
};

// Each case sets both halves, the missing table and the existing one. A mode without a case would
// leave both unset in the command.
void set_mode(Definition& definition, IngestMode mode) {
  switch (mode) {
    case IngestMode::create:
      definition.set_if_not_exist(Definition::TABLE_NOT_EXIST_OPTION_CREATE);
      definition.set_if_exists(Definition::TABLE_EXISTS_OPTION_FAIL);
      return;
    case IngestMode::append:
      definition.set_if_not_exist(Definition::TABLE_NOT_EXIST_OPTION_FAIL);
      definition.set_if_exists(Definition::TABLE_EXISTS_OPTION_APPEND);
      return;
    case IngestMode::replace:
      definition.set_if_not_exist(Definition::TABLE_NOT_EXIST_OPTION_CREATE);
      definition.set_if_exists(Definition::TABLE_EXISTS_OPTION_REPLACE);
      return;
    case IngestMode::create_or_append:
      definition.set_if_not_exist(Definition::TABLE_NOT_EXIST_OPTION_CREATE);
      definition.set_if_exists(Definition::TABLE_EXISTS_OPTION_APPEND);
      return;
  }
}

// The DoPut of one ingest: its call starts with the first message, so that
// data refused before it sends nothing.
class Upload {
 public:
  // Bodies are copied only when the switch is exactly 1; absent or any other value leaves them
  // uncopied.
  Upload(Client& client, const std::string& command)
      : client_(client),
        descriptor_(flight::command_descriptor(command)),
        copy_bodies_(tuning_switch("ORVANE_INGEST_COPY_BODIES").value_or(0) == 1) {}

  // Sends one message; false when the call has ended (finish() tells why).
  runtime::Task<Outcome<bool>> send(const arrow::UploadMessage& message) {
    // Read before emplace() below fills call_: the same flag decides whether this message carries
    // the descriptor.
    const bool first = !call_;
    if (first) {
      auto metadata = client_.connection().request_metadata();
      // Still before the call exists, so a failure here leaves nothing to cancel.
      if (!metadata.ok()) co_return fail(Error(kIngestFailed, std::move(metadata).error()));
      call_.emplace(*client_.connection().stub(), flight::method::kDoPut, *metadata);
    }
    auto data = flight::make_flight_data(first ? descriptor_ : std::string(), message.header, message.body,
                                         copy_bodies_);
    co_return co_await call_->write(std::move(data), client_.call().cancel());
  }

  // After the last message: the count of the answer, unless the status
  // the call ends with right after it fails the call.
  runtime::Task<Outcome<UpdateCount>> finish() {
    // Waits for the server's one answer; call_ must already be set by send(), as it is
    // dereferenced unchecked.
    auto answer = co_await call_->answer(client_.call().cancel(), flight::kRequestTimeout, false);
    if (!answer.ok()) co_return fail(Error(kIngestFailed, ArrowError::ipc(answer.error().render())));
    if (answer->has_value()) {
      // A count alone is no proof of success: the server may send it and then end with an error
      // status. The call gets a short grace to deliver that status, and an error there wins over
      // the count.
      auto end = co_await call_->rest(client_.call().cancel(), flight::kAnswerEndGrace);
      if (!end.ok()) co_return fail(Error(kIngestFailed, ArrowError::ipc(end.error().render())));
      call_->cancel();  // a no-op once the call has ended
    }
    // The answer may be empty here, when the call gave none; read_update_count receives it as it
    // is and its error becomes the cause.
    auto count = read_update_count(*answer, "ingest");
    if (!count.ok()) co_return fail(Error(kIngestFailed, std::move(count).error()));
    co_return UpdateCount{*count};
  }

  // The data failed after the call started: the server sees it cancelled,
  // rather than an upload that merely ended early.
  void cancel() {
    // With no message sent yet there is no call, and the server hears nothing of the bad data.
    if (call_) call_->cancel();
  }

 private:
  // Borrowed: the client must outlive the upload, and its current call supplies the cancellation
  // for each wait.
  Client& client_;
  std::string descriptor_;
  bool copy_bodies_;
  // Empty until the first send(); being empty is also what marks a message as the first.
  std::optional<flight::PutCall> call_;
};

// Collects all messages of a stream held in one chunk. The first bad message ends it with that
// error, and the messages gathered so far are dropped.
Result<std::vector<arrow::UploadMessage>, ArrowError> stream_messages(const SharedChunk& bytes) {
  arrow::UploadStream stream;
  stream.append(bytes);
  std::vector<arrow::UploadMessage> messages;
  for (;;) {
    ORVANE_TRY(auto message, stream.next());
    if (!message) break;
    messages.push_back(std::move(*message));
  }
  // next() also comes back empty when bytes are merely short, so only this check tells a complete
  // stream from a truncated one.
  ORVANE_CHECK(stream.finish());
  return messages;
}

// The whole Buffer is checked first: bad bytes send nothing.
runtime::Task<Outcome<UpdateCount>> ingest_bytes(Client& client, std::string command, SharedChunk bytes) {
  co_await ToPool{};
  auto messages = arrow::starts_as_ipc_file(bytes.bytes()) ? arrow::ipc_file_messages(bytes) : stream_messages(bytes);
  if (!messages.ok()) co_return fail(Error(kReadFailed, std::move(messages).error()));
  Upload upload(client, command);
  for (auto& message : *messages) {
    ORVANE_CO_TRY(const bool taken, co_await upload.send(message));
    // False means the call has ended, not that the data is bad: the remaining messages are skipped
    // and finish() reports the reason.
    if (!taken) break;
    message = {};  // its part of the Buffer is gRPC's business now
  }
  co_return co_await upload.finish();
}

// The bytes of a piece, copied: JavaScript may reuse its buffer once the
// push is done.
SharedChunk own_copy(std::span<const uint8_t> bytes) {
  auto block = std::make_shared_for_overwrite<uint8_t[]>(bytes.size());
  std::memcpy(block.get(), bytes.data(), bytes.size());
  // Taken before block is moved into the chunk, which then keeps the memory alive for every slice
  // made from it.
  const uint8_t* data = block.get();
  return SharedChunk{data, bytes.size(), std::move(block)};
}

runtime::Task<Outcome<UpdateCount>> ingest_pieces(Client& client, std::string command,
                                                  std::shared_ptr<IngestFeedState> feed) {
  co_await ToPool{};
  Upload upload(client, command);
  arrow::UploadStream stream;
  // Cancels the upload before the error is returned, so each data failure below must go through
  // it. The lambda refers to upload and must not outlive this frame.
  const auto refuse = [&upload](ArrowError cause) {
    upload.cancel();
    return Error(kReadFailed, std::move(cause));
  };
  for (bool more = true; more;) {
    auto taken = co_await feed->take(client.call().cancel());
    switch (taken.kind) {
      case IngestFeedState::Kind::cancelled:
        // Reports why the call was given up, rather than blaming the data.
        co_return fail(client.call().ended());
      case IngestFeedState::Kind::abandoned:
        co_return fail(refuse(ArrowError::invalid_argument("the iterable of the data was dropped before it ended")));
      case IngestFeedState::Kind::failed:
        co_return fail(refuse(ArrowError::invalid_argument("the iterable of the data failed")));
      case IngestFeedState::Kind::end:
        // Lets end() resolve now, before the last check and the server's answer: its success says
        // nothing about the ingest's.
        feed->done();
        more = false;
        break;
      case IngestFeedState::Kind::piece: {
        if (taken.piece.not_bytes) {
          co_return fail(refuse(ArrowError::invalid_argument("piece " + std::to_string(taken.index) +
                                                             " of the iterable is " + *taken.piece.not_bytes +
                                                             ", not a Buffer or Uint8Array")));
        }
        // An empty piece adds nothing but still has its number: after one empty piece, a wrong
        // value is reported as "piece 2". The copy must come before done(), which lets the push
        // resolve and frees JavaScript to rewrite the memory.
        if (!taken.piece.bytes.empty()) stream.append(own_copy(taken.piece.bytes));
        feed->done();
        // One piece may complete no message, one or several. With a 100-byte message arriving as
        // two pieces of 60, the first pass finds none; the second yields the message and keeps 20
        // bytes for the next.
        for (;;) {
          auto message = stream.next();
          if (!message.ok()) co_return fail(refuse(std::move(message).error()));
          if (!*message) break;
          ORVANE_CO_TRY(const bool sent, co_await upload.send(**message));
          // The server ended the call early: its answer says why.
          if (!sent) co_return co_await upload.finish();
        }
        // Leaves only the switch; the outer loop goes on to take the next offer.
        break;
      }
    }
  }
  // The iterable ended normally, but its bytes may stop inside a message; that counts as bad data
  // and cancels the upload.
  if (auto complete = stream.finish(); !complete.ok()) co_return fail(refuse(std::move(complete).error()));
  co_return co_await upload.finish();
}

// The feed wins if both are set, and without a feed bytes must be present. Not a coroutine itself:
// the arguments move straight into the frame of the chosen routine.
runtime::Task<Outcome<UpdateCount>> run_ingest(Client& client, std::string command, IngestData data) {
  if (data.feed) return ingest_pieces(client, std::move(command), std::move(data.feed));
  return ingest_bytes(client, std::move(command), std::move(*data.bytes));
}

// Ends the feed however the call ends, even one that never had its turn:
// a push still waiting then fails rather than waiting for ever.
runtime::Task<Outcome<UpdateCount>> closing_feed(runtime::Task<Outcome<UpdateCount>> call,
                                                 std::shared_ptr<IngestFeedState> feed) {
  auto outcome = co_await std::move(call);
  // Pushes that come after a success still need an error to fail with; after a failure they get a
  // copy of the ingest's own, as the outcome itself is still to be returned.
  if (feed) feed->close(outcome.ok() ? Error("the ingest has ended") : outcome.error());
  co_return outcome;
}

}  // namespace

// Absent schema, catalog and transaction stay unset in the message, while mode and temporary are
// always written, as create and false by default. options.transaction is not read here: the caller
// passes the id it wants.
std::string ingest_command(const std::string& table, const IngestOptions& options,
                           const std::optional<std::string>& transaction_id) {
  sqlpb::CommandStatementIngest command;
  set_mode(*command.mutable_table_definition_options(), options.mode.value_or(IngestMode::create));
  command.set_table(table);
  if (options.db_schema) command.set_schema(*options.db_schema);
  if (options.catalog) command.set_catalog(*options.catalog);
  command.set_temporary(options.temporary.value_or(false));
  if (transaction_id) command.set_transaction_id(*transaction_id);
  if (options.options) {
    // A repeated key keeps its last value: ("a", "1") then ("a", "2") sends a = "2".
    for (const auto& [key, value] : *options.options) (*command.mutable_options())[key] = value;
  }
  return flight::pack_any(command);
}

runtime::Task<Outcome<UpdateCount>> ingest(Client& client, std::string table, IngestData data,
                                           std::optional<IngestOptions> options) {
  // A local that the returned task does not refer to: the command is packed into a string before
  // the routine is made.
  const IngestOptions given = options.value_or(IngestOptions{});
  return run_ingest(client, ingest_command(table, given, given.transaction), std::move(data));
}

runtime::Task<Outcome<UpdateCount>> transaction_ingest(Transaction& transaction, std::string table, IngestData data,
                                                       std::optional<TransactionIngestOptions> options) {
  const IngestOptions given = options ? options->options : IngestOptions{};
  // The id comes from the transaction, so one set in the options has no effect.
  return run_ingest(transaction.client(), ingest_command(table, given, transaction.id()), std::move(data));
}

}  // namespace orvane::client

namespace orvane::client {

runtime::Task<Outcome<UpdateCount>> ingest_call(ClientPtr client, Call call, std::string table, IngestData data,
                                                std::optional<IngestOptions> options) {
  // Copied before data is moved into in_turn; closing_feed needs its own hold on the feed to close
  // it after the operation's arguments are gone.
  auto feed = data.feed;
  // in_turn runs as an argument, so the place in line is taken during this very call. Wrapping
  // from outside is what lets a refused call close its feed too.
  return closing_feed(in_turn(std::move(client), std::move(call), &ingest, std::move(table), std::move(data),
                              std::move(options)),
                      std::move(feed));
}

runtime::Task<Outcome<UpdateCount>> transaction_ingest_call(TransactionPtr transaction, Call call, std::string table,
                                                            IngestData data,
                                                            std::optional<TransactionIngestOptions> options) {
  // The same copy before the move as in ingest_call; here the line and the refusal are the
  // transaction's.
  auto feed = data.feed;
  return closing_feed(in_turn(std::move(transaction), std::move(call), &transaction_ingest, std::move(table),
                              std::move(data), std::move(options)),
                      std::move(feed));
}

}  // namespace orvane::client
