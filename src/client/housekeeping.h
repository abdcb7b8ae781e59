// Requests that tidy up on the server after a call and that the call does
// not wait for: closing a statement once its result is in, cancelling the
// query of a call that was given up, rolling back a transaction left open.
// Each runs as a routine of its own beside the client's next calls, holds
// the connection until it is done, and never fails anything: a failure is
// logged.
#pragma once

#include <string>

#include "flight/connection.h"
#include "flight/protocol.h"

namespace orvane::client {

// ClosePreparedStatement for `handle`; a failure is logged at WARN.
void close_statement_later(flight::ConnectionPtr connection, std::string handle);

// EndTransaction(ROLLBACK) for the transaction `id`; a failure is logged at
// WARN.
void end_transaction_later(flight::ConnectionPtr connection, std::string id);

// CancelFlightInfo for `info`; the server's answer is logged at DEBUG.
void cancel_flight_info_later(flight::ConnectionPtr connection, flight::pb::FlightInfo info);

}  // namespace orvane::client
