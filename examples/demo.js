'use strict';

// The Orvane tour: starts a real Flight SQL server (Apache Arrow Go's SQLite
// example), lists what it holds, runs an ad-hoc query, writes rows with
// updates and prepared statements, runs a transaction and a cursor, prints
// every result as a table, and stops the server.
//
//   npm run demo                 installs and builds what is missing first
//   node examples/demo.js        once scripts/bootstrap --peers has run
//
// Every result arrives as a Buffer holding an Arrow IPC file; apache-arrow's
// tableFromIPC decodes it. LOG_FILTER=info shows the client's own log lines.

process.env.LOG_FILTER ??= 'warn';

const { tableFromIPC, RecordBatchStreamReader } = require('apache-arrow');
const { createOrvane, parameterRows } = require('..');
const { startSqliteServer } = require('./sqlite_server');
const { formatTable } = require('./console_table');

const heading = (text) => console.log(`\n${text}`);
const show = (buffer) => console.log(formatTable(tableFromIPC(buffer)));

// include_schema answers each table's Arrow schema as an encapsulated IPC
// schema message; followed by an end-of-stream marker it is a whole stream.
function describeSchema(bytes) {
  const stream = Buffer.concat([bytes, Buffer.from([0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0])]);
  const { schema } = RecordBatchStreamReader.from(stream).open();
  return schema.fields.map((f) => `${f.name} ${f.type}${f.nullable ? '' : ' not null'}`).join(', ');
}

async function tour(client) {
  heading('Catalogs   getCatalogs()');
  show(await client.getCatalogs());

  heading('Schemas   getDbSchemas({})');
  show(await client.getDbSchemas({}));

  heading('Tables   getTables({ includeSchema: true })');
  const tables = tableFromIPC(await client.getTables({ includeSchema: true }));
  for (const row of tables) {
    console.log(`  ${row.table_name.padEnd(16)} ${row.table_type.padEnd(6)} ${describeSchema(row.table_schema)}`);
  }

  const sql = 'SELECT * FROM intTable ORDER BY id';
  heading(`Query   query(${JSON.stringify(sql)})`);
  show(await client.query(sql));

  heading('Update   executeUpdate("CREATE TABLE notes ...")');
  await client.executeUpdate('CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT, stars REAL)');
  console.log('  created the table notes');

  // Parameters by position: this server declares no parameter types, so
  // each value travels as the Arrow type of its JavaScript value.
  const insert = await client.prepare('INSERT INTO notes (id, body, stars) VALUES (?, ?, ?)');
  heading("Insert   statement.executeUpdate([1, 'first note', 4.5])");
  console.log(`  ${await insert.executeUpdate([1, 'first note', 4.5])} row inserted`);
  heading('Insert   statement.executeUpdate(parameterRows([[2, ...], [3, ...]]))');
  const inserted = await insert.executeUpdate(parameterRows([[2, 'second note', null], [3, 'third note', 2]]));
  console.log(`  ${inserted} rows inserted in one batch`);
  await insert.close();

  const update = "UPDATE notes SET stars = 5 WHERE stars IS NULL OR stars > 4";
  heading(`Update   executeUpdate(${JSON.stringify(update)})`);
  console.log(`  ${await client.executeUpdate(update)} rows updated`);

  const prepared = 'SELECT id, body, stars FROM notes WHERE id = ?';
  heading(`Prepared statement   preparedQuery(${JSON.stringify(prepared)}, [['id', '2']])`);
  show(await client.preparedQuery(prepared, [['id', '2']]));

  heading('Transaction   beginTransaction(), executeUpdate, query, rollback()');
  const transaction = await client.beginTransaction();
  await transaction.executeUpdate('DELETE FROM notes');
  show(await transaction.query('SELECT count(*) AS notes_inside FROM notes'));
  await transaction.rollback();
  show(await client.query('SELECT count(*) AS notes_after_rollback FROM notes'));

  const big = 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) '
    + 'SELECT i, i * i AS square FROM n';
  heading('Cursor   feedQuery(<3000 rows>), read with next() batch by batch');
  const cursor = await client.feedQuery(big);
  let total = 0;
  for (let buffer = await cursor.next(), n = 1; buffer !== null; buffer = await cursor.next(), n++) {
    const batch = tableFromIPC(buffer);
    const first = batch.get(0);
    const last = batch.get(batch.numRows - 1);
    console.log(`  batch ${n}: ${String(batch.numRows).padStart(4)} rows, i = ${first.i} … ${last.i}, `
      + `last square = ${last.square}`);
    total += batch.numRows;
  }
  console.log(`  ${total} rows in all; next() then resolves with null`);
}

async function main() {
  const server = await startSqliteServer();
  console.log(`Started the SQLite Flight SQL server on ${server.host}:${server.port}`);
  try {
    const client = await createOrvane({ host: server.host, port: server.port, tls: false, headers: [] });
    await tour(client);
  } finally {
    await server.stop();
  }
  console.log('\nStopped the server. Done.');
}

main().catch((error) => {
  console.error(`\ndemo failed: ${error.message}`);
  process.exitCode = 1;
});
