// Binding of a prepared statement's text parameters to the types the server
// declares in its parameter schema.
#pragma once

#include <optional>
#include <string_view>

#include "arrow/local_array.h"
#include "arrow/schema.h"
#include "error/arrow_error.h"
#include "error/error.h"
#include "client/requests.h"

namespace orvane::client {

// One row, one column per parameter in list order (a name given twice gives
// two columns), each typed by the field the parameter binds to: text values
// cast from UTF-8 (a text that does not parse binds null), values of binary
// fields multibase-decoded and bound as Binary. Fields nobody named are left
// out; the server decides what that means.
//
// Which field a parameter binds to follows the schema's names:
// - unique names: the field of exactly that name;
// - some name empty or repeated (JDBC-backed servers name every parameter
//   ""): the i-th parameter binds to the i-th field, whatever its name; a
//   parameter beyond the last field fails;
// - no fields at all (servers that cannot tell): every value is sent as it
//   is, a nullable Utf8 column named as given.
//
// Logs one "parameter" event per parameter, before its value is converted,
// with the type of the field it binds to (Utf8 without fields). An empty
// list yields nothing to send when the schema has no fields, and fails with
// "failed to build record batch" when it has some.
Outcome<std::optional<arrow::LocalBatch>> construct_record_batch_from_params(const ParameterList& params,
                                                                             const arrow::Schema& parameter_schema);

// The SchemaError for a name `schema` has no field of: the name as given,
// then every field name as a quoted list.
ArrowError unknown_field_error(std::string_view name, const arrow::Schema& schema);

// Whether every field has a name of its own: not empty, not repeated.
bool has_unique_names(const arrow::Schema& schema);

}  // namespace orvane::client
