'use strict';

// What the server answers when a test scripts nothing: a small result for
// every query, a working prepared statement round trip, updates that count
// the uploaded rows, transactions, standard-shaped catalog metadata and
// SqlInfo, and a handshake that hands out a bearer token.

const arrow = require('apache-arrow');
const grpc = require('@grpc/grpc-js');
const { resolveEntry } = require('./answers');
const builders = require('./builders');
const { schemaBytes } = require('./arrow_ipc');
const { catalogAnswers, catalogData } = require('./catalog_answers');

const utf8 = (values) => arrow.vectorFromArray(values, new arrow.Utf8());

function defaultData() {
  return {
    table: new arrow.Table({
      id: arrow.vectorFromArray([1n, 2n, 3n], new arrow.Int64()),
      name: utf8(['one', 'two', 'three']),
    }),
    parameterSchema: new arrow.Schema([
      new arrow.Field('id', new arrow.Int64(), true),
      new arrow.Field('name', new arrow.Utf8(), true),
    ]),
    catalogs: ['main', 'archive'],
    dbSchemas: [['main', 'public'], ['main', 'sales'], ['archive', 'public']],
    tables: [
      { catalog: 'main', dbSchema: 'public', name: 'users', type: 'TABLE' },
      { catalog: 'main', dbSchema: 'public', name: 'active_users', type: 'VIEW' },
      { catalog: 'main', dbSchema: 'sales', name: 'orders', type: 'TABLE' },
      { catalog: 'archive', dbSchema: 'public', name: 'users', type: 'TABLE' },
    ],
    tableSchema: new arrow.Schema([new arrow.Field('id', new arrow.Int64(), false)]),
    ...catalogData(),
    handshakeToken: 'handshake-token',
  };
}

function status(code, details) {
  return { status: { code, details } };
}

// SQL LIKE: "%" any run of characters, "_" one character.
function like(pattern, text) {
  const source = pattern.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/%/g, '.*').replace(/_/g, '.');
  return new RegExp(`^${source}$`, 's').test(text);
}

function keep(value, filter, match = (f, v) => f === v) {
  return filter === undefined || match(filter, value);
}

// A one-batch table with exactly these fields. apache-arrow's Table
// constructor from columns loses non-nullable fields when there are no rows.
// Without rows there is no batch at all: real servers then send the schema
// alone, not a batch of zero rows.
function tableOf(fields, columns) {
  const schema = new arrow.Schema(fields);
  if (columns[0].length === 0) return new arrow.Table(schema);
  const data = arrow.makeData({
    type: new arrow.Struct(schema.fields),
    length: columns[0].length,
    nullCount: 0,
    children: columns.map((column) => column.data[0]),
  });
  return new arrow.Table([new arrow.RecordBatch(schema, data)]);
}

function catalogsTable(data) {
  return tableOf([new arrow.Field('catalog_name', new arrow.Utf8(), false)], [utf8(data.catalogs)]);
}

// Each table type once, in the order of first appearance.
function tableTypesTable(data) {
  const types = [...new Set(data.tables.map((t) => t.type))];
  return tableOf([new arrow.Field('table_type', new arrow.Utf8(), false)], [utf8(types)]);
}

function dbSchemasTable(data, command) {
  const rows = data.dbSchemas.filter(([catalog, dbSchema]) => keep(catalog, command.catalog)
    && keep(dbSchema, command.db_schema_filter_pattern, like));
  return tableOf([
    new arrow.Field('catalog_name', new arrow.Utf8(), true),
    new arrow.Field('db_schema_name', new arrow.Utf8(), false),
  ], [utf8(rows.map((r) => r[0])), utf8(rows.map((r) => r[1]))]);
}

function tablesTable(data, command) {
  const types = command.table_types || [];
  const rows = data.tables.filter((t) => keep(t.catalog, command.catalog)
    && keep(t.dbSchema, command.db_schema_filter_pattern, like)
    && keep(t.name, command.table_name_filter_pattern, like)
    && (types.length === 0 || types.includes(t.type)));
  const fields = [
    new arrow.Field('catalog_name', new arrow.Utf8(), true),
    new arrow.Field('db_schema_name', new arrow.Utf8(), true),
    new arrow.Field('table_name', new arrow.Utf8(), false),
    new arrow.Field('table_type', new arrow.Utf8(), false),
  ];
  const columns = [
    utf8(rows.map((r) => r.catalog)),
    utf8(rows.map((r) => r.dbSchema)),
    utf8(rows.map((r) => r.name)),
    utf8(rows.map((r) => r.type)),
  ];
  if (command.include_schema) {
    fields.push(new arrow.Field('table_schema', new arrow.Binary(), false));
    columns.push(arrow.vectorFromArray(rows.map(() => schemaBytes(data.tableSchema)), new arrow.Binary()));
  }
  return tableOf(fields, columns);
}

// Sessions as servers commonly keep them: a cookie names the session.
const SESSION_COOKIE = 'arrow_flight_session_id';

function sessionIdOf(record) {
  for (const piece of String(record.metadata.cookie || '').split(';')) {
    const [name, ...value] = piece.trim().split('=');
    if (name === SESSION_COOKIE) return value.join('=');
  }
  return null;
}

function handleText(bytes) {
  return Buffer.from(bytes || []).toString('latin1');
}

// `ctx` gives access to the live script (so dispatchers pick up entries a
// test replaces later), the defaults, the ticket book and the prepared
// statements the server knows.
function defaultScript(ctx) {
  const sub = (name) => (record, call) => resolveEntry(ctx.script[name], name, record, call);
  const info = (content) => ctx.flightInfoFor(content);
  const preparedStatement = (record) => {
    const message = record.command && record.command.message;
    return message ? ctx.preparedStatements.get(handleText(message.prepared_statement_handle)) : undefined;
  };

  const byCommand = {
    CommandStatementQuery: sub('query'),
    CommandPreparedStatementQuery: sub('preparedQuery'),
    CommandGetCatalogs: sub('getCatalogs'),
    CommandGetDbSchemas: sub('getDbSchemas'),
    CommandGetTables: sub('getTables'),
    CommandGetTableTypes: sub('getTableTypes'),
    CommandGetSqlInfo: sub('getSqlInfo'),
    CommandGetPrimaryKeys: sub('getPrimaryKeys'),
    CommandGetExportedKeys: sub('getExportedKeys'),
    CommandGetImportedKeys: sub('getImportedKeys'),
    CommandGetCrossReference: sub('getCrossReference'),
    CommandGetXdbcTypeInfo: sub('getXdbcTypeInfo'),
  };
  const byAction = {
    CreatePreparedStatement: sub('createPreparedStatement'),
    ClosePreparedStatement: sub('closePreparedStatement'),
    BeginTransaction: sub('beginTransaction'),
    EndTransaction: sub('endTransaction'),
  };
  // Flight's own actions, whose body is their request as it is.
  const byFlightAction = {
    SetSessionOptions: sub('setSessionOptions'),
    GetSessionOptions: sub('getSessionOptions'),
    CloseSession: sub('closeSession'),
    CancelFlightInfo: sub('cancelFlightInfo'),
  };
  // The session the call's cookie names, or null.
  const sessionOf = (record) => {
    const id = sessionIdOf(record);
    return id !== null && ctx.sessions.has(id) ? { id, options: ctx.sessions.get(id) } : null;
  };
  const noSession = () => status(grpc.status.NOT_FOUND, `no session: the call carries no valid ${SESSION_COOKIE} cookie`);

  return {
    getFlightInfo: (record, call) => {
      const command = record.command;
      if (!command) return status(grpc.status.INVALID_ARGUMENT, 'descriptor carries no command');
      if (command.error) return status(grpc.status.INVALID_ARGUMENT, command.error);
      const answer = byCommand[command.type];
      if (!answer) return status(grpc.status.UNIMPLEMENTED, `unsupported command ${command.typeUrl}`);
      return answer(record, call);
    },
    query: () => info(ctx.defaults.table),
    preparedQuery: (record) => {
      const statement = preparedStatement(record);
      if (!statement) return status(grpc.status.NOT_FOUND, 'unknown prepared statement handle');
      statement.executions += 1;
      return info(ctx.defaults.table);
    },
    getCatalogs: () => info(catalogsTable(ctx.defaults)),
    getDbSchemas: (record) => info(dbSchemasTable(ctx.defaults, record.command.message)),
    getTables: (record) => info(tablesTable(ctx.defaults, record.command.message)),
    getTableTypes: () => info(tableTypesTable(ctx.defaults)),
    ...catalogAnswers(ctx),
    getSchema: status(grpc.status.UNIMPLEMENTED, 'GetSchema is not scripted'),
    pollFlightInfo: status(grpc.status.UNIMPLEMENTED, 'PollFlightInfo is not scripted'),
    listFlights: [],

    doGet: (record) => {
      const answer = ctx.tickets.lookup(record.ticketText);
      if (answer === undefined) return status(grpc.status.NOT_FOUND, `unknown ticket ${JSON.stringify(record.ticketText)}`);
      return answer;
    },

    doAction: (record, call) => {
      if (record.actionRequest) return byFlightAction[record.action.type](record, call);
      const answer = byAction[record.action.type];
      if (!answer) return status(grpc.status.INVALID_ARGUMENT, `unknown action type ${JSON.stringify(record.action.type)}`);
      if (!record.command || record.command.error) {
        return status(grpc.status.INVALID_ARGUMENT, record.command ? record.command.error : 'action has no body');
      }
      return answer(record, call);
    },
    createPreparedStatement: (record) => {
      ctx.preparedStatements.created += 1;
      const handle = `prepared-${ctx.preparedStatements.created}`;
      ctx.preparedStatements.set(handle, {
        query: record.command.message.query, parameters: null, bindings: 0, executions: 0,
      });
      return [builders.preparedStatementResult({
        handle,
        datasetSchema: ctx.defaults.table.schema,
        parameterSchema: ctx.defaults.parameterSchema,
      })];
    },
    closePreparedStatement: (record) => {
      ctx.preparedStatements.delete(handleText(record.command.message.prepared_statement_handle));
      return [];
    },
    beginTransaction: () => {
      ctx.transactions.begun += 1;
      const id = `transaction-${ctx.transactions.begun}`;
      ctx.transactions.set(id, { state: 'open' });
      return [builders.actionResult('ActionBeginTransactionResult', { transaction_id: id })];
    },
    endTransaction: (record) => {
      const { transaction_id: id, action } = record.command.message;
      const transaction = ctx.transactions.get(handleText(id));
      if (!transaction || transaction.state !== 'open') {
        return status(grpc.status.NOT_FOUND, `no open transaction ${JSON.stringify(handleText(id))}`);
      }
      const states = { END_TRANSACTION_COMMIT: 'committed', END_TRANSACTION_ROLLBACK: 'rolled back' };
      if (!states[action]) return status(grpc.status.INVALID_ARGUMENT, `cannot end a transaction with ${action}`);
      transaction.state = states[action];
      return [];
    },
    cancelFlightInfo: () => [builders.cancelFlightInfoResult('CANCEL_STATUS_CANCELLED')],
    // A session starts with the first SetSessionOptions without a session
    // cookie: its answer's headers set the cookie. An option whose value has
    // no field set is removed.
    setSessionOptions: (record) => {
      let session = sessionOf(record);
      const headers = {};
      if (!session) {
        ctx.sessions.created += 1;
        session = { id: `session-${ctx.sessions.created}`, options: new Map() };
        ctx.sessions.set(session.id, session.options);
        headers['set-cookie'] = `${SESSION_COOKIE}=${session.id}`;
      }
      for (const [name, value] of Object.entries(record.actionRequest.session_options)) {
        if (Object.keys(value).length === 0) session.options.delete(name);
        else session.options.set(name, value);
      }
      return { headers, steps: [builders.flightActionResult('SetSessionOptionsResult', { errors: {} })] };
    },
    getSessionOptions: (record) => {
      const session = sessionOf(record);
      if (!session) return noSession();
      return [builders.flightActionResult('GetSessionOptionsResult', {
        session_options: Object.fromEntries(session.options),
      })];
    },
    // The cookie is deleted in the trailers, once the call is done.
    closeSession: (record) => {
      const session = sessionOf(record);
      if (!session) return noSession();
      ctx.sessions.delete(session.id);
      return {
        steps: [builders.flightActionResult('CloseSessionResult', { status: 'CLOSED' })],
        trailers: { 'set-cookie': `${SESSION_COOKIE}=${session.id}; Max-Age=0` },
      };
    },
    listActions: [
      { type: 'CreatePreparedStatement', description: 'create a prepared statement' },
      { type: 'ClosePreparedStatement', description: 'close a prepared statement' },
      { type: 'BeginTransaction', description: 'begin a transaction' },
      { type: 'EndTransaction', description: 'commit or roll back a transaction' },
      { type: 'CancelFlightInfo', description: 'cancel the query of a FlightInfo' },
    ],

    doPut: (record) => {
      if (record.tableError) return status(grpc.status.INVALID_ARGUMENT, `cannot decode uploaded data: ${record.tableError}`);
      const command = record.command;
      if (!command || command.error) {
        return status(grpc.status.INVALID_ARGUMENT, command ? command.error : 'DoPut carries no command');
      }
      const rows = record.table ? record.table.numRows : 0;
      switch (command.type) {
        case 'CommandPreparedStatementQuery': {
          const statement = preparedStatement(record);
          if (!statement) return status(grpc.status.NOT_FOUND, 'unknown prepared statement handle');
          statement.parameters = record.table;
          statement.bindings += 1;
          return [builders.barePreparedStatementPutResult(command.message.prepared_statement_handle)];
        }
        case 'CommandStatementUpdate':
        case 'CommandPreparedStatementUpdate':
          return [builders.bareUpdatePutResult(rows)];
        default:
          return status(grpc.status.UNIMPLEMENTED, `unsupported DoPut command ${command.typeUrl}`);
      }
    },
    doExchange: status(grpc.status.UNIMPLEMENTED, 'DoExchange is not scripted'),

    handshake: () => ({
      headers: { authorization: `Bearer ${ctx.defaults.handshakeToken}` },
      steps: [{ protocol_version: 0, payload: Buffer.alloc(0) }],
    }),
  };
}

module.exports = { defaultData, defaultScript, like, SESSION_COOKIE };
