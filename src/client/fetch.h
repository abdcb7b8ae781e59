// The steps that every operation of a client is made of: asking for a
// FlightInfo, then fetching what it points to, either whole into one IPC
// file or as a cursor over its open streams. Use them in a turn of the
// client's lock.
#pragma once

#include <optional>
#include <string>

#include "client/client.h"
#include "client/cursor.h"
#include "error/arrow_error.h"
#include "flight/protocol.h"

namespace orvane::client {

using Bytes = Outcome<OwnedBytes>;
using Cursor = Outcome<FeedQueryPtr>;

// GetFlightInfo for a command packed in an Any (flight::pack_any). Fails
// with the ParseError of the request metadata, or an IpcError carrying the
// rendered status of the server or transport.
runtime::Task<Result<flight::pb::FlightInfo, ArrowError>> flight_info(Client& client, std::string command);

// flight_info for CommandStatementQuery with `sql` unchanged; errors become
// "failed to execute query".
runtime::Task<Outcome<flight::pb::FlightInfo>> statement_flight_info(Client& client, std::string sql);
// The same inside the transaction of that id (transaction_id set).
runtime::Task<Outcome<flight::pb::FlightInfo>> statement_flight_info(Client& client, std::string sql,
                                                                     std::optional<std::string> transaction_id);

// Every endpoint's batches, encoded into one IPC file while they arrive.
runtime::Task<Bytes> fetch_all(Client& client, flight::pb::FlightInfo info);

// A cursor over every endpoint's stream, each opened but not yet read.
runtime::Task<Cursor> open_cursor(Client& client, flight::pb::FlightInfo info);

// flight_info for `command`, then fetch_all; a failure to get the FlightInfo
// becomes the cause of `failure` ("failed to execute get catalogs").
runtime::Task<Bytes> fetch_command(Client& client, std::string command, const char* failure);

}  // namespace orvane::client
