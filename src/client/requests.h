// Arguments of the client object's operations, converted from JavaScript.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arrow/cast/parameter_value.h"

namespace orvane::client {

// One prepared-statement parameter: the name of a field of the parameter
// schema and its value as text.
struct Parameter {
  std::string name;
  std::string value;
};
using ParameterList = std::vector<Parameter>;

// The typed parameters of a prepared statement's execution: one row, or
// several (parameterRows), of values by position or by name.
struct TypedParameters {
  bool named = false;
  // Named: the names, in the first row's key order.
  std::vector<std::string> names;
  // At least one row; every row has the same number of values (in the order
  // of `names` when named).
  std::vector<std::vector<ParameterValue>> rows{1};
  // Given as parameterRows: errors name the row.
  bool several = false;
  // Given as the bytes of an Arrow IPC stream: sent as they are, in place of
  // the rows.
  std::optional<std::vector<uint8_t>> arrow_stream;
  // Given as [name, text] pairs, the form preparedQuery takes: bound as
  // those are (construct_record_batch_from_params), in place of the rows.
  std::optional<ParameterList> text_pairs;
};

struct GetDbSchemasOptions {
  std::optional<std::string> catalog;
  std::optional<std::string> db_schema_filter_pattern;
};

struct GetTablesOptions {
  std::optional<std::string> catalog;
  std::optional<std::string> db_schema_filter_pattern;
  std::optional<std::string> table_name_filter_pattern;
  std::optional<std::vector<std::string>> table_types;
  std::optional<bool> include_schema;
};

// The table of getPrimaryKeys, getExportedKeys and getImportedKeys.
struct TableRef {
  std::optional<std::string> catalog;
  std::optional<std::string> db_schema;
  std::string table;
};

struct CrossReferenceOptions {
  std::optional<std::string> pk_catalog;
  std::optional<std::string> pk_db_schema;
  std::string pk_table;
  std::optional<std::string> fk_catalog;
  std::optional<std::string> fk_db_schema;
  std::string fk_table;
};

struct XdbcTypeInfoOptions {
  std::optional<int32_t> data_type;
};

// SqlInfo ids; none: everything the server knows.
using SqlInfoIds = std::optional<std::vector<uint32_t>>;

}  // namespace orvane::client
