// Lists what a Flight SQL server holds, then runs a prepared statement, with
// the types of index.d.ts.
//
//   npx tsc --noEmit --strict --module commonjs --esModuleInterop --target es2022 examples/metadata.ts
//
// type-checks it; run it with any TypeScript runner, giving <host:port> [token].

import { tableFromIPC } from 'apache-arrow';
import { createOrvane, type ClientOptions, type Orvane, type ParameterList } from '..'; // in your own project: from 'orvane'

async function listTables(client: Orvane): Promise<void> {
  const catalogs = tableFromIPC(await client.getCatalogs());
  console.log('catalogs:', catalogs.toArray().map((row) => row.catalog_name).join(', '));

  const tables = tableFromIPC(await client.getTables({ includeSchema: false, tableTypes: ['table', 'view'] }));
  for (const row of tables) {
    console.log(`table ${row.catalog_name}.${row.db_schema_name}.${row.table_name} (${row.table_type})`);
  }
}

async function findKey(client: Orvane, id: string): Promise<void> {
  // Parameters are [name, value] text pairs, cast to the types the server
  // declares for them; this one declares none, so the text goes as it is.
  const params: ParameterList = [['id', id]];
  try {
    const result = tableFromIPC(await client.preparedQuery('SELECT keyName FROM intTable WHERE id = ?', params));
    console.log(`id ${id}:`, result.toArray().map((row) => row.toJSON()));
  } catch (error) {
    // Every failure is an Error whose message names the failed step.
    console.log(`prepared statement refused: ${(error as Error).message}`);
  }
}

async function main(): Promise<void> {
  const [address = '', token] = process.argv.slice(2);
  const match = /^(.+):(\d+)$/.exec(address);
  if (!match) throw new Error('usage: metadata.ts <host:port> [token]');
  const options: ClientOptions = { host: match[1], port: Number(match[2]), tls: false, headers: [] };
  if (token !== undefined) options.token = token;

  const client = await createOrvane(options);
  await listTables(client);
  await findKey(client, '2');
}

main().catch((error: Error) => {
  console.error(error.message);
  process.exitCode = 1;
});
