'use strict';

// An ingest of a 100 MiB Arrow IPC stream, as one Buffer and as an iterable
// of 1 MiB pieces of it: while the client sends it, its resident memory may
// grow by less than the stream's size, so the input is never in memory
// twice (the caller holds it once). The Buffer's bodies go out from where
// they lie and an iterable's pieces are copied one at a time; a client that
// decoded or copied all of it before sending would grow by about its size.
// The client runs in a process of its own, so that the test server's
// memory (which keeps only the uploaded headers here) is not counted. Its
// peak is the kernel's high-water mark, reset just before the ingest
// (/proc/self/clear_refs), so no moment of the ingest goes unseen.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { withTestServer } = require('../support/flight_server');
const { runScript } = require('../support/child');

const MiB = 1024 * 1024;
const STREAM_MIB = 100;

const CHILD = `
  const fs = require('node:fs');
  const arrow = require('apache-arrow');
  const { connect } = require(${JSON.stringify(path.join(__dirname, '..', 'support', 'client'))});
  const kB = (name) => Number(fs.readFileSync('/proc/self/status', 'utf8').match(new RegExp(name + ':\\\\s+(\\\\d+) kB'))[1]) * 1024;
  // 4 MiB record batches of one Float64 column.
  function stream() {
    const rows = ${(4 * MiB) / 8};
    const batches = [];
    for (let i = 0; i < ${STREAM_MIB / 4}; i += 1) {
      const values = new Float64Array(rows);
      for (let j = 0; j < rows; j += 1) values[j] = i * rows + j;
      batches.push(new arrow.Table({ x: arrow.makeVector(values) }).batches[0]);
    }
    const bytes = Buffer.from(arrow.tableToIPC(new arrow.Table(batches), 'stream'));
    return { bytes, rows: rows * batches.length };
  }
  function* pieces(bytes, size) {
    for (let at = 0; at < bytes.length; at += size) yield bytes.subarray(at, at + size);
  }
  (async () => {
    const client = await connect({ port: Number(process.env.PORT) });
    const { bytes, rows } = stream();
    const data = process.env.FORM === 'iterable' ? pieces(bytes, ${MiB}) : bytes;
    // A first small ingest: the connection and the module's threads are
    // made before the peak is reset.
    await client.ingest('warm', bytes.subarray(0, 8 + bytes.readUInt32LE(4)));
    const before = kB('VmRSS');
    fs.writeFileSync('/proc/self/clear_refs', '5');
    const count = await client.ingest('big', data);
    const peak = kB('VmHWM');
    console.log(JSON.stringify({ count, rows, size: bytes.length, growth: peak - before }));
    await client.close();
  })().catch((error) => { console.error(error); process.exit(1); });
`;

for (const [form, article] of [['Buffer', 'a'], ['iterable', 'an']]) {
  test(`an ingest of a ${STREAM_MIB} MiB stream as ${article} ${form} grows the client by less than the stream`, async (t) => {
    const server = await withTestServer(t, { keepUploads: false });
    const run = await runScript(CHILD, { env: { PORT: server.port, FORM: form, LOG_FILTER: 'off' }, timeoutMs: 120_000 });
    assert.equal(run.code, 0, `the child failed: ${run.stderr}`);
    const { count, rows, size, growth } = JSON.parse(run.lines[run.lines.length - 1]);
    assert.ok(size >= STREAM_MIB * MiB, `the stream is ${size} bytes`);
    assert.equal(count, rows);
    const put = server.last('DoPut');
    assert.equal(put.rows, rows);
    assert.equal(put.command.message.table, 'big');
    // The sanitizers' allocators keep freed memory back (AddressSanitizer's
    // quarantine), so under scripts/sanitize the resident size says nothing.
    if (/lib[at]san/.test(process.env.LD_PRELOAD ?? '')) return;
    t.diagnostic(`resident growth ${(growth / MiB).toFixed(1)} MiB for a ${(size / MiB).toFixed(1)} MiB stream`);
    assert.ok(growth < size, `resident memory grew by ${growth} bytes for a stream of ${size}`);
  });
}
