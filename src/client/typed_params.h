// Binding of a prepared statement's typed parameters (values by position or
// by name, one row or several) to one record batch.
#pragma once

#include <optional>

#include "arrow/local_array.h"
#include "arrow/schema.h"
#include "client/requests.h"
#include "client/upload.h"
#include "error/error.h"

namespace orvane::client {

// When the server declares parameters, every value is cast to its
// parameter's type (cast_value_to_column): by position, a row has exactly
// one value per parameter, in order; by name (which needs parameters with
// unique names), every parameter has a value and every name is a
// parameter's, and the columns follow the declared order. Each column takes
// its parameter's name, and its nullability, or nullable when a value is
// null.
//
// When the server declares none, each column's type comes from its values
// (infer_value_type, the common type of all rows), every column is
// nullable, and columns are named as given, or "1", "2", ... by position.
//
// Yields nothing to send for a single row without values on a statement
// without parameters. Errors: "failed to bind parameters" (the shape of a
// row against the declared parameters), "failed to find field name in
// parameter schemas" (a name the server did not declare), "failed to bind
// parameter <name or position>[ of row <n>]" (a value and its type).
Outcome<std::optional<arrow::LocalBatch>> bind_typed_parameters(const TypedParameters& params,
                                                                const arrow::Schema& parameter_schema);

// What a DoPut sends for `params`: the bound batch, the batch of the text
// pairs bound as preparedQuery binds them, or the messages of the Arrow IPC
// stream the caller gave, as they are ("failed to read parameter stream"
// when it is broken). Nothing to send as above.
Outcome<std::optional<Upload>> typed_upload(const TypedParameters& params, const arrow::Schema& parameter_schema);

}  // namespace orvane::client
