// The operations of a client, one per method of the JavaScript `Orvane`.
//
// Each runs in a turn of the client's lock (the bindings call them through
// in_turn), from its first request until its result is encoded or, for the
// cursors, until their streams are open. Each yields the value its Promise
// resolves with, or the Error it rejects with.
#pragma once

#include <string>

#include "client/client.h"
#include "client/cursor.h"
#include "client/fetch.h"
#include "client/prepared_statement.h"
#include "client/requests.h"
#include "client/session.h"

namespace orvane::client {

// Statements: "failed to execute query" for the FlightInfo; then the
// retrieval's errors.
runtime::Task<Bytes> query(Client& client, std::string sql);
runtime::Task<Cursor> feed_query(Client& client, std::string sql);

// Prepared statements (prepare, preparedQuery, preparedFeedQuery) are
// declared in prepared_statement.h.

// Catalog metadata, each failing with "failed to execute get <what>" when
// the FlightInfo cannot be had.
runtime::Task<Bytes> get_catalogs(Client& client);
runtime::Task<Bytes> get_db_schemas(Client& client, GetDbSchemasOptions options);
runtime::Task<Bytes> get_tables(Client& client, GetTablesOptions options);
runtime::Task<Bytes> get_table_types(Client& client);
runtime::Task<Bytes> get_sql_info(Client& client, SqlInfoIds ids);
runtime::Task<Bytes> get_primary_keys(Client& client, TableRef table);
runtime::Task<Bytes> get_exported_keys(Client& client, TableRef table);
runtime::Task<Bytes> get_imported_keys(Client& client, TableRef table);
runtime::Task<Bytes> get_cross_reference(Client& client, CrossReferenceOptions options);
runtime::Task<Bytes> get_xdbc_type_info(Client& client, std::optional<XdbcTypeInfoOptions> options);

// Session options (the Flight actions SetSessionOptions, GetSessionOptions
// and CloseSession), failing with "failed to set session options", "failed
// to get session options" and "failed to close session". Servers find the
// session by a cookie, so these need a client that keeps cookies.
runtime::Task<Outcome<SessionOptionErrors>> set_session_options(Client& client, SessionOptions options);
runtime::Task<Outcome<SessionOptions>> get_session_options(Client& client);
runtime::Task<Outcome<SessionClosing>> close_session(Client& client);

}  // namespace orvane::client
