/// <reference types="node" />

/** One extra request header sent with every call of a client. */
export interface KeyValue {
  key: string;
  value: string;
}

/** PEM text: a string, or a Buffer of its bytes. */
export type Pem = string | Buffer;

/**
 * Where the Flight SQL server is, how to authenticate with it, and how to
 * speak TLS to it. The address is given either as `host`, `port` and `tls`
 * or as one `uri`, never both.
 */
export type ClientOptions = CommonClientOptions & (HostAddress | UriAddress) & ClientCertificate & LocationRules;

/** The options of either address form. */
export interface CommonClientOptions {
  /** Extra request headers; a later entry with an equal key wins. Required (may be empty). */
  headers: KeyValue[];
  /** User name for the Basic-credentials handshake; needs `password`. */
  username?: string;
  /** Password for the Basic-credentials handshake; needs `username`. */
  password?: string;
  /** Bearer token sent as "authorization: Bearer <token>" on every call. */
  token?: string;
  /**
   * TLS only: PEM certificates trusted instead of the process's roots
   * (GRPC_DEFAULT_SSL_ROOTS_FILE_PATH or the system's) for this client.
   */
  tlsRootCerts?: Pem;
  /** TLS only: the name the server's certificate must carry, also sent as SNI; the host otherwise. */
  tlsServerName?: string;
  /**
   * TLS only: accept any server certificate (logs one WARN line at set-up).
   * The server is then not authenticated; never the default. Not with `tlsRootCerts`.
   */
  tlsSkipVerify?: boolean;
  /**
   * Keep the cookies that answers set (`set-cookie`, in heads and trailers)
   * and send them as one `cookie` header on every later call of this
   * client. Servers that keep sessions need it. False when absent.
   */
  cookies?: boolean;
  /**
   * Milliseconds that set-up waits for the connection; 20000 when absent, 0
   * for no limit. A finite number, 0 or more.
   */
  connectTimeoutMs?: number;
  /**
   * The timeout of every call that brings no `timeoutMs` of its own, in
   * milliseconds; absent or 0: no limit but the head-of-answer limit of
   * each request. A call that runs out rejects with a `TimeoutError`.
   */
  callTimeoutMs?: number;
  /**
   * Milliseconds a result stream may go without a message while it is read;
   * absent or 0: no limit. A stream that goes silent for longer fails with an
   * error that names this option.
   */
  streamIdleTimeoutMs?: number;
  /**
   * Endpoints fetched at once: `query` reads up to this many endpoints'
   * streams together and still returns their batches in endpoint order (an
   * endpoint not yet being written holds at most one batch); a cursor keeps
   * up to this many streams open and opens the next when one ends. A whole
   * number from 1. Absent: 4 with `followLocations`, else 1 for `query` and
   * every stream at once for a cursor.
   */
  maxConcurrentStreams?: number;
}

/** Whether endpoints are fetched from their locations, and under which rules. */
export type LocationRules =
  | {
      /**
       * Fetch each endpoint from its locations, in order, going on to the
       * next when one cannot be connected; "arrow-flight-reuse-connection://?"
       * and an endpoint without locations mean this client's connection.
       */
      followLocations: true;
      /** Fetch from plain-text locations (grpc://, grpc+tcp://, grpc+unix://) although this client uses TLS. */
      allowInsecureLocations?: boolean;
      /**
       * Send this client's headers, token and cookies to every location
       * (true) or to none but its own connection (false). Absent: only to
       * locations on this client's host.
       */
      locationCredentials?: boolean;
    }
  | { followLocations?: false; allowInsecureLocations?: undefined; locationCredentials?: undefined };

/**
 * The options every network method takes as its last argument.
 *
 * - `signal`: an AbortSignal; when it fires, the call's requests are
 *   cancelled, it leaves the client's (or cursor's) line at once, and its
 *   Promise rejects with an `Error` whose `name` is "AbortError", `code`
 *   "ABORT_ERR" and `cause` the signal's reason. A signal that has fired
 *   already rejects the call before anything is sent.
 * - `timeoutMs`: the call's limit in milliseconds, counted from the call
 *   (time waiting for its turn included); 0: none. When it runs out the call
 *   rejects with an `Error` whose `name` is "TimeoutError" and `code`
 *   "ETIMEDOUT". It replaces the client's `callTimeoutMs`.
 *
 * A call given up after the server answered with a FlightInfo also asks the
 * server to cancel it (CancelFlightInfo), without waiting for the answer.
 */
export interface CallOptions {
  signal?: AbortSignal;
  timeoutMs?: number;
}

/** The address as host, port and whether to use TLS. */
export interface HostAddress {
  /** Connect over TLS (server certificate verified against the trusted roots). */
  tls: boolean;
  /** Host name or IP address; IPv6 addresses in brackets, e.g. "[::1]". */
  host: string;
  /** Port; 443 with TLS and 80 without when absent. */
  port?: number;
  uri?: undefined;
}

/** The address as a Flight location URI. */
export interface UriAddress {
  /**
   * "grpc://host:port" or "grpc+tcp://host:port" (plain), "grpc+tls://host:port"
   * (TLS), or "grpc+unix:///path/to/socket" (a Unix socket, plain). The port
   * is 443 with TLS and 80 without when absent.
   */
  uri: string;
  tls?: undefined;
  host?: undefined;
  port?: undefined;
}

/** A client certificate for mutual TLS (TLS only): both parts, or neither. */
export type ClientCertificate =
  | {
      /** The client's certificate chain, its own certificate first. */
      tlsClientCert: Pem;
      /** The unencrypted private key of the first certificate of `tlsClientCert`. */
      tlsClientKey: Pem;
    }
  | { tlsClientCert?: undefined; tlsClientKey?: undefined };

/** Options of `getDbSchemas`; an absent field leaves the filter unset. */
export interface GetDbSchemasOptions {
  catalog?: string;
  dbSchemaFilterPattern?: string;
}

/** Options of `getTables`; an absent field leaves the filter unset. */
export interface GetTablesOptions {
  catalog?: string;
  dbSchemaFilterPattern?: string;
  tableNameFilterPattern?: string;
  /** Table types to list; empty or absent lists every type. */
  tableTypes?: string[];
  /** Include each table's Arrow schema in the answer; false when absent. */
  includeSchema?: boolean;
}

/** The table of the key commands; an absent catalog or schema is left unset. */
export interface TableRef {
  catalog?: string;
  dbSchema?: string;
  table: string;
}

/** The two tables of `getCrossReference`: the one with the primary key and the one with the foreign key. */
export interface CrossReferenceOptions {
  pkCatalog?: string;
  pkDbSchema?: string;
  pkTable: string;
  fkCatalog?: string;
  fkDbSchema?: string;
  fkTable: string;
}

/** Options of `getXdbcTypeInfo`: one data type (an XDBC/JDBC type number), or every type when absent. */
export interface XdbcTypeInfoOptions {
  dataType?: number;
}

/**
 * Prepared-statement parameters: `[name, value]` pairs, in column order.
 * Values are text, cast to the server's parameter type; binary parameters
 * take multibase text (for example "f" followed by hexadecimal digits).
 */
export type ParameterList = ReadonlyArray<readonly [name: string, value: string, ...rest: unknown[]]>;

/**
 * The value of a session option: text, a boolean, a number (a double), a
 * bigint (a 64-bit integer) or a list of text.
 */
export type SessionOptionValue = string | boolean | number | bigint | string[];

/**
 * Session options to set, by name. `null` asks the server to remove the
 * option; `undefined` leaves it out.
 */
export type SessionOptionsToSet = { readonly [name: string]: string | boolean | number | bigint | readonly string[] | null | undefined };

/** The server's session options by name; `null` for an option without a value. */
export type SessionOptions = { [name: string]: SessionOptionValue | null };

/** Why the server did not set an option; "UNSPECIFIED" also stands for a reason this client does not know. */
export type SessionOptionError = 'INVALID_NAME' | 'INVALID_VALUE' | 'ERROR' | 'UNSPECIFIED';

/** The answer of `setSessionOptions`: the options that were not set. Every other one was. */
export interface SetSessionOptionsResult {
  errors: { [name: string]: SessionOptionError };
}

/** The answer of `closeSession`; "UNSPECIFIED" also stands for a status this client does not know. */
export interface CloseSessionResult {
  status: 'CLOSED' | 'CLOSING' | 'NOT_CLOSEABLE' | 'UNSPECIFIED';
}

/**
 * A connected Flight SQL client. Made only by `createOrvane`; `new Orvane()`
 * throws. Operations on one client run one at a time, in call order.
 *
 * Every `Buffer` holds one Arrow IPC file: decode it with any Arrow reader,
 * for example `tableFromIPC(buffer)` of the `apache-arrow` package.
 *
 * `close()` (also `await using client = await createOrvane(...)`) ends the
 * client: calls made before it run to their end, calls made after it reject
 * with "client is closed" without sending anything, its cursors and
 * prepared statements are closed, then the connection goes.
 */
export declare class Orvane {
  private constructor();
  /** Runs a statement and resolves with its whole result. */
  query(sql: string, options?: CallOptions): Promise<Buffer>;
  /**
   * Prepares a statement, binds the parameters, runs it and resolves with its
   * whole result. The statement is closed on the server once the result is in.
   */
  preparedQuery(sql: string, params: ParameterList, options?: CallOptions): Promise<Buffer>;
  /** Runs a statement and resolves with a cursor over its result. */
  feedQuery(sql: string, options?: CallOptions): Promise<FeedQuery>;
  /**
   * Prepares, binds and runs a statement and resolves with a cursor over its
   * result. The statement is closed on the server once the streams are open.
   */
  preparedFeedQuery(sql: string, params: ParameterList, options?: CallOptions): Promise<FeedQuery>;
  /** Prepares a statement to run many times; see `PreparedStatement`. */
  prepare(sql: string, options?: CallOptions): Promise<PreparedStatement>;
  /** The catalogs of the server. */
  getCatalogs(options?: CallOptions): Promise<Buffer>;
  /** The database schemas of the server, optionally filtered. */
  getDbSchemas(options: GetDbSchemasOptions, callOptions?: CallOptions): Promise<Buffer>;
  /** The tables of the server, optionally filtered. */
  getTables(options: GetTablesOptions, callOptions?: CallOptions): Promise<Buffer>;
  /** The table types the server knows, in the standard `table_type` column. */
  getTableTypes(options?: CallOptions): Promise<Buffer>;
  /**
   * The server's SqlInfo entries (`info_name` uint32, `value` a dense
   * union), those of `ids` (see `SqlInfo`) or all of them; `sqlInfo()` reads
   * the decoded table into names and plain values.
   */
  getSqlInfo(ids?: readonly number[], options?: CallOptions): Promise<Buffer>;
  /** The primary key columns of a table, in the standard columns (`column_name`, `key_name`, `key_sequence`, …). */
  getPrimaryKeys(table: TableRef, options?: CallOptions): Promise<Buffer>;
  /** The foreign keys that refer to a table's primary key (`pk_…`, `fk_…`, `key_sequence`, the rules). */
  getExportedKeys(table: TableRef, options?: CallOptions): Promise<Buffer>;
  /** The foreign keys of a table. */
  getImportedKeys(table: TableRef, options?: CallOptions): Promise<Buffer>;
  /** The foreign keys of one table that refer to another's primary key. */
  getCrossReference(tables: CrossReferenceOptions, options?: CallOptions): Promise<Buffer>;
  /** The data types the server supports (`type_name`, `data_type`, …), of one data type when given. */
  getXdbcTypeInfo(options?: XdbcTypeInfoOptions, callOptions?: CallOptions): Promise<Buffer>;
  /** Closes the client (see above); a second call resolves at once. */
  close(): Promise<void>;
  [Symbol.asyncDispose](): Promise<void>;

  // Session options (Flight's SetSessionOptions, GetSessionOptions and
  // CloseSession actions). Servers find the session by a cookie, so the
  // client needs `cookies: true`.
  /** Sets session options; resolves with those the server did not set. */
  setSessionOptions(options: SessionOptionsToSet, callOptions?: CallOptions): Promise<SetSessionOptionsResult>;
  /** The session's options, by name. */
  getSessionOptions(options?: CallOptions): Promise<SessionOptions>;
  /** Closes the session. */
  closeSession(options?: CallOptions): Promise<CloseSessionResult>;
}

/**
 * A statement prepared once on the server (`client.prepare(sql)`) and run
 * as often as needed, each run with its own parameters; `new
 * PreparedStatement()` throws. Its runs take their turn in the client's line.
 * `close()` (also `await using`) closes it on the server; later runs reject
 * with "prepared statement is closed". It is closed with its client, and
 * when it is garbage-collected while still open.
 */
export declare class PreparedStatement {
  private constructor();
  /** The parameters the server declares, as an Arrow IPC stream of the schema alone; null when it sent none. */
  readonly parameterSchema: Buffer | null;
  /** The schema of the result, as an Arrow IPC stream of the schema alone; null when the server sent none. */
  readonly datasetSchema: Buffer | null;
  /**
   * Binds the parameters (the pairs of `preparedQuery`, or typed ones: see
   * `StatementParameters`), runs the statement and resolves with its whole result.
   */
  query(params?: StatementParameters, options?: CallOptions): Promise<Buffer>;
  /** Binds the parameters, runs the statement and resolves with a cursor over its result. */
  feedQuery(params?: StatementParameters, options?: CallOptions): Promise<FeedQuery>;
  /** Closes the statement on the server; a failure is logged, not reported. */
  close(): Promise<void>;
  [Symbol.asyncDispose](): Promise<void>;
}

/**
 * A cursor over the result streams of one statement. Made only by
 * `feedQuery` and `preparedFeedQuery`; `new FeedQuery()` throws. Its
 * streams close when it is closed, when its client is, or when it is
 * garbage-collected.
 */
export declare class FeedQuery implements AsyncIterable<Buffer> {
  private constructor();
  /**
   * Reads the next record batch and resolves with it as a one-batch Arrow
   * IPC file, or with `null` once every stream has ended or the cursor is
   * closed. A next() that is aborted or times out closes the cursor.
   */
  next(options?: CallOptions): Promise<Buffer | null>;
  /**
   * Cancels the open streams at once (the server sees it); a next() still
   * waiting settles with null first, later ones resolve null.
   */
  close(): Promise<void>;
  [Symbol.asyncDispose](): Promise<void>;
  /**
   * Iterates the batches: `for await (const batch of cursor)`. Leaving the
   * loop early (break, return, a throw in its body) closes the cursor; a
   * failing next() ends the loop and leaves the cursor as it was.
   */
  [Symbol.asyncIterator](): AsyncIterator<Buffer>;
}

// ---------------------------------------------------------------- writing

/**
 * One typed parameter value. With parameter types declared by the server it
 * is cast to its parameter's type; without, it travels as the type of the
 * JavaScript value (README, "Typed parameters"): string → Utf8, an integer
 * number within Int64 → Int64, any other number → Float64, bigint → Int64 (or
 * UInt64 above Int64's range), boolean → Bool, Date → Timestamp(ms, "UTC"),
 * Uint8Array or Buffer → Binary, null or undefined → Null, an array → List
 * of its items' type.
 */
export type ParameterValue =
  | string | number | bigint | boolean | null | undefined | Date | Uint8Array | readonly ParameterValue[];

/** One row of typed values by position: the i-th value for the i-th parameter. */
export type PositionalParameters = readonly ParameterValue[];

/** One row of typed values by name, as a plain object: each key a parameter's name. */
export interface NamedParameters {
  readonly [name: string]: ParameterValue;
}

declare const parameterRowsBrand: unique symbol;

/** Several rows of parameters at once, sent as one record batch. Made only by `parameterRows`. */
export interface ParameterRows {
  readonly rows: ReadonlyArray<PositionalParameters | NamedParameters>;
  readonly [parameterRowsBrand]: true;
}

/**
 * Several rows at once: `statement.executeUpdate(parameterRows([[1, 'a'], [2, 'b']]))`
 * runs the statement once per row, all rows in one record batch. Every row
 * has the same form (arrays of one length, or objects with the same keys).
 * A plain array is always one row: `statement.executeUpdate([[1, 2], ['a']])`
 * binds two List parameters. The rows are copied when it is called and the
 * result is frozen; they are converted when a run is made.
 */
export declare function parameterRows(rows: readonly PositionalParameters[]): ParameterRows;
export declare function parameterRows(rows: readonly NamedParameters[]): ParameterRows;

/**
 * What a prepared statement's runs (`query`, `feedQuery`, `executeUpdate`) take:
 *
 * - nothing (`undefined`, `null`, `[]`, `{}`): no parameters; a statement
 *   whose server declares none then runs without binding at all;
 * - `[name, text]` pairs (an array whose every element is an array starting
 *   with two strings): bound as `preparedQuery` binds them;
 * - any other array: one row of typed values by position;
 * - a plain object: one row of typed values by name;
 * - `parameterRows(rows)`: several rows;
 * - a `Buffer` or `Uint8Array` holding an Arrow IPC stream (for example
 *   `tableToIPC(table, 'stream')` of apache-arrow): its schema and batches
 *   are sent as they are, whatever the server declares.
 *
 * A value of no parameter type (a symbol, a function, a class instance, a
 * typed array other than Uint8Array) throws at once, naming its parameter.
 */
export type StatementParameters =
  | ParameterList
  | PositionalParameters
  | NamedParameters
  | ParameterRows
  | Uint8Array
  | null
  | undefined;

export interface Orvane {
  /**
   * Runs a statement that changes data or definitions (INSERT, UPDATE,
   * DELETE, DDL) and resolves with the number of rows it affected, -1 when
   * the server does not know.
   */
  executeUpdate(sql: string, options?: CallOptions): Promise<number>;
  /**
   * Begins a transaction. A server whose SqlInfo says it implements none
   * rejects with "transactions not supported by the server", and nothing is
   * sent to begin one.
   */
  beginTransaction(options?: CallOptions): Promise<Transaction>;
}

export interface PreparedStatement {
  /** Binds the parameters, runs the statement as an update and resolves with the affected rows (-1: unknown). */
  executeUpdate(params?: StatementParameters, options?: CallOptions): Promise<number>;
}

/**
 * A transaction of the server, begun by `beginTransaction`; `new
 * Transaction()` throws. Its calls run in its client's line and carry its id.
 * Once `commit()` or `rollback()` is called, every later call rejects at
 * once with "transaction is committed" or "transaction is rolled back". A
 * transaction still open is rolled back when it is disposed (`await using`),
 * when its client closes, or when it is garbage-collected.
 */
export declare class Transaction {
  private constructor();
  /** The transaction's id as the server gave it. */
  readonly transactionId: Buffer;
  /** Runs a statement inside the transaction and resolves with its whole result. */
  query(sql: string, options?: CallOptions): Promise<Buffer>;
  /** Runs a statement inside the transaction and resolves with a cursor over its result. */
  feedQuery(sql: string, options?: CallOptions): Promise<FeedQuery>;
  /** Runs an update inside the transaction and resolves with the affected rows (-1: unknown). */
  executeUpdate(sql: string, options?: CallOptions): Promise<number>;
  /** Prepares a statement inside the transaction. */
  prepare(sql: string, options?: CallOptions): Promise<PreparedStatement>;
  /** Commits; the transaction takes no call from now on, even when the commit fails. */
  commit(options?: CallOptions): Promise<void>;
  /** Rolls back; the transaction takes no call from now on. */
  rollback(options?: CallOptions): Promise<void>;
  /** Rolls back a transaction still open; resolves at once for one already ended. */
  [Symbol.asyncDispose](): Promise<void>;
}

/** Flight SQL's SqlInfo ids by name, e.g. `SqlInfo.FLIGHT_SQL_SERVER_NAME` (0). */
export declare const SqlInfo: Readonly<Record<string, number>>;

/** A SqlInfo value as plain JavaScript. */
export type SqlInfoValue = string | boolean | bigint | number | string[] | { [key: string]: number[] };

/**
 * Reads a decoded `getSqlInfo()` answer (an apache-arrow Table, or anything
 * whose `toArray()` gives rows with `info_name` and `value`) into one object:
 * each value under its id's name (`FLIGHT_SQL_SERVER_NAME`), or under the
 * id itself for one without a name.
 */
export declare function sqlInfo(table: { toArray(): ArrayLike<{ info_name: unknown; value: unknown }> }): { [name: string]: SqlInfoValue | null };

/** Connects (and authenticates) to a Flight SQL server. Throws synchronously on invalid options. */
export declare function createOrvane(options: ClientOptions): Promise<Orvane>;

/** The package version, "0.1.0". */
export declare function packageVersion(): string;
