'use strict';

// The default answers of the metadata commands beyond catalogs, schemas and
// tables: SqlInfo (a dense union per value, as Flight SQL defines it), the
// key commands, the cross reference and the type info, in their standard
// schemas, from `defaults.sqlInfo`, `defaults.keys` and `defaults.types`.

const A = require('apache-arrow');

const utf8 = (values) => A.vectorFromArray(values, new A.Utf8());
const field = (name, type, nullable = true) => new A.Field(name, type, nullable);

const SQL_INFO_CHILDREN = [
  field('string_value', new A.Utf8()),
  field('bool_value', new A.Bool()),
  field('bigint_value', new A.Int64()),
  field('int32_bitmask', new A.Int32()),
  field('string_list', new A.List(field('item', new A.Utf8()))),
  field('int32_to_int32_list_map', new A.Map_(field('entries', new A.Struct([
    field('key', new A.Int32(), false),
    field('value', new A.List(field('item', new A.Int32()))),
  ]), false))),
];
const SQL_INFO_VALUE = new A.DenseUnion([0, 1, 2, 3, 4, 5], SQL_INFO_CHILDREN);

// Which union member holds a JavaScript value: text, a boolean, a bigint,
// a number (an Int32 bitmask) or a list of text.
function memberOf(value) {
  if (typeof value === 'string') return 0;
  if (typeof value === 'boolean') return 1;
  if (typeof value === 'bigint') return 2;
  if (typeof value === 'number') return 3;
  if (Array.isArray(value)) return 4;
  throw new Error(`no SqlInfo member for ${String(value)}`);
}

function emptyMap(type) {
  const entries = type.children[0].type;
  return A.makeData({
    type, length: 0, nullCount: 0, valueOffsets: new Int32Array([0]),
    child: A.makeData({
      type: entries, length: 0, nullCount: 0,
      children: entries.children.map((f) => A.vectorFromArray([], f.type).data[0]),
    }),
  });
}

// `info` maps ids to values; `ids` (the command's) picks and orders them,
// all of them when empty.
function sqlInfoTable(info, ids) {
  const wanted = ids && ids.length > 0 ? ids.map(Number) : [...info.keys()];
  const rows = wanted.filter((id) => info.has(id)).map((id) => [id, info.get(id)]);
  const members = SQL_INFO_CHILDREN.map(() => []);
  const typeIds = new Int8Array(rows.length);
  const offsets = new Int32Array(rows.length);
  rows.forEach(([, value], i) => {
    const member = memberOf(value);
    typeIds[i] = member;
    offsets[i] = members[member].length;
    members[member].push(value);
  });
  const children = SQL_INFO_CHILDREN.map((f, i) => (i === 5 ? emptyMap(f.type) : A.vectorFromArray(members[i], f.type).data[0]));
  const value = A.makeData({ type: SQL_INFO_VALUE, length: rows.length, nullCount: 0, typeIds, valueOffsets: offsets, children });
  const schema = new A.Schema([field('info_name', new A.Uint32(), false), field('value', SQL_INFO_VALUE, false)]);
  if (rows.length === 0) return new A.Table(schema);
  const batch = new A.RecordBatch(schema, A.makeData({
    type: new A.Struct(schema.fields), length: rows.length, nullCount: 0,
    children: [A.vectorFromArray(rows.map(([id]) => id), new A.Uint32()).data[0], value],
  }));
  return new A.Table([batch]);
}

function tableOf(fields, columns) {
  const schema = new A.Schema(fields);
  if (columns[0].length === 0) return new A.Table(schema);
  return new A.Table([new A.RecordBatch(schema, A.makeData({
    type: new A.Struct(fields), length: columns[0].length, nullCount: 0, children: columns.map((c) => c.data[0]),
  }))]);
}

const matches = (filter, value) => filter === undefined || filter === value;

function primaryKeysTable(keys, command) {
  const rows = keys.filter((k) => matches(command.catalog, k.catalog) && matches(command.db_schema, k.dbSchema)
    && k.table === command.table);
  return tableOf([
    field('catalog_name', new A.Utf8()), field('db_schema_name', new A.Utf8()),
    field('table_name', new A.Utf8(), false), field('column_name', new A.Utf8(), false),
    field('key_name', new A.Utf8()), field('key_sequence', new A.Int32(), false),
  ], [
    utf8(rows.map((k) => k.catalog)), utf8(rows.map((k) => k.dbSchema)), utf8(rows.map((k) => k.table)),
    utf8(rows.map((k) => k.column)), utf8(rows.map((k) => k.name)),
    A.vectorFromArray(rows.map((k) => k.sequence), new A.Int32()),
  ]);
}

// `references` rows: { pk: {catalog, dbSchema, table, column}, fk: {...}, sequence }.
function keyReferencesTable(references) {
  const side = (key, part) => utf8(references.map((r) => r[key][part]));
  return tableOf([
    field('pk_catalog_name', new A.Utf8()), field('pk_db_schema_name', new A.Utf8()),
    field('pk_table_name', new A.Utf8(), false), field('pk_column_name', new A.Utf8(), false),
    field('fk_catalog_name', new A.Utf8()), field('fk_db_schema_name', new A.Utf8()),
    field('fk_table_name', new A.Utf8(), false), field('fk_column_name', new A.Utf8(), false),
    field('key_sequence', new A.Int32(), false), field('fk_key_name', new A.Utf8()), field('pk_key_name', new A.Utf8()),
    field('update_rule', new A.Uint8(), false), field('delete_rule', new A.Uint8(), false),
  ], [
    side('pk', 'catalog'), side('pk', 'dbSchema'), side('pk', 'table'), side('pk', 'column'),
    side('fk', 'catalog'), side('fk', 'dbSchema'), side('fk', 'table'), side('fk', 'column'),
    A.vectorFromArray(references.map((r) => r.sequence), new A.Int32()),
    utf8(references.map(() => null)), utf8(references.map(() => null)),
    A.vectorFromArray(references.map(() => 3), new A.Uint8()), A.vectorFromArray(references.map(() => 3), new A.Uint8()),
  ]);
}

const inTable = (ref, command, prefix = '') => matches(command[`${prefix}catalog`], ref.catalog)
  && matches(command[`${prefix}db_schema`], ref.dbSchema) && ref.table === command[`${prefix}table`];

function typeInfoTable(types, command) {
  const rows = types.filter((t) => command.data_type === undefined || t.dataType === command.data_type);
  return tableOf([field('type_name', new A.Utf8(), false), field('data_type', new A.Int32(), false)],
    [utf8(rows.map((t) => t.name)), A.vectorFromArray(rows.map((t) => t.dataType), new A.Int32())]);
}

function catalogAnswers(ctx) {
  const info = (content) => ctx.flightInfoFor(content);
  const data = () => ctx.defaults;
  return {
    getSqlInfo: (record) => info(sqlInfoTable(data().sqlInfo, record.command.message.info)),
    getPrimaryKeys: (record) => info(primaryKeysTable(data().primaryKeys, record.command.message)),
    getExportedKeys: (record) => info(keyReferencesTable(
      data().foreignKeys.filter((r) => inTable(r.pk, record.command.message)))),
    getImportedKeys: (record) => info(keyReferencesTable(
      data().foreignKeys.filter((r) => inTable(r.fk, record.command.message)))),
    getCrossReference: (record) => info(keyReferencesTable(data().foreignKeys.filter(
      (r) => inTable(r.pk, record.command.message, 'pk_') && inTable(r.fk, record.command.message, 'fk_')))),
    getXdbcTypeInfo: (record) => info(typeInfoTable(data().types, record.command.message)),
  };
}

// The data the answers above are made from.
function catalogData() {
  return {
    // SqlInfo ids as Flight SQL numbers them: server name, version, Arrow
    // version, read only, SQL support, transactions (an Int32: 0 none, 1
    // the transaction actions, which this server implements).
    sqlInfo: new Map([[0, 'orvane test server'], [1, '1.0'], [2, '21.2.0'], [3, false], [4, true], [8, 1]]),
    primaryKeys: [
      { catalog: 'main', dbSchema: 'public', table: 'users', column: 'id', name: 'users_pk', sequence: 1 },
      { catalog: 'main', dbSchema: 'sales', table: 'orders', column: 'id', name: 'orders_pk', sequence: 1 },
    ],
    foreignKeys: [{
      pk: { catalog: 'main', dbSchema: 'public', table: 'users', column: 'id' },
      fk: { catalog: 'main', dbSchema: 'sales', table: 'orders', column: 'user_id' },
      sequence: 1,
    }],
    types: [{ name: 'INTEGER', dataType: 4 }, { name: 'VARCHAR', dataType: 12 }, { name: 'BIGINT', dataType: -5 }],
  };
}

module.exports = { catalogAnswers, catalogData, sqlInfoTable };
