'use strict';

// A distributed Flight SQL engine on this machine: Apache DataFusion
// Ballista's scheduler (serving Flight SQL) and its executors, each a process
// of its own on 127.0.0.1 and free ports, started and stopped like the other
// peers (test/support/peers.js), with the Parquet tables they read and
// pyarrow's Flight client to compare results with.
//
//   const cluster = await startBallistaCluster({ t });   // { host, port, stop() }
//   const dir = writeParquetTable({ rows: 1_000_000, files: 4 });
//   createOrvane({ host: cluster.host, port: cluster.port, tls: false, headers: [] });
//
// scripts/peers/install --cluster builds the binaries; the Python parts use
// the virtual environment of bench/peers/setup.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const peers = require('./peers');
const { freePort } = require('./ports');

const PYTHON = path.join(peers.VENV_DIR, 'bin', 'python');
const PARQUET_SCRIPT = path.join(__dirname, 'parquet_table.py');
const PYARROW_READ_SCRIPT = path.join(__dirname, 'pyarrow_flight_read.py');

// Why the cluster cannot run here, or null.
function clusterMissing() {
  const binaries = peers.missingClusterBinaries();
  if (binaries.length) {
    return `${binaries.join(' and ')} not installed (scripts/peers/install --cluster builds them in about 20 minutes; ` +
      'npm run test:cluster installs and runs this suite)';
  }
  if (!peers.benchPeersInstalled()) return 'pyarrow is not installed (bench/peers/setup)';
  return null;
}

// A scheduler with its Flight SQL service and `executors` executors of
// `vcores` task slots each, registered with it before this resolves.
// Stopped by stop() or the `after` hook of `t`.
async function startBallistaCluster({ executors = 2, vcores = 2, t } = {}) {
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-ballista-'));
  const started = [];
  const stop = async () => {
    await Promise.all(started.map((process) => process.stop()));
    fs.rmSync(workDir, { recursive: true, force: true });
  };
  try {
    const scheduler = await peers.startPeer({
      kind: 'ballista-scheduler',
      argsForPort: (port) => ['--bind-host', peers.HOST, '--bind-port', String(port), '--external-host', peers.HOST,
        '--flight-sql', '--disable-rest-api'],
      ready: /Adding Arrow Flight SQL service on scheduler/,
    });
    started.push(scheduler);
    for (let i = 0; i < executors; i += 1) {
      const dir = path.join(workDir, `executor-${i}`);
      fs.mkdirSync(dir);
      const grpcPort = await freePort();
      const healthPort = await freePort();
      const executor = await peers.startPeer({
        kind: 'ballista-executor',
        argsForPort: (port) => ['--bind-host', peers.HOST, '--external-host', peers.HOST, '--bind-port', String(port),
          '--bind-grpc-port', String(grpcPort), '--bind-health-port', String(healthPort),
          '--scheduler-host', peers.HOST, '--scheduler-port', String(scheduler.port),
          '--work-dir', dir, '--vcores', String(vcores), '--memory-pool-size', '1GB'],
        // Printed after it registered with the scheduler.
        ready: /Built-in arrow flight server listening on: \S+:(\d+)/,
      });
      started.push(executor);
    }
    const cluster = {
      host: peers.HOST,
      port: scheduler.port,
      address: scheduler.address,
      scheduler,
      executors: started.slice(1),
      stop,
      output: () => started.map((process) => `--- ${process.args.join(' ')}\n${process.output()}`).join('\n'),
    };
    if (t) t.after(stop);
    return cluster;
  } catch (error) {
    await stop();
    throw error;
  }
}

// Writes a table of `rows` rows as `files` Parquet files into a new
// temporary folder (its path ends in "/"), removed with `t`'s after hook.
// Row i has id i, score i / 4, label "row i" and even (i % 2 == 0).
function writeParquetTable({ rows, files, t }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-parquet-'));
  execFileSync(PYTHON, [PARQUET_SCRIPT, dir, String(rows), String(files)], { stdio: ['ignore', 'ignore', 'inherit'] });
  if (t) t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return `${dir}/`;
}

// What pyarrow.flight's own client reads for `sql`: every endpoint's DoGet
// read whole, in endpoint order, written into `out` as one IPC file with the
// streams' schema; resolves with { endpoints, locations, infoFields,
// streamFields, rows }.
function pyarrowRead(cluster, sql, out) {
  const text = execFileSync(PYTHON, [PYARROW_READ_SCRIPT, '--port', String(cluster.port), '--query', sql, '--out', out],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 20 });
  return JSON.parse(text);
}

module.exports = { clusterMissing, startBallistaCluster, writeParquetTable, pyarrowRead };
