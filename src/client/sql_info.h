// Reading one value of the server's SqlInfo (CommandGetSqlInfo): what the
// server says it implements.
#pragma once

#include <cstdint>
#include <optional>

#include "arrow/record_batch.h"
#include "client/client.h"
#include "common/result.h"
#include "error/arrow_error.h"
#include "error/error.h"

namespace orvane::client {

// GetFlightInfo of CommandGetSqlInfo for `code` alone, every endpoint
// fetched, and the integer value of the first row for that code: an int32
// (int32_bitmask) or int64 (bigint_value) member of the value union. Nothing
// when no row has the code or its value is of another kind or null. Fails
// when the server refuses the command or its answer does not have the
// SqlInfo shape. In a turn of the client's lock.
runtime::Task<Result<std::optional<int64_t>, Error>> sql_info_integer(Client& client, uint32_t code);

// The same search in batches already fetched (each checked against its
// schema by the stream decoder, values not).
Result<std::optional<int64_t>, ArrowError> find_sql_info_integer(const std::vector<arrow::RecordBatch>& batches,
                                                                 uint32_t code);

}  // namespace orvane::client
