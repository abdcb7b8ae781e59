// Updates: statements that change data or definitions and answer how many
// rows they affected. Flight SQL runs them with DoPut: the command in the
// descriptor, parameters (if any) as the uploaded batch, and the count in
// the DoPutUpdateResult of the first PutResult.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include <cstdint>
#include <optional>
#include <string>

#include "client/client.h"
#include "client/upload.h"
#include "common/result.h"
#include "error/arrow_error.h"
#include "error/error.h"

namespace orvane::client {

// What executeUpdate resolves with: the affected rows, -1 when the server
// does not know.
using UpdateCount = int64_t;

// The count in the first PutResult of an update's answer. The server may
// send the DoPutUpdateResult bare (as most do) or packed in an Any. No
// PutResult, one that does not decode, app_metadata that is not a
// DoPutUpdateResult, and a count below -1 or beyond 2^53 (where a
// JavaScript number would not hold it exactly) fail with an IpcError.
Result<int64_t, ArrowError> read_update_count(const std::optional<grpc::ByteBuffer>& answer);

// DoPut of an update command with `upload` and its count; in a turn of the
// client's lock.
runtime::Task<Result<int64_t, ArrowError>> put_update(Client& client, std::string command, const Upload& upload);

// client.executeUpdate(sql): CommandStatementUpdate, with the transaction's
// id inside a transaction. Errors: "failed to execute update".
runtime::Task<Outcome<UpdateCount>> statement_update(Client& client, std::string sql,
                                                     std::optional<std::string> transaction_id);
runtime::Task<Outcome<UpdateCount>> execute_update(Client& client, std::string sql);

}  // namespace orvane::client
