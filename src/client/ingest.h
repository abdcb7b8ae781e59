// Bulk ingest: client.ingest(table, data, options) and transaction.ingest.
//
// One DoPut with CommandStatementIngest: the first FlightData carries the
// descriptor and the Schema message, the others the dictionary and record
// batches of the data as they are; the answer is a DoPutUpdateResult with
// the rows ingested (read as updates read theirs).
//
// The data is either one Buffer, an Arrow IPC stream or file, read where it
// lies: every message is checked before the call starts, so bad bytes send
// nothing, and bodies go out as slices over the Buffer's memory. Or it is
// the pieces of Arrow IPC streams pushed through an IngestFeed: each
// message is checked and sent as soon as its last byte has come, so at most
// a piece and a message being completed are held at once. The call starts
// with the first whole message (bad first bytes send nothing); a failure
// later cancels the DoPut, which the server sees as a cancelled upload.
//
// Errors: "failed to read ingest data" (the data, or the iterable that
// failed), "failed to execute ingest" (the call and its answer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/ingest_feed.h"
#include "client/update.h"
#include "common/shared_bytes.h"
#include "error/error.h"
#include "runtime/task.h"

namespace orvane::client {

class Transaction;

// options.mode, and the TableDefinitionOptions it stands for (when the
// table does not exist / when it does): create (CREATE / FAIL), append
// (FAIL / APPEND), replace (CREATE / REPLACE), createOrAppend (CREATE /
// APPEND).
enum class IngestMode { create, append, replace, create_or_append };

struct IngestOptions {
  std::optional<IngestMode> mode;  // none: create
  std::optional<std::string> catalog;
  std::optional<std::string> db_schema;
  std::optional<bool> temporary;
  std::optional<std::string> transaction;  // the id's bytes
  std::optional<std::vector<std::pair<std::string, std::string>>> options;
};

// A transaction's ingest takes its id from the transaction.
struct TransactionIngestOptions {
  IngestOptions options;
};

struct IngestData {
  // A whole Arrow IPC stream or file: the bytes of a Buffer, owned for as
  // long as anything (gRPC included) reads them.
  std::optional<SharedChunk> bytes;
  // Or the pieces that index.js pushes.
  std::shared_ptr<IngestFeedState> feed;
};

// The CommandStatementIngest of these arguments, packed in an Any; the
// transaction's id when `transaction_id` is given.
std::string ingest_command(const std::string& table, const IngestOptions& options,
                           const std::optional<std::string>& transaction_id);

// The operations, in their object's turn.
runtime::Task<Outcome<UpdateCount>> ingest(Client& client, std::string table, IngestData data,
                                           std::optional<IngestOptions> options);
runtime::Task<Outcome<UpdateCount>> transaction_ingest(Transaction& transaction, std::string table, IngestData data,
                                                       std::optional<TransactionIngestOptions> options);

// The methods' entries: the operation in its object's turn (in_turn), and
// the feed ended however the call ends, even when it never had its turn.
runtime::Task<Outcome<UpdateCount>> ingest_call(std::shared_ptr<Client> client, Call call, std::string table,
                                                IngestData data, std::optional<IngestOptions> options);
runtime::Task<Outcome<UpdateCount>> transaction_ingest_call(std::shared_ptr<Transaction> transaction, Call call,
                                                            std::string table, IngestData data,
                                                            std::optional<TransactionIngestOptions> options);

}  // namespace orvane::client
